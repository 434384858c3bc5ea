import QtQuick
import App
import QtQuick.Controls
import QtQuick.Layouts

// Whether the connection is protected and, while connected, through which location: the chosen one, else
// the node the automatic group uses right now; below it the exit address of the last connection check and
// how long the tunnel has been up, to the minute (the text changes once a minute, nothing redraws between).
ColumnLayout {
    id: root
    objectName: "statusLine"
    property int stage: VpnStage.VpnStage.disconnected
    // ServerLocation values, or null.
    property var chosen: null
    property var autoNode: null

    // Since when the tunnel is up (invalid while it is not) and the exit address of the last check ("" for none).
    property date connectedSince: new Date(NaN)
    property string exitIp: ""

    readonly property bool connected: stage === VpnStage.VpnStage.connected
    property int upMinutes: 0
    readonly property bool timed: connected && !isNaN(connectedSince.getTime())
    readonly property string upText: upMinutes < 60 ? qsTr("%1 min").arg(upMinutes)
                                   : qsTr("%1 h %2 min").arg(Math.floor(upMinutes / 60))
                                                        .arg(String(upMinutes % 60).padStart(2, "0"))
    readonly property string sessionText: !timed ? ""
                                        : (exitIp !== "" ? qsTr("Exit IP %1").arg(exitIp) + " · " : "")
                                          + qsTr("Up for %1").arg(upText)

    // Whether the window shows this at all: hidden in the tray or minimized, nothing needs the minutes.
    readonly property bool onScreen: Window.window !== null && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized

    // Counts the whole minutes and wakes once at the next minute boundary; stopped while not connected, and
    // while the window is not on screen (counted again at once when it is back).
    function countMinutes() {
        if (!timed) {
            minuteTick.stop()
            upMinutes = 0
            return
        }
        if (!onScreen) {
            minuteTick.stop()
            return
        }
        const up = Math.max(0, Date.now() - connectedSince.getTime())
        upMinutes = Math.floor(up / 60000)
        minuteTick.interval = 60000 - up % 60000 + 20
        minuteTick.restart()
    }
    onTimedChanged: countMinutes()
    onOnScreenChanged: countMinutes()
    onConnectedSinceChanged: countMinutes()
    Timer {
        id: minuteTick
        repeat: false
        onTriggered: root.countMinutes()
    }
    readonly property var shown: chosen ? chosen : autoNode
    readonly property string locationText: connected && shown ? shown.flag + " " + Format.countryLabel(shown.country) : ""

    spacing: 4

    Label {
        objectName: "statusText"
        text: root.connected ? qsTr("Connection protected") : qsTr("You are not protected")
        color: root.connected ? AppTheme.teal : "#9AA0AE"
        font.pixelSize: AppTheme.titleLarge
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Label {
        objectName: "statusLocation"
        textFormat: Text.PlainText
        visible: root.locationText !== ""
        text: root.locationText
        color: "#9AA0AE"
        font.pixelSize: AppTheme.bodyLarge
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Label {
        objectName: "statusSession"
        visible: root.sessionText !== ""
        text: root.sessionText
        textFormat: Text.PlainText
        color: "#9AA0AE"
        font.pixelSize: AppTheme.bodySmall
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
