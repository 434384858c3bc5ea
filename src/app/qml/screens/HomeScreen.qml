import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The main screen: the subscription, the connect control, whether the connection is protected and where
// through, the last connection error, the connection check while connected, and the location row.
Page {
    id: root
    objectName: "HomeScreen"
    background: Rectangle { color: AppTheme.background }

    readonly property int stage: Vpn.stage
    readonly property var chosen: SelectedLocation.location
    readonly property var autoNode: AutoNode.location
    // A short window (down to the minimum 640) tightens the gaps so that the connected screen fits.
    readonly property bool compact: height < 720

    Component.onCompleted: Config.ensureLoaded()

    header: ToolBar {
        Material.elevation: 0
        background: Item {}
        implicitHeight: 56
        Heading {
            anchors.centerIn: parent
            text: "VaraZOZ"
            color: AppTheme.titleBarText
        }
        TitleBarButton {
            id: settingsButton
            objectName: "settingsButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            iconName: "gear"
            iconSize: 26
            iconStrokeWidth: 1.7
            Accessible.name: qsTr("Settings")
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: 600
            ToolTip.text: qsTr("Settings")
            onClicked: root.ApplicationWindow.window.openScreen("SettingsScreen")
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 4
        anchors.bottomMargin: root.compact ? 16 : 24
        spacing: 0

        SubscriptionBanner {
            Layout.fillWidth: true
            form: Config.state === Config.Loaded ? "loaded" : Config.state === Config.Failed ? "failed" : "loading"
            failure: Format.outcomeText(Config.error, Localization.language)
            subscription: Config.state === Config.Loaded && Config.hasResult ? Config.result.subscription : null
            onRenew: BotLink.open(false)
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: root.compact ? 12 : 24 }

        ConnectButton {
            Layout.alignment: Qt.AlignHCenter
            stage: root.stage
            onClicked: Vpn.requestToggle()
        }

        StatusLine {
            Layout.fillWidth: true
            Layout.topMargin: root.compact ? 20 : 36
            stage: root.stage
            chosen: root.chosen
            autoNode: root.autoNode
            connectedSince: ConnectionCheck.connectedSince
            exitIp: ConnectionCheck.lastExitIp
        }

        ErrorText {
            objectName: "errorLine"
            visible: root.stage === VpnStage.VpnStage.error && Vpn.hasError
            text: visible ? Format.outcomeText(Vpn.error, Localization.language) : ""
            font.pixelSize: AppTheme.bodyMedium
            horizontalAlignment: Text.AlignHCenter
            maximumLineCount: 4
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.topMargin: 10
        }

        Loader {
            id: checkLoader
            objectName: "checkLoader"
            active: root.stage === VpnStage.VpnStage.connected
            visible: active
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.compact ? 12 : 16
            Layout.preferredWidth: Math.min(root.width - 40, 300)
            sourceComponent: CheckConnectionButton {}
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: root.compact ? 12 : 24 }

        LocationTile {
            Layout.fillWidth: true
            stage: root.stage
            chosen: root.chosen
            autoNode: root.autoNode
            onClicked: root.ApplicationWindow.window.openScreen("LocationsScreen")
        }
    }

    // The service's announcements over this screen, each shown once.
    Announcements {}
}
