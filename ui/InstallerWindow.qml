import QtQuick
import QtQuick.Controls.Basic

// The installer's one window. The shell writes the properties below and handles the callbacks;
// everything shown follows from the properties, everything the user does leaves as a callback.
ApplicationWindow {
    id: root

    // Written by the shell (the window itself writes only where a page binds two-way).
    property string action_label: ""
    property bool agreement_accepted: false
    property bool busy: false
    property bool can_cancel: false
    property bool cancel_dialog_open: false
    property bool cancelled: false
    property bool cancelling: false
    property string install_dir: ""
    property bool custom_install: false
    property bool failed: false
    property list<string> existing_installs
    property int selected_install: 0
    property string hint_url: ""
    property bool app_installed: false
    property string target_dir: ""
    property string installed_version: ""
    property real progress: 0
    property string progress_detail: ""
    property bool environment_step: false
    property string restart_notice: ""
    property string setup_version: ""
    property bool progress_visible: false
    property string status_text: ""
    property bool uninstalled: false
    property bool maintenance: false

    readonly property bool show_result: failed || cancelled || restart_notice !== "" || uninstalled
    readonly property bool registration_missing: maintenance && target_dir === ""

    // Raised to the shell.
    signal confirm_action()
    signal browse_install_dir()
    signal close_window()
    signal cancel_task()
    signal drag_window()
    signal minimize_window()
    signal open_agreement(int which)
    signal open_app()
    signal retry_task()
    signal view_log()
    signal select_existing_install(int row)
    // Handled here; the shell raises the two hint callbacks.
    signal request_cancel()
    signal show_agreement_hint()
    signal show_link_hint(string url)

    // The forms' one global, exported so that the shell's input hook can write it.
    readonly property QtObject focus_state: FocusState

    // The hint popup opened last by the hint handlers, or null.
    property var hint_popup_handle: null
    property Component hint_popup_component: null

    // Where keyboard focus rests during a step that cannot be cancelled.
    readonly property Item focus_holder: focusHolder

    width: 600
    height: 450
    minimumWidth: 600
    maximumWidth: 600
    minimumHeight: 450
    maximumHeight: 450
    flags: Qt.Window | Qt.FramelessWindowHint
    title: "柏舟AI 安装与维护"
    color: "#E0DCD7"
    font.family: "Microsoft YaHei UI"

    // The ready-made widgets draw on the white page area; their colours stay light-scheme
    // whatever the desktop uses.
    palette {
        window: "#FFFFFF"
        windowText: "#E6000000"
        base: "#FFFFFF"
        alternateBase: "#F5F2EF"
        text: "#E6000000"
        placeholderText: "#86817C"
        button: "#F5F2EF"
        buttonText: "#E6000000"
        brightText: "#FFFFFF"
        light: "#FFFFFF"
        midlight: "#EEEAE5"
        mid: "#C8C2BB"
        dark: "#86817C"
        shadow: "#39312B"
        highlight: "#FFA500"
        highlightedText: "#FFFFFF"
        toolTipBase: "#FFFFFF"
        toolTipText: "#E6000000"
        link: "#0062C4"
        linkVisited: "#004EAC"
        disabled.windowText: "#86817C"
        disabled.text: "#86817C"
        disabled.buttonText: "#86817C"
    }

    onRequest_cancel: {
        if (can_cancel && !cancel_dialog_open)
            cancel_dialog_open = true
    }
    onShow_agreement_hint: {
        hint_url = ""
        open_hint_popup()
    }
    onShow_link_hint: (url) => {
        hint_url = url
        open_hint_popup()
    }

    function close_hint_popup() {
        const popup = hint_popup_handle
        hint_popup_handle = null
        if (popup)
            popup.close()
    }

    function open_hint_popup() {
        close_hint_popup()
        // The popup's form is compiled when the first hint opens, not with the window.
        if (!hint_popup_component)
            hint_popup_component = Qt.createComponent("HintPopup.qml")
        const popup = hint_popup_component.createObject(root.contentItem, { window: root })
        popup.open()
        hint_popup_handle = popup
        popup.opening_step()
    }

    // Title area: the banner, the version badge, the drag area and the title buttons.
    Rectangle {
        id: header
        objectName: "header"
        x: 1
        y: 1
        width: 598
        height: 277
        color: "#FF911C"

        Image {
            objectName: "banner"
            x: 0
            y: 0
            width: 598
            height: 277
            source: "banner.jpg"
            fillMode: Image.Stretch
            smooth: true
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }

        Loader {
            objectName: "VersionBadge"
            active: root.setup_version !== ""
            visible: active
            sourceComponent: Text {
                x: 578 - width
                y: 249
                height: 14
                text: "V" + root.setup_version
                font.pixelSize: 11
                color: "#E6E6E6"
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        MouseArea {
            objectName: "drag_area"
            anchors.fill: parent
            enabled: !root.cancel_dialog_open
            acceptedButtons: Qt.LeftButton
            // The move starts at the press itself; the system follows the pointer from there.
            onPressed: root.drag_window()
        }

        Row {
            objectName: "title_buttons"
            x: root.busy ? 562 : 530
            y: 10
            width: root.busy ? 26 : 58
            height: 26
            spacing: 4

            BrandButton {
                objectName: "minimize_button"
                width: 26
                height: 26
                variant: BrandButton.Glyph
                bar_glyph: true
                text: "最小化"
                enabled: !root.cancel_dialog_open
                onClicked: root.minimize_window()
            }

            Loader {
                objectName: "TitleCloseButton"
                active: !root.busy
                visible: active
                width: 26
                height: 26
                sourceComponent: BrandButton {
                    variant: BrandButton.Glyph
                    icon: Qt.resolvedUrl("close.png")
                    text: "关闭窗口"
                    enabled: !root.cancel_dialog_open
                    onClicked: root.close_window()
                }
            }
        }
    }

    // Page area: each page fills it and places its content by its own geometry. A page's form
    // is compiled when its slot first becomes active, not with the window: at start-up only the
    // page that shows is loaded.
    Rectangle {
        id: pageArea
        objectName: "page_area"
        x: 1
        y: 278
        width: 598
        height: 171
        color: "#FFFFFF"

        Loader {
            objectName: "HomePage"
            anchors.fill: parent
            active: !root.busy && !root.show_result && !root.maintenance && !root.custom_install
            visible: active
            Component.onCompleted: setSource("HomePage.qml", { window: root })
        }

        Loader {
            objectName: "DirectoryPage"
            anchors.fill: parent
            active: !root.busy && !root.show_result && (root.maintenance || root.custom_install)
            visible: active
            Component.onCompleted: setSource("DirectoryPage.qml", { window: root })
        }

        Loader {
            objectName: "AgreementRow"
            anchors.fill: parent
            active: !root.busy && !root.show_result && !root.maintenance
                    && (!root.app_installed || root.custom_install || root.existing_installs.length > 1)
            visible: active
            Component.onCompleted: setSource("AgreementRow.qml", { window: root })
        }

        Loader {
            objectName: "ProgressPage"
            anchors.fill: parent
            active: root.busy || root.show_result
            visible: active
            Component.onCompleted: setSource("ProgressPage.qml", { window: root })
        }
    }

    FocusScope {
        id: focusHolder
        objectName: "focus_holder"
        x: 300
        y: 225
        width: 0
        height: 0
        enabled: root.busy && !root.can_cancel && !root.cancel_dialog_open
        activeFocusOnTab: true
    }

    CancelDialog {
        objectName: "CancelDialog"
        window: root
        x: 0
        y: 0
        width: 600
        height: 450
        visible: root.cancel_dialog_open
    }
}
