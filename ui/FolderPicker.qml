import QtQuick
import QtQuick.Dialogs

// The folder picker where the system has none of its own: the shell creates it over the window
// when the browse button is pressed (never at start-up) and waits for the answer. Qt's own
// dialog, drawn in the window, so that it looks the same wherever the program runs.
FolderDialog {
    title: qsTranslate("QFileDialog", "Find Directory")
    options: FolderDialog.DontUseNativeDialog
    modality: Qt.ApplicationModal
}
