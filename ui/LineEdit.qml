import QtQuick
import QtQuick.Controls.Basic

// The ready-made line edit, with the editing menu that Qt Quick Controls 6.4 does not give it:
// cut, copy, paste, delete and select all. A read-only field offers only what does not edit.
TextField {
    id: field

    selectByMouse: true

    function open_edit_menu(x, y) {
        editMenu.popup(field, x, y)
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => field.open_edit_menu(eventPoint.position.x, eventPoint.position.y)
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            field.open_edit_menu(field.cursorRectangle.x, field.cursorRectangle.y + field.cursorRectangle.height)
        }
    }

    Menu {
        id: editMenu
        objectName: "edit_menu"

        // Hidden entries must not leave a gap in the menu's list.
        MenuItem {
            objectName: "edit_cut"
            text: "剪切"
            visible: !field.readOnly
            height: visible ? implicitHeight : 0
            enabled: visible && field.selectedText !== ""
            onTriggered: field.cut()
        }
        MenuItem {
            objectName: "edit_copy"
            text: "复制"
            enabled: field.selectedText !== ""
            onTriggered: field.copy()
        }
        MenuItem {
            objectName: "edit_paste"
            text: "粘贴"
            visible: !field.readOnly
            height: visible ? implicitHeight : 0
            enabled: visible && field.canPaste
            onTriggered: field.paste()
        }
        MenuItem {
            objectName: "edit_delete"
            text: "删除"
            visible: !field.readOnly
            height: visible ? implicitHeight : 0
            enabled: visible && field.selectedText !== ""
            onTriggered: field.remove(field.selectionStart, field.selectionEnd)
        }
        MenuItem {
            objectName: "edit_select_all"
            text: "全选"
            enabled: field.length > 0
            onTriggered: field.selectAll()
        }
    }
}
