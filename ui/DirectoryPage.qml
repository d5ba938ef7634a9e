import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One page, two uses: in install mode the custom install directory, in maintenance mode the
// uninstall confirmation of the registered directory. It reads and writes the window's
// properties and raises browse_install_dir, confirm_action and close_window.
Item {
    id: page

    property var window: null

    readonly property bool maintenance: window ? window.maintenance : false
    readonly property bool registration_missing: window ? window.registration_missing : false
    readonly property string status_text: window ? window.status_text : ""
    readonly property string install_dir: window ? window.install_dir : ""
    readonly property string target_dir: window ? window.target_dir : ""
    readonly property bool app_installed: window ? window.app_installed : false

    ColumnLayout {
        x: 20
        y: 20
        width: 558
        height: page.height - 40
        spacing: 8

        Text {
            objectName: "directory_title"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            text: page.maintenance ? "卸载柏舟AI" : "安装目录"
            font.pixelSize: 15
            font.weight: 600
            color: "#302820"
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowLayout {
            objectName: "directory_row"
            Layout.fillWidth: true
            Layout.minimumHeight: 32
            Layout.maximumHeight: 32
            Layout.preferredHeight: 32
            spacing: 12

            LineEdit {
                id: field
                objectName: "directory_field"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 160
                Layout.preferredWidth: 160
                text: page.install_dir
                readOnly: page.maintenance
                // Every edit, typed or from the edit menu, goes to the window at once.
                onTextChanged: {
                    if (page.window && page.window.install_dir !== text)
                        page.window.install_dir = text
                }
                Accessible.name: "安装目录"
            }

            Loader {
                objectName: "BrowseButton"
                active: !page.maintenance
                visible: active
                Layout.minimumWidth: 100
                Layout.maximumWidth: 100
                Layout.preferredWidth: 100
                Layout.fillHeight: true
                sourceComponent: BrandButton {
                    text: "浏览"
                    onClicked: page.window.browse_install_dir()
                }
            }
        }

        Loader {
            objectName: "DirectoryScrollArea"
            active: page.registration_missing
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0
            sourceComponent: ScrollView {
                id: area
                clip: true
                // Only the message is read out: the scroll view is a container, which the ready-made
                // control would otherwise expose as a pane around it.
                Accessible.ignored: true
                // The column gives the area its size; its content must not feed back into it.
                implicitWidth: 0
                implicitHeight: 0
                contentWidth: availableWidth
                contentHeight: message.implicitHeight
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                // Shown whenever there is more to scroll, not only while the pointer is over it.
                ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

                Text {
                    id: message
                    objectName: "directory_scroll_text"
                    x: 8
                    width: Math.max(0, area.availableWidth - 16)
                    text: page.status_text
                    font.pixelSize: 12
                    color: "#635A51"
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Loader {
            objectName: "DirectoryStatusLine"
            active: !page.registration_missing && page.status_text !== ""
            visible: active
            Layout.fillWidth: true
            Layout.minimumHeight: item ? item.implicitHeight : 0
            Layout.preferredHeight: item ? item.implicitHeight : 0
            Layout.maximumHeight: item ? item.implicitHeight : 0
            sourceComponent: Text {
                text: page.status_text
                font.pixelSize: 12
                color: "#635A51"
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Loader {
            objectName: "DirectoryPagePart"
            active: !page.registration_missing
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0
            sourceComponent: Item {}
        }

        RowLayout {
            objectName: "directory_buttons"
            Layout.fillWidth: true
            Layout.minimumHeight: 34
            Layout.maximumHeight: 34
            Layout.preferredHeight: 34
            spacing: 12

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            BrandButton {
                objectName: "directory_back_button"
                Layout.minimumWidth: 94
                Layout.maximumWidth: 94
                Layout.preferredWidth: 94
                Layout.fillHeight: true
                variant: BrandButton.Subtle
                text: page.maintenance ? "关闭" : "返回"
                onClicked: page.back()
            }

            BrandButton {
                objectName: "directory_confirm_button"
                Layout.minimumWidth: 112
                Layout.maximumWidth: 112
                Layout.preferredWidth: 112
                Layout.fillHeight: true
                variant: BrandButton.Primary
                text: {
                    if (page.maintenance)
                        return "确认卸载"
                    if (page.app_installed && page.install_dir === page.target_dir)
                        return "修复或安装"
                    return "安装"
                }
                enabled: !page.registration_missing
                onClicked: page.window.confirm_action()
            }
        }
    }

    // In install mode the click removes this page: the window is held in a local and the
    // writes run once the click has been dealt with.
    function back() {
        const w = page.window
        if (w.maintenance) {
            w.close_window()
            return
        }
        Qt.callLater(() => {
            if (w.target_dir !== "")
                w.install_dir = w.target_dir
            w.custom_install = false
        })
    }
}
