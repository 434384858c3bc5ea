import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The one page of options, top to bottom: the interface language, automatic connection at start-up, the
// start at login, the tray's notifications, applications kept outside the tunnel (on a page of their own), a
// manual refresh of the profile, the installed version, the update check, a problem report for support, and
// logging out. Results of the refresh, the update check and the report's save appear as transient messages at
// the bottom of the window.
Page {
    id: root
    objectName: "SettingsScreen"
    background: Rectangle { color: AppTheme.background }

    property bool loggingOut: false

    // The chosen locale's own name, or the follow-the-system label in the active language.
    function localeLabel() {
        return Localization.locale === "" ? Localization.systemLabel : Localization.labelFor(Localization.locale)
    }

    function pickLanguage() {
        languageDialog.open()
    }

    function refresh() {
        SettingsActions.refreshProfile(qsTr("Profile updated"), qsTr("Update failed"))
    }

    function checkUpdate() {
        updateCheck.start(qsTr("Checking for updates…"), qsTr("Couldn't check for updates"))
    }

    // No confirmation, and the tunnel is left as it is.
    function logOut() {
        loggingOut = true
        Auth.requestLogout()
    }

    // Escape and Alt+Left go back like the title bar's arrow; a dialog of this screen that is open takes
    // Escape first.
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: root.StackView.status === StackView.Active && !languageDialog.visible && !updateDialog.visible
                 && !problemReportRow.dialog.visible
        onActivated: root.ApplicationWindow.window.back()
    }

    UpdateCheckTask {
        id: updateCheck
        onAnswered: (newer, latest, installed, link) => {
            if (newer)
                updateDialog.present(latest, installed, link)
            else
                Messages.show(qsTr("You have the latest version (%1)").arg(installed))
        }
    }

    Connections {
        target: Auth
        function onLogoutFinished(ok) {
            if (!root.loggingOut)
                return
            root.loggingOut = false
            // The sign-in screen becomes the only screen: the way back cannot lead into the signed-in part.
            if (ok)
                root.ApplicationWindow.window.goTo("LoginScreen")
        }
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
            objectName: "settingsTitle"
            anchors.centerIn: parent
            text: qsTr("Settings")
            color: AppTheme.titleBarText
        }
    }

    component Separator: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        implicitHeight: 1
        color: Qt.rgba(AppTheme.outline.r, AppTheme.outline.g, AppTheme.outline.b, 0.3)
    }

    FocusScroll { flickable: scroll.contentItem }
    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 0

            SettingsRow {
                objectName: "languageRow"
                iconName: "translate"
                title: qsTr("Language")
                subtitle: root.localeLabel()
                onClicked: root.pickLanguage()
            }
            Separator {}
            SettingsRow {
                id: autoConnectRow
                objectName: "autoConnectRow"
                iconName: "bolt"
                title: qsTr("Auto-connect on launch")
                subtitle: qsTr("Connect automatically when the app opens")
                Accessible.role: Accessible.CheckBox
                Accessible.checkable: true
                Accessible.checked: Settings.autoConnect
                onClicked: Settings.requestAutoConnect(!Settings.autoConnect)

                Switch {
                    Accessible.onPressAction: clicked()
                    Accessible.onToggleAction: clicked()
                    objectName: "autoConnectSwitch"
                    // Shows the stored value; a press asks for the change, which shows once it is stored.
                    checkable: false
                    checked: Settings.autoConnect
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    Accessible.ignored: true
                    onClicked: Settings.requestAutoConnect(!Settings.autoConnect)
                }
            }
            StartAtLoginRow {}
            NotificationsRow {}
            SettingsRow {
                objectName: "excludedAppsRow"
                iconName: "apps"
                title: qsTr("Apps outside the VPN")
                subtitle: Settings.excludedApps.length === 0
                          ? qsTr("Chosen apps connect directly, not through the VPN")
                          : qsTr("Apps chosen: %1").arg(Settings.excludedApps.length)
                onClicked: root.ApplicationWindow.window.openScreen("ExcludedAppsScreen")
            }
            Separator {}
            SettingsRow {
                objectName: "refreshRow"
                iconName: "refresh"
                title: qsTr("Refresh profile")
                subtitle: qsTr("Fetch the latest servers and subscription")
                onClicked: root.refresh()
            }
            SettingsRow {
                objectName: "versionRow"
                // Present only once the version is known.
                visible: App.appVersion !== ""
                iconName: "info"
                title: qsTr("Version")
                subtitle: App.appVersion
                // Nothing to operate: screen readers read it while browsing, Tab passes it by.
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.StaticText
                Accessible.name: title + " " + subtitle
            }
            SettingsRow {
                objectName: "updateRow"
                iconName: "downloadUpdate"
                title: qsTr("Check for updates")
                subtitle: qsTr("Download the latest version of the app")
                onClicked: root.checkUpdate()
            }
            ProblemReportRow { id: problemReportRow }
            Separator {}
            SettingsRow {
                objectName: "logoutRow"
                iconName: "logout"
                title: qsTr("Log out of account")
                tint: AppTheme.warningRed
                onClicked: root.logOut()
            }
            Item { Layout.preferredHeight: 24 }
        }
    }

    LanguageDialog { id: languageDialog }
    UpdateDialog { id: updateDialog }
}
