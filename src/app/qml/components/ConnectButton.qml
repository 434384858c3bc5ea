import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// The big connect control: a 220 x 220 circle in the stage colour, shading to 70 % of it towards the bottom
// right, with a glow of the same colour; a change of stage cross-fades colour and glow over 300 ms. Inside, a
// progress ring while a connection is being set up or repaired, otherwise a power symbol (solid when
// connected), and the stage label, all in `contentColor`. It is never disabled: a press while connecting
// cancels through the toggle.
//
// What it costs to draw: each stage colour's glow and circle is a picture made once and kept (GlowDisc); a
// change of stage fades the new colour's layer in over the old one's in six steps, so it costs six frames and
// no repaint. The progress ring steps ten times a second (BusyRing).
AbstractButton {
    id: root
    // A screen reader's "press" only signals pressAction in Qt 6.4; it must click like a pointer does.
    Accessible.onPressAction: clicked()
    objectName: "connectButton"
    property int stage: VpnStage.VpnStage.disconnected

    readonly property bool inProgress: stage === VpnStage.VpnStage.connecting || stage === VpnStage.VpnStage.reconnecting
    readonly property color targetColor: stage === VpnStage.VpnStage.connected ? AppTheme.teal
                                       : inProgress ? AppTheme.amber
                                       : stage === VpnStage.VpnStage.error ? AppTheme.warningRed
                                       : AppTheme.brandBlue
    readonly property string label: {
        switch (stage) {
        case VpnStage.VpnStage.connecting: return qsTr("Connecting…")
        case VpnStage.VpnStage.connected: return qsTr("Connected")
        case VpnStage.VpnStage.reconnecting: return qsTr("Reconnecting…")
        case VpnStage.VpnStage.error: return qsTr("Error")
        default: return qsTr("Connect")
        }
    }
    // What a press does, for screen readers.
    readonly property string pressDescription: stage === VpnStage.VpnStage.connected ? qsTr("Press to disconnect")
                                             : inProgress ? qsTr("Press to cancel the connection")
                                             : qsTr("Press to connect")
    // The label and the power symbol: the theme's dark text on the light amber and teal fills (white there
    // reads at about 1.8:1 and 2.3:1), white on the brand blue and the warning red.
    readonly property color contentColor: stage === VpnStage.VpnStage.connected || inProgress ? AppTheme.background
                                                                                               : "white"

    // The cross-fade: `fade` runs from 0 to 1 in six steps of 50 ms, the layer of `targetColor` over the layer
    // of `fromColor`. `stageColor` is the colour that covers the circle: the old one until the fade has run.
    property color fromColor: targetColor
    property real fade: 1
    readonly property color stageColor: fade < 1 ? fromColor : targetColor
    property color shownColor: targetColor
    // The colour of the stage the control is created in shows at once.
    property bool completed: false
    Component.onCompleted: {
        fromColor = targetColor
        shownColor = targetColor
        completed = true
    }
    onTargetColorChanged: {
        if (!completed)
            return
        // Mid-fade, the fade starts again from whichever colour covers more of the circle.
        fromColor = fade >= 0.5 ? shownColor : fromColor
        shownColor = targetColor
        fade = 0
        fadeStep.restart()
    }
    Timer {
        id: fadeStep
        interval: 50
        repeat: true
        onTriggered: {
            root.fade = Math.min(1, root.fade + 1 / 6)
            if (root.fade >= 1)
                stop()
        }
    }

    readonly property real diameter: 220
    readonly property real glow: 44

    implicitWidth: diameter
    implicitHeight: diameter
    focusPolicy: Qt.StrongFocus
    text: label
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: pressDescription

    // One layer of glow and circle per stage colour; each picture is made once and kept (GlowDisc).
    Repeater {
        model: [AppTheme.brandBlue, AppTheme.amber, AppTheme.teal, AppTheme.warningRed]
        GlowDisc {
            readonly property color tone: modelData
            x: -root.glow
            y: -root.glow
            width: root.diameter + 2 * root.glow
            height: root.diameter + 2 * root.glow
            color: tone
            backdrop: AppTheme.background
            diameter: root.diameter
            glow: root.glow
            opacity: Qt.colorEqual(tone, root.targetColor) ? root.fade
                   : Qt.colorEqual(tone, root.fromColor) ? 1 - root.fade : 0
            visible: opacity > 0
        }
    }

    // The keyboard focus: a white ring just outside the circle.
    Rectangle {
        objectName: "focusRing"
        anchors.centerIn: parent
        width: root.diameter + 10
        height: width
        radius: width / 2
        color: "transparent"
        border.color: "white"
        border.width: 3
        antialiasing: true
        visible: root.visualFocus
    }

    background: Item {}
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 14
            Item {
                width: 72
                height: 72
                anchors.horizontalCenter: parent.horizontalCenter
                BusyRing {
                    objectName: "connectProgress"
                    anchors.fill: parent
                    anchors.margins: 4
                    visible: root.inProgress
                    running: root.inProgress
                    color: root.contentColor
                }
                Icon {
                    objectName: "powerIcon"
                    anchors.centerIn: parent
                    visible: !root.inProgress
                    size: 72
                    strokeWidth: 1.8
                    name: root.stage === VpnStage.VpnStage.connected ? "powerSolid" : "power"
                    color: root.contentColor
                    knockout: Qt.tint(AppTheme.background, Qt.rgba(root.targetColor.r, root.targetColor.g, root.targetColor.b, 0.85))
                }
            }
            Label {
                objectName: "connectLabel"
                text: root.label
                color: root.contentColor
                font.pixelSize: AppTheme.headlineSmall
                font.bold: true
                // Inside the circle at the label's height: a long label ("Переподключение…") is set smaller.
                width: 176
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: AppTheme.bodySmall
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
