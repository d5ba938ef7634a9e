import QtQuick
import QtQuick.Controls.Basic

// The agreement line at the bottom left of the page area: the check box bound both ways to
// agreement_accepted, and the two documents as links. The acceptance lives in the window.
Item {
    id: area

    property var window: null

    readonly property bool custom_install: window ? window.custom_install : false
    readonly property int row_height: custom_install ? 34 : 27

    Row {
        id: row
        objectName: "agreement_row"
        x: 20
        y: area.height - (area.custom_install ? 54 : 43)
        height: area.row_height
        spacing: 2

        CheckBox {
            id: check
            objectName: "agreement_check"
            // The box may not be drawn smaller than its indicator.
            height: Math.max(area.row_height, implicitIndicatorHeight)
            text: "同意柏舟AI的"
            checked: area.window ? area.window.agreement_accepted : false
            // Every way of toggling (pointer, key, assistive technology) ends here.
            onCheckedChanged: {
                if (area.window)
                    area.window.agreement_accepted = checked
            }
            Accessible.name: "同意柏舟AI的用户许可和隐私政策"
        }

        BrandButton {
            objectName: "licence_link"
            width: 56
            height: area.row_height
            variant: BrandButton.Link
            text: "用户许可"
            onClicked: area.window.open_agreement(0)
        }

        Text {
            objectName: "agreement_separator"
            height: area.row_height
            text: "、"
            font.pixelSize: 13
            color: check.palette.windowText
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        BrandButton {
            objectName: "privacy_link"
            width: 56
            height: area.row_height
            variant: BrandButton.Link
            text: "隐私政策"
            onClicked: area.window.open_agreement(1)
        }
    }
}
