import QtQuick

// The one button of the window's forms. The body is the accessible node; a zero-width focus
// element takes the keyboard focus, so the pointer never lands on it.
Rectangle {
    id: button

    enum BrandButtonVariant { Primary, Secondary, Subtle, Link, Glyph }

    property string text: ""
    property int variant: BrandButton.Secondary
    property bool bar_glyph: false
    property url icon: ""  // an absolute address (Qt.resolvedUrl) of one of the module's pictures

    signal clicked()

    // Gives the button the keyboard focus, as a click does. (Named apart from Item.focus.)
    function take_focus() {
        focusElement.forceActiveFocus()
    }

    readonly property bool focus_border_visible: enabled && focusElement.activeFocus && FocusState.focus_visible

    radius: 3
    color: {
        if (!enabled)
            return variant === BrandButton.Primary ? "#EDC187" : "transparent"
        switch (variant) {
        case BrandButton.Primary:
            return pointer.pressed ? "#DF8700" : pointer.containsMouse ? "#F29500" : "#FFA500"
        case BrandButton.Secondary:
            return pointer.containsMouse ? "#EEEAE5" : "#F5F2EF"
        case BrandButton.Subtle:
            return pointer.containsMouse ? "#F5F2EF" : "transparent"
        case BrandButton.Glyph:
            return pointer.containsMouse ? "#35FFFFFF" : "transparent"
        default:
            return "transparent"
        }
    }
    border.width: focus_border_visible && variant !== BrandButton.Link ? 2 : 0
    border.color: variant === BrandButton.Glyph ? "#FFFFFF" : "#824000"

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: {
        if (button.enabled)
            button.clicked()
    }

    Loader {
        active: button.variant === BrandButton.Glyph && button.bar_glyph
        visible: active
        x: (button.width - 12) / 2
        y: (button.height - 2) / 2
        sourceComponent: Rectangle {
            objectName: "BrandButtonBar"
            width: 12
            height: 2
            color: "#FFFFFF"
        }
    }

    Loader {
        active: button.variant === BrandButton.Glyph && !button.bar_glyph
        visible: active
        x: (button.width - 16) / 2
        y: (button.height - 16) / 2
        sourceComponent: Image {
            objectName: "BrandButtonIcon"
            width: 16
            height: 16
            fillMode: Image.PreserveAspectFit
            smooth: true
            // The picture keeps only its shape: the provider paints every pixel white.
            source: button.icon.toString() === ""
                    ? ""
                    : "image://tint/" + (button.enabled ? "ffffffff" : "66ffffff") + "/" + button.icon
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }
    }

    Loader {
        active: button.variant !== BrandButton.Glyph
        visible: active
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        sourceComponent: Text {
            objectName: "BrandButtonText"
            text: button.text
            font.pixelSize: button.variant === BrandButton.Primary ? 16 : 13
            font.weight: button.variant === BrandButton.Link && button.focus_border_visible ? Font.Bold : Font.Normal
            color: {
                if (button.variant === BrandButton.Primary)
                    return "#FFFFFF"
                if (!button.enabled)
                    return "#86817C"
                if (button.variant === BrandButton.Link)
                    return pointer.containsMouse ? "#004EAC" : "#0062C4"
                return "#39312B"
            }
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            elide: Text.ElideNone
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            button.take_focus()
            button.clicked()
        }
    }

    Item {
        id: focusElement
        objectName: "BrandButtonFocus"
        x: button.width / 2
        width: 0
        height: button.height
        activeFocusOnTab: true
        // Space and Return by key code: the key text of Return differs between platforms.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                button.clicked()
            } else {
                event.accepted = false
            }
        }
    }
}
