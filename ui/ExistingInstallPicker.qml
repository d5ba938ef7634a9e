import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Which of several registered installations the home page acts on. The combo box follows
// selected_install both ways; a choice of the user goes to the shell.
Item {
    id: picker

    property var window: null

    width: 558
    height: 32

    RowLayout {
        anchors.fill: parent
        spacing: 10

        Text {
            id: label
            objectName: "picker_label"
            Layout.fillHeight: true
            text: "选择已有安装"
            font.pixelSize: 14
            // The colour the ready-made widgets draw their own texts in.
            color: combo.palette.windowText
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ComboBox {
            id: combo
            objectName: "picker_combo"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            Layout.preferredHeight: 32
            model: picker.window ? picker.window.existing_installs : []
            // Also evaluated after every refill of the list, which resets the box to its first row.
            currentIndex: {
                void combo.model
                void combo.count
                return picker.window ? picker.window.selected_install : -1
            }
            Accessible.name: "已有安装目录"
            // The list marks its highlighted row by the light colour and draws it in the
            // highlighted-text colour: keep that row readable on the white list.
            palette.light: "#F5F2EF"
            palette.highlightedText: "#E6000000"
            // Only a choice of the user: a refill of the list or a write by the shell is not one.
            onActivated: (index) => {
                const w = picker.window
                w.selected_install = index
                w.select_existing_install(combo.currentIndex)
            }
        }
    }
}
