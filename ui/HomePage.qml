import QtQuick

// The first page of an install. With at most one registered installation it offers one action
// (install, or open what is there); with several, the picker and open / repair. Everything shown
// follows from the window's properties; the page keeps nothing of its own.
Item {
    id: page

    property var window: null

    readonly property int rows: window ? window.existing_installs.length : 0
    readonly property string installed_version: window ? window.installed_version : ""
    readonly property string status_text: window ? window.status_text : ""
    readonly property bool app_installed: window ? window.app_installed : false

    Loader {
        objectName: "ExistingInstallPicker"
        active: page.rows > 1
        visible: active
        x: 20
        y: 14
        width: 558
        height: 32
        // Compiled only when several installations are listed: the picker brings the toolkit's
        // combo box and the layouts module along.
        Component.onCompleted: setSource("ExistingInstallPicker.qml", { window: page.window })
    }

    Loader {
        objectName: "InstalledActions"
        active: page.rows > 1
        visible: active
        x: 0
        y: 65
        width: 598
        height: 40
        sourceComponent: Item {
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                height: 40
                spacing: 12

                BrandButton {
                    objectName: "open_button"
                    width: 152
                    height: 40
                    variant: BrandButton.Primary
                    text: "打开 Vorpa"
                    onClicked: page.window.open_app()
                }
                BrandButton {
                    objectName: "repair_button"
                    width: 128
                    height: 40
                    text: "修复或安装"
                    onClicked: page.window.confirm_action()
                }
            }
        }
    }

    Loader {
        objectName: "CurrentVersionLabel"
        active: page.rows > 1 && page.installed_version !== ""
        visible: active
        x: 0
        y: 107
        width: 598
        height: 18
        sourceComponent: Text {
            text: "当前版本 " + page.installed_version
            font.pixelSize: 12
            color: "#635A51"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        objectName: "PrimaryActionButton"
        active: page.rows < 2
        visible: active
        x: 199
        y: 32
        width: 200
        height: 40
        sourceComponent: BrandButton {
            variant: BrandButton.Primary
            text: page.app_installed ? "打开 Vorpa" : "立即安装"
            onClicked: page.primary_action()
        }
    }

    Loader {
        objectName: "InstallerPresentNotice"
        active: page.rows < 2 && page.app_installed && page.status_text === ""
        visible: active
        x: 24
        y: 83
        width: 550
        height: 38
        sourceComponent: Item {
            Column {
                width: 550
                spacing: 3

                Text {
                    objectName: "present_notice_text"
                    width: 550
                    height: 18
                    text: "已有安装程序，直接打开"
                    font.pixelSize: 13
                    color: "#635A51"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignTop
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Loader {
                    objectName: "PresentVersionLabel"
                    active: page.installed_version !== ""
                    visible: active
                    width: 550
                    height: 17
                    sourceComponent: Text {
                        text: "当前版本 " + page.installed_version
                        font.pixelSize: 12
                        color: "#635A51"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignTop
                        wrapMode: Text.NoWrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }

    Loader {
        objectName: "HomeStatusLine"
        active: page.rows < 2 && page.status_text !== ""
        visible: active
        x: 24
        y: 83
        width: 550
        height: 39
        sourceComponent: Text {
            text: page.status_text
            font.pixelSize: 13
            color: "#635A51"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    BrandButton {
        objectName: "CustomInstallLink"
        x: 488
        y: page.height - 43
        width: 90
        height: 27
        variant: BrandButton.Link
        text: "自定义安装  ›"
        onClicked: page.custom_install_step()
    }

    // Leaving the page removes it while its own button's click is still being handled: the
    // window is held in a local, and the switch runs once the click has been dealt with.
    function primary_action() {
        const w = page.window
        if (w.app_installed) {
            w.open_app()
            return
        }
        if (w.target_dir === "") {
            Qt.callLater(() => { w.custom_install = true })
            return
        }
        w.confirm_action()
    }

    function custom_install_step() {
        const w = page.window
        Qt.callLater(() => {
            if (w.target_dir !== "")
                w.install_dir = w.target_dir
            w.custom_install = true
        })
    }
}
