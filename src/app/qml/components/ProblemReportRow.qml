import QtQuick
import App
import QtQuick.Controls
import QtQuick.Dialogs

// Saves a text report for the service's support through the system's file chooser: it opens in the documents
// folder with "varazoz-report-<date>.txt" filled in. Where the report went is said at the bottom of the window
// and stays under the row's title.
SettingsRow {
    id: row
    objectName: "problemReportRow"
    iconName: "report"
    title: qsTr("Save a problem report")
    subtitle: ProblemReport.lastSavedPath !== ""
              ? qsTr("Saved to %1").arg(ProblemReport.lastSavedPath)
              : qsTr("A text file for support, without your keys or addresses")
    enabled: !ProblemReport.saving
    onClicked: {
        saveDialog.currentFolder = ProblemReport.defaultFolder()
        saveDialog.selectedFile = ProblemReport.defaultFile()
        saveDialog.open()
    }

    readonly property alias dialog: saveDialog

    FileDialog {
        id: saveDialog
        objectName: "problemReportDialog"
        title: qsTr("Save a problem report")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        nameFilters: [qsTr("Text files (*.txt)")]
        defaultSuffix: "txt"
        onAccepted: ProblemReport.requestSave(selectedFile, qsTr("Report saved to %1"))
    }
}
