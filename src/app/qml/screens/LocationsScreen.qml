import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The location picker: the automatic choice and every location of the configuration, grouped by country, the
// current choice marked, and while the tunnel is up how fast each location's node answers. A pick goes to the
// VPN controller and closes the screen at once; the home screen then shows the switch.
Page {
    id: root
    objectName: "LocationsScreen"
    background: Rectangle { color: AppTheme.background }

    readonly property bool connected: Vpn.stage === VpnStage.VpnStage.connected
    // The form of the page follows the last finished evaluation of the configuration; a refresh under way
    // keeps the earlier form until its own result arrives.
    readonly property string form: Config.state === Config.Loaded ? "loaded"
                                 : Config.state === Config.Failed ? "failed" : "loading"
    // Every location of the last loaded configuration, grouped by country, with the delays of the current
    // measurement.
    LocationListModel {
        id: locationModel
        objectName: "locationModel"
        config: Config
        pings: Pings
    }

    // Set once this screen has started its own delay measurement; never reset, so each opening measures at
    // most once by itself.
    property bool pinged: false
    onConnectedChanged: maybeStartPing()
    Connections {
        target: locationModel
        function onLocationsChanged() { root.maybeStartPing() }
    }

    Component.onCompleted: {
        Config.ensureLoaded()
        maybeStartPing()
    }

    // The first measurement of this opening: while connected, with locations, once, started when the frame
    // being drawn now is on screen.
    function maybeStartPing() {
        if (!connected || pinged || locationModel.count === 0)
            return
        pinged = true
        const tags = locationModel.tags
        Frames.afterNextFrame(root, () => Pings.requestPingAll(tags))
    }

    // The refresh action: a new measurement of the listed locations; nothing while no configuration has loaded.
    function refreshPings() {
        if (Config.hasResult)
            Pings.requestPingAll(locationModel.tags)
    }

    // `location` undefined: the automatic choice. The controller records it at once and applies it on its
    // own; the screen does not wait.
    function pick(location) {
        Vpn.requestSelectLocation(location)
        root.ApplicationWindow.window.back()
    }

    // Escape and Alt+Left go back like the title bar's arrow; a dialog of this screen that is open takes
    // Escape first.
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: root.StackView.status === StackView.Active
        onActivated: root.ApplicationWindow.window.back()
    }

    header: ToolBar {
        Material.elevation: 0
        background: Item {}
        implicitHeight: 56
        TitleBarButton {
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrowBack"
            Accessible.name: qsTr("Back")
            onClicked: root.ApplicationWindow.window.back()
        }
        Heading {
            anchors.centerIn: parent
            text: qsTr("Location")
            color: AppTheme.titleBarText
        }
        TitleBarButton {
            objectName: "refreshPingsButton"
            visible: root.connected
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            iconName: "refresh"
            Accessible.name: qsTr("Refresh ping")
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: 600
            // Russian in every language.
            ToolTip.text: "Обновить пинг"
            onClicked: root.refreshPings()
        }
    }

    BusyRing {
        objectName: "locationsProgress"
        anchors.centerIn: parent
        width: 40
        height: 40
        visible: root.form === "loading"
        running: visible
    }

    Label {
        objectName: "locationsError"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: root.form === "failed"
        text: qsTr("Error: %1").arg(Format.outcomeText(Config.error, Localization.language))
        textFormat: Text.PlainText
        color: AppTheme.onSurface
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    FocusScroll { flickable: scroll.contentItem }
    ScrollView {
        id: scroll
        objectName: "locationsList"
        anchors.fill: parent
        visible: root.form === "loaded"
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 10

            Item { Layout.preferredHeight: 2 }

            LocationChoice {
                objectName: "autoChoice"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                leading: "⚡"
                title: qsTr("Auto")
                subtitle: qsTr("Fastest node")
                selected: SelectedLocation.isAutomatic
                showDelay: false
                onClicked: root.pick(undefined)
            }

            Repeater {
                objectName: "locationChoices"
                model: locationModel
                LocationChoice {
                    required property string tag
                    required property string country
                    required property string city
                    required property string flag
                    required property var location
                    required delay
                    objectName: "choice_" + tag
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    leading: flag
                    title: country
                    subtitle: city
                    selected: !SelectedLocation.isAutomatic && SelectedLocation.tag === tag
                    showDelay: root.connected
                    onClicked: root.pick(location)
                }
            }

            Label {
                objectName: "noLocationsHint"
                visible: locationModel.count === 0
                text: qsTr("The list of locations will appear after the config is loaded.")
                color: AppTheme.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.margins: 24
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Item { Layout.preferredHeight: 16 }
        }
    }
}
