import QtQuick

// Asks to confirm the cancel of the running task, over the whole window. It always exists and
// is only shown while cancel_dialog_open; its words follow can_cancel and action_label.
Item {
    id: dialog

    property var window: null

    readonly property bool open: window ? window.cancel_dialog_open : false
    readonly property bool can_cancel: window ? window.can_cancel : false
    readonly property string action_label: window ? window.action_label : ""
    readonly property string message: can_cancel ? "确定取消" + action_label + "吗？" : "当前步骤暂不可取消"

    // Opening puts the focus on the dialog button, once the writes that opened it are done
    // (the key scope and the button follow cancel_dialog_open too). So does the step becoming
    // uncancellable while the dialog is open, as the confirm button then goes away.
    Connections {
        target: dialog.window
        function onCancel_dialog_openChanged() {
            const w = dialog.window
            if (!w.cancel_dialog_open)
                return
            Qt.callLater(() => {
                if (w.cancel_dialog_open)
                    dialogButton.take_focus()
            })
        }
        function onCan_cancelChanged() {
            if (dialog.window.cancel_dialog_open && !dialog.window.can_cancel)
                dialogButton.take_focus()
        }
    }

    Rectangle {
        objectName: "cancel_shade"
        x: 0
        y: 0
        width: 600
        height: 450
        color: "#45000000"

        // Swallows the pointer aimed at the window below; a click outside the box does nothing.
        MouseArea {
            objectName: "cancel_input_blocker"
            anchors.fill: parent
            enabled: dialog.open
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: (wheel) => { wheel.accepted = true }
        }

        Rectangle {
            objectName: "cancel_box"
            x: 123
            y: 161
            width: 354
            height: 128
            color: "#FFFFFF"
            radius: 6
            Accessible.role: Accessible.Grouping
            Accessible.name: dialog.message

            FocusScope {
                objectName: "cancel_key_scope"
                anchors.fill: parent
                enabled: dialog.open
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Escape) {
                        event.accepted = true
                        dialog.window.cancel_dialog_open = false
                    } else {
                        event.accepted = false
                    }
                }

                // The message at the top, the buttons along the bottom edge, right-aligned.
                Item {
                    x: 20
                    y: 20
                    width: 314
                    height: 88

                    // Made when the dialog opens: its bold face is then loaded at the first
                    // cancel rather than with the window.
                    Loader {
                        objectName: "CancelMessage"
                        active: dialog.open
                        visible: active
                        // Only the width is set: the loader takes the message's own height.
                        width: parent.width
                        sourceComponent: Text {
                            objectName: "cancel_message"
                            text: dialog.message
                            font.pixelSize: 16
                            font.weight: 600
                            color: "#302820"
                            wrapMode: Text.NoWrap
                            horizontalAlignment: Text.AlignLeft
                            verticalAlignment: Text.AlignTop
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    Row {
                        objectName: "cancel_buttons"
                        anchors.right: parent.right
                        y: parent.height - height
                        height: 34
                        spacing: 10

                        BrandButton {
                            id: dialogButton
                            objectName: "cancel_dialog_button"
                            width: 138
                            height: parent.height
                            variant: BrandButton.Primary
                            text: dialog.can_cancel ? "继续" + dialog.action_label : "知道了"
                            enabled: dialog.open
                            onClicked: dialog.window.cancel_dialog_open = false
                        }

                        Loader {
                            objectName: "ConfirmCancelButton"
                            active: dialog.can_cancel
                            visible: active
                            width: 124
                            height: parent.height
                            sourceComponent: BrandButton {
                                text: "取消" + dialog.action_label
                                enabled: dialog.open
                                // The shell's answer can remove this button: raise it once the
                                // click has been dealt with.
                                onClicked: {
                                    const w = dialog.window
                                    Qt.callLater(() => w.cancel_task())
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
