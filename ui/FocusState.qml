pragma Singleton
import QtQuick

// Whether keyboard focus is drawn: set by the shell's input hook on a Tab press, cleared by a
// mouse press or a touch. One instance per engine, so one per window.
QtObject {
    property bool focus_visible: false
}
