import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

ApplicationWindow {
    visible: true
    Material.theme: Material.Dark
    ColumnLayout {
        anchors.fill: parent
        Label { text: qsTr("Checking") }
        BusyIndicator { running: true }
        Button { text: qsTr("Close"); onClicked: Qt.quit() }
    }
}
