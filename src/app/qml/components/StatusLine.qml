import QtQuick
import App
import QtQuick.Controls
import QtQuick.Layouts

// Whether the connection is protected and, while connected, through which location: the chosen one, else
// the node the automatic group uses right now.
ColumnLayout {
    id: root
    objectName: "statusLine"
    property int stage: VpnStage.VpnStage.disconnected
    // ServerLocation values, or null.
    property var chosen: null
    property var autoNode: null

    readonly property bool connected: stage === VpnStage.VpnStage.connected
    readonly property var shown: chosen ? chosen : autoNode
    readonly property string locationText: connected && shown ? shown.flag + " " + Format.countryLabel(shown.country) : ""

    spacing: 4

    Label {
        objectName: "statusText"
        text: root.connected ? qsTr("Connection protected") : qsTr("You are not protected")
        color: root.connected ? AppTheme.teal : "#9AA0AE"
        font.pixelSize: 18
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Label {
        objectName: "statusLocation"
        visible: root.locationText !== ""
        text: root.locationText
        color: "#9AA0AE"
        font.pixelSize: 15
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
