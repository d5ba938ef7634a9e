import QtQuick

// Stand-in until the page's own form lands. It fills the window's page area and gets the
// window, whose properties it reads and writes.
Item {
    property var window: null
}
