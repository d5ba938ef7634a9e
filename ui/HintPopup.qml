import QtQuick
import QtQuick.Controls.Basic

// Stand-in for the hint box until its full form lands: the window's own handlers create,
// position and close it exactly as they will the real one.
Popup {
    id: popup
    objectName: "HintPopup"

    property var window: null

    readonly property bool link_hint: window !== null && window.hint_url !== ""

    x: (600 - width) / 2
    y: (450 - height) / 2
    width: link_hint ? 460 : 320
    height: link_hint ? 184 : 146
    padding: 0
    modal: false
    closePolicy: Popup.CloseOnPressOutside
    background: Rectangle { color: "#FFFFFF"; border.width: 1; border.color: "#D8D4CF"; radius: 6 }

    function opening_step() {}
}
