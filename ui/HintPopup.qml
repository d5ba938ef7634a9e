import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The small box in the middle of the window that says why a request had no effect: the
// agreement is not accepted, or the browser could not open an agreement page (then with the
// address to copy). The window's hint handlers create, place and close it.
Popup {
    id: popup
    objectName: "HintPopup"

    property var window: null

    readonly property bool link_hint: window !== null && window.hint_url !== ""
    readonly property string title_text: link_hint ? "无法打开默认浏览器" : "安装提示"
    readonly property string message_text: link_hint ? "请复制下方地址，在浏览器中打开。" : "请先勾选同意用户许可和隐私政策。"

    x: (600 - width) / 2
    y: (450 - height) / 2
    width: link_hint ? 460 : 320
    height: link_hint ? 184 : 146
    padding: 0
    modal: false
    dim: false
    focus: true
    // Escape is handled by the key area, through the window's remembered handle.
    closePolicy: Popup.CloseOnPressOutside

    // A closed popup is gone for good; the window's next hint builds a new one.
    onClosed: {
        if (window && window.hint_popup_handle === popup)
            window.hint_popup_handle = null
        popup.destroy()
    }

    // The opening step: the focus goes to the confirm button.
    function opening_step() {
        confirmButton.take_focus()
    }

    // The box holds everything the popup shows: assistive technology reads the box as a group
    // labelled with the title, with the texts, the field and the button inside it.
    background: null
    contentItem: Rectangle {
        id: box
        objectName: "hint_box"
        color: "#FFFFFF"
        border.width: 1
        border.color: "#D8D4CF"
        radius: 6
        Accessible.role: Accessible.Grouping
        Accessible.name: popup.title_text
        // The popup's own root, a container, is not exposed.
        Component.onCompleted: parent.Accessible.ignored = true

        FocusScope {
            id: keyArea
            objectName: "hint_key_area"
            anchors.fill: parent
            focus: true
            activeFocusOnTab: true

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Escape) {
                    event.accepted = true
                    popup.window.close_hint_popup()
                } else {
                    event.accepted = false
                }
            }

            // A click on the box takes the focus, as for any focus area.
            MouseArea {
                anchors.fill: parent
                onPressed: (mouse) => {
                    keyArea.forceActiveFocus()
                    mouse.accepted = false
                }
            }

            ColumnLayout {
                x: 20
                y: 20
                width: popup.width - 40
                height: popup.height - 40
                spacing: 8

                Text {
                    objectName: "hint_title"
                    Layout.fillWidth: true
                    Layout.minimumHeight: implicitHeight
                    text: popup.title_text
                    font.pixelSize: 16
                    font.weight: 600
                    color: "#302820"
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    wrapMode: Text.NoWrap
                    elide: Text.ElideNone
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "hint_message"
                    Layout.fillWidth: true
                    Layout.minimumHeight: implicitHeight
                    text: popup.message_text
                    font.pixelSize: 14
                    color: "#514A43"
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    wrapMode: Text.NoWrap
                    elide: Text.ElideNone
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Loader {
                    objectName: "HintLinkRow"
                    active: popup.link_hint
                    visible: active
                    Layout.fillWidth: true
                    Layout.minimumWidth: 160
                    Layout.minimumHeight: 30
                    Layout.maximumHeight: 30
                    Layout.preferredHeight: 30
                    sourceComponent: LineEdit {
                        text: popup.window.hint_url
                        readOnly: true
                        Accessible.name: "协议地址"
                        // The address is read from its beginning.
                        onTextChanged: cursorPosition = 0
                        Component.onCompleted: cursorPosition = 0
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 32
                    Layout.maximumHeight: 32
                    Layout.preferredHeight: 32
                    spacing: 0

                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                    }

                    BrandButton {
                        id: confirmButton
                        objectName: "hint_confirm_button"
                        Layout.minimumWidth: 84
                        Layout.maximumWidth: 84
                        Layout.preferredWidth: 84
                        Layout.fillHeight: true
                        variant: BrandButton.Primary
                        text: "确定"
                        // Closing destroys this popup: done once the click has been dealt with.
                        onClicked: {
                            const w = popup.window
                            Qt.callLater(() => w.close_hint_popup())
                        }
                    }
                }
            }
        }
    }
}
