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
    readonly property var locations: form === "loaded" && Config.hasResult ? _groupByCountry(Config.result.locations) : []

    // Set once this screen has started its own delay measurement; never reset, so each opening measures at
    // most once by itself.
    property bool _pinged: false
    onConnectedChanged: _maybeStartPing()
    onLocationsChanged: _maybeStartPing()

    Component.onCompleted: {
        Config.ensureLoaded()
        _maybeStartPing()
    }

    // The first measurement of this opening: while connected, with locations, once.
    function _maybeStartPing() {
        if (connected && !_pinged && locations.length > 0)
            _startPing(locations)
    }

    // The same locations with those of one country together: groups in the order their keys first appear,
    // each group in the given order. The key is the country text without a trailing parenthesised part,
    // trimmed; keys compare as exact, case-sensitive text. No headings: only the order changes.
    function _groupByCountry(list) {
        const groups = new Map()
        for (let i = 0; i < list.length; ++i) {
            const key = String(list[i].country).replace(/\s*\([^)]*\)\s*$/g, "").trim()
            if (!groups.has(key))
                groups.set(key, [])
            groups.get(key).push(list[i])
        }
        let result = []
        groups.forEach(group => { result = result.concat(group) })
        return result
    }

    // The first measurement, started once the frame being drawn now is on screen.
    function _startPing(list) {
        _pinged = true
        const tags = list.map(location => location.tag)
        Frames.afterNextFrame(root, () => Pings.requestPingAll(tags))
    }

    // The refresh action: a new measurement of the current locations; nothing while none are loaded.
    function _refreshPings() {
        if (!Config.hasResult)
            return
        Pings.requestPingAll(_groupByCountry(Config.result.locations).map(location => location.tag))
    }

    // `location` undefined: the automatic choice. The controller records it at once and applies it on its
    // own; the screen does not wait.
    function _pick(location) {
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
        ToolButton {
            Accessible.onPressAction: clicked()
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.StrongFocus
            Accessible.name: qsTr("Back")
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                Icon { anchors.centerIn: parent; name: "arrowBack"; size: 24; color: AppTheme.titleBarText }
            }
            onClicked: root.ApplicationWindow.window.back()
        }
        Label {
            anchors.centerIn: parent
            text: qsTr("Location")
            font.pixelSize: 20
            font.bold: true
            color: AppTheme.titleBarText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ToolButton {
            Accessible.onPressAction: clicked()
            objectName: "refreshPingsButton"
            visible: root.connected
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.StrongFocus
            Accessible.name: qsTr("Refresh ping")
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: 600
            // Russian in every language.
            ToolTip.text: "Обновить пинг"
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                Icon { anchors.centerIn: parent; name: "refresh"; size: 24; color: AppTheme.titleBarText }
            }
            onClicked: root._refreshPings()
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
                onClicked: root._pick(undefined)
            }

            Repeater {
                objectName: "locationChoices"
                model: root.locations
                LocationChoice {
                    required property var modelData
                    objectName: "choice_" + modelData.tag
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    leading: modelData.flag
                    title: modelData.country
                    subtitle: modelData.city
                    selected: !SelectedLocation.isAutomatic && SelectedLocation.tag === modelData.tag
                    showDelay: root.connected
                    delay: Pings.delays[modelData.tag]
                    onClicked: root._pick(modelData)
                }
            }

            Label {
                objectName: "noLocationsHint"
                visible: root.locations.length === 0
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
