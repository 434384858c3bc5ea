import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts

// The applications whose traffic goes past the tunnel: each with its name and path and a button that takes it
// off the list, a button that adds one through the system's file chooser, and a line that says so when the
// list is empty. A change reaches a running tunnel at once (the core restarts with the new list).
Page {
    id: root
    objectName: "ExcludedAppsScreen"
    background: Rectangle { color: AppTheme.background }

    // The name an application is shown by: its file's name, without ".exe".
    function appName(path) {
        return path.replace(/^.*[\\/]/, "").replace(/\.exe$/i, "")
    }

    // `file` a URL as the file chooser hands it, or a path. Only a refusal says anything: the list shows
    // an added file at once.
    function add(file) {
        const result = ExcludedAppChooser.add(file.toString())
        if (result === ExcludedAppChooser.AppChoice.AlreadyListed)
            Messages.show(qsTr("This app is already on the list"))
        else if (result === ExcludedAppChooser.AppChoice.NotAFile)
            Messages.show(qsTr("Choose an app's file, not a folder"))
    }

    function remove(path) {
        Settings.removeExcludedApp(path)
    }

    Connections {
        target: Settings
        function onWriteFailed(message) {
            Messages.show(qsTr("The list could not be saved"))
        }
    }

    // Escape and Alt+Left go back like the title bar's arrow; the open file chooser takes Escape first.
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: root.StackView.status === StackView.Active && !fileDialog.visible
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
            objectName: "excludedAppsTitle"
            anchors.centerIn: parent
            text: qsTr("Apps outside the VPN")
            color: AppTheme.titleBarText
        }
    }

    FocusScroll { flickable: scroll.contentItem }
    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 0

            Label {
                objectName: "excludedAppsExplanation"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 12
                text: qsTr("Chosen apps connect directly, not through the VPN")
                font.pixelSize: AppTheme.bodyMedium
                color: AppTheme.onSurfaceVariant
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Label {
                objectName: "excludedAppsEmpty"
                visible: Settings.excludedApps.length === 0
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 24
                Layout.bottomMargin: 24
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("No apps yet. Everything goes through the VPN.")
                font.pixelSize: AppTheme.bodyLarge
                color: AppTheme.onSurface
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Repeater {
                objectName: "excludedAppsList"
                model: Settings.excludedApps
                delegate: Item {
                    id: entry
                    required property string modelData
                    required property int index
                    readonly property string name: root.appName(modelData)
                    objectName: "excludedApp_" + index
                    Layout.fillWidth: true
                    implicitHeight: Math.max(64, line.implicitHeight + 24)

                    RowLayout {
                        id: line
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 8
                        spacing: 18
                        Icon {
                            name: "apps"
                            size: 24
                            color: AppTheme.onSurfaceVariant
                            Layout.alignment: Qt.AlignVCenter
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            Label {
                                objectName: "appName"
                                text: entry.name
                                textFormat: Text.PlainText
                                font.pixelSize: AppTheme.titleSmall
                                color: AppTheme.onSurface
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Label {
                                objectName: "appPath"
                                text: entry.modelData
                                textFormat: Text.PlainText
                                font.pixelSize: AppTheme.bodySmall
                                color: AppTheme.onSurfaceVariant
                                wrapMode: Text.WrapAnywhere
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                        TitleBarButton {
                            objectName: "removeAppButton"
                            iconName: "close"
                            Layout.alignment: Qt.AlignVCenter
                            Accessible.name: qsTr("Remove %1").arg(entry.name)
                            Accessible.description: entry.modelData
                            ToolTip.visible: hovered || visualFocus
                            ToolTip.delay: 600
                            ToolTip.text: Accessible.name
                            onClicked: root.remove(entry.modelData)
                        }
                    }
                }
            }

            FilledButton {
                objectName: "addAppButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.preferredWidth: Math.min(320, scroll.availableWidth - 40)
                iconName: "add"
                text: qsTr("Add app")
                onClicked: fileDialog.open()
            }
            Item { Layout.preferredHeight: 24 }
        }
    }

    // The system's file chooser where there is one (Qt's own otherwise). On Windows it offers programs.
    FileDialog {
        id: fileDialog
        objectName: "appFileDialog"
        title: qsTr("Choose an app")
        fileMode: FileDialog.OpenFile
        nameFilters: Qt.platform.os === "windows" ? [qsTr("Programs (*.exe)")] : [qsTr("All files (*)")]
        onAccepted: root.add(selectedFile)
    }
}
