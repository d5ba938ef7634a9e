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
        const popup = hintPopupComponent.createObject(root.contentItem)
        popup.open()
        hint_popup_handle = popup
        popup.opening_step()
    }

    Component {
        id: hintPopupComponent
        HintPopup {
            id: hintPopup
            window: root
            // A closed popup is gone for good; the next hint builds a new one.
            onClosed: {
                if (root.hint_popup_handle === hintPopup)
                    root.hint_popup_handle = null
                hintPopup.destroy()
            }
        }
    }
}
