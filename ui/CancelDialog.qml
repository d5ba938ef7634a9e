import QtQuick

// Stand-in until the dialog's own form lands: the layer over the whole window (shown by the
// window while cancel_dialog_open is true) with the confirm button's slot.
Item {
    id: dialog

    property var window: null

    Rectangle {
        anchors.fill: parent
        color: "#45000000"

        MouseArea {
            anchors.fill: parent
            enabled: dialog.window !== null && dialog.window.cancel_dialog_open
        }
    }

    Row {
        x: 123 + 20
        y: 161 + 128 - 20 - 34
        height: 34
        spacing: 10

        BrandButton {
            width: 138
            height: 34
            variant: BrandButton.Primary
            text: "知道了"
            enabled: dialog.window !== null && dialog.window.cancel_dialog_open
            onClicked: dialog.window.cancel_dialog_open = false
        }

        Loader {
            objectName: "ConfirmCancelButton"
            active: dialog.window !== null && dialog.window.can_cancel
            visible: active
            width: 124
            height: 34
            sourceComponent: BrandButton {
                text: "取消" + dialog.window.action_label
                enabled: dialog.window.cancel_dialog_open
                onClicked: dialog.window.cancel_task()
            }
        }
    }
}
