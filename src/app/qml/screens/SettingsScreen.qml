import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The one page of options, top to bottom: the interface language, automatic connection at start-up, a
// manual refresh of the profile, the installed version, the update check, and logging out. Results of the
// refresh and the update check appear as transient messages at the bottom of the window.
Page {
    id: root
    objectName: "SettingsScreen"
    background: Rectangle { color: AppTheme.background }

    property bool _loggingOut: false

    // The chosen locale's own name, or the follow-the-system label in the active language.
    function _localeLabel() {
        return Localization.locale === "" ? Localization.systemLabel : Localization.labelFor(Localization.locale)
    }

    function _pickLanguage() {
        languageDialog.open()
    }

    function _refresh() {
        SettingsActions.refreshProfile(qsTr("Profile updated"), qsTr("Update failed"))
    }

    function checkUpdate() {
        updateCheck.start(qsTr("Checking for updates…"), qsTr("Couldn't check for updates"))
    }

    // No confirmation, and the tunnel is left as it is.
    function _logOut() {
        _loggingOut = true
        Auth.requestLogout()
    }


    // Escape and Alt+Left go back like the title bar's arrow; a dialog of this screen that is open takes
    // Escape first.
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: root.StackView.status === StackView.Active && !languageDialog.visible && !updateDialog.visible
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
            if (!root._loggingOut)
                return
            root._loggingOut = false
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
        Label {
            objectName: "settingsTitle"
            anchors.centerIn: parent
            text: qsTr("Settings")
            font.pixelSize: AppTheme.headlineSmall
            font.bold: true
            color: AppTheme.titleBarText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    // A row: leading icon, title, optional subtitle, optional control at its end.
    component SettingsRow: RowButton {
        id: row
        property string iconName
        property string title
        property string subtitle
        property color tint: AppTheme.onSurface
        default property alias trailing: trailingSlot.data

        Layout.fillWidth: true
        implicitHeight: Math.max(64, contentItem.implicitHeight + topPadding + bottomPadding)
        padding: 12
        leftPadding: 20
        rightPadding: 20
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: subtitle

        background: Rectangle {
            color: row.down ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
            border.width: row.visualFocus ? 2 : 0
            border.color: AppTheme.brandBlue
            radius: 8
        }
        contentItem: RowLayout {
            spacing: 18
            Icon {
                name: row.iconName
                size: 24
                color: row.tint === AppTheme.onSurface ? AppTheme.onSurfaceVariant : row.tint
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Label {
                    objectName: "rowTitle"
                    text: row.title
                    font.pixelSize: AppTheme.titleSmall
                    color: row.tint
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
                Label {
                    objectName: "rowSubtitle"
                    textFormat: Text.PlainText
                    visible: row.subtitle !== ""
                    text: row.subtitle
                    font.pixelSize: AppTheme.bodySmall
                    color: AppTheme.onSurfaceVariant
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }
            Item {
                id: trailingSlot
                visible: children.length > 0
                implicitWidth: childrenRect.width
                implicitHeight: childrenRect.height
                Layout.alignment: Qt.AlignVCenter
            }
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
                subtitle: root._localeLabel()
                onClicked: root._pickLanguage()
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
            Separator {}
            SettingsRow {
                objectName: "refreshRow"
                iconName: "refresh"
                title: qsTr("Refresh profile")
                subtitle: qsTr("Fetch the latest servers and subscription")
                onClicked: root._refresh()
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
            Separator {}
            SettingsRow {
                objectName: "logoutRow"
                iconName: "logout"
                title: qsTr("Log out of account")
                tint: AppTheme.warningRed
                onClicked: root._logOut()
            }
            Item { Layout.preferredHeight: 24 }
        }
    }

    // The four choices: follow the system, then the three languages by their own names. The tick marks the
    // chosen one; a tap sets the chosen locale (in memory only) and the whole interface switches at once.
    Dialog {
        id: languageDialog
        objectName: "languageDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 320, 340)
        modal: true
        focus: true
        padding: 8
        topPadding: 8
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle { radius: 24; color: AppTheme.card; border.color: Qt.rgba(1, 1, 1, 0.06) }
        header: Label {
            objectName: "languageDialogTitle"
            text: qsTr("Language")
            color: AppTheme.onSurface
            font.pixelSize: AppTheme.headlineSmall
            font.bold: true
            padding: 24
            bottomPadding: 8
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: ["", "en", "ru", "zh"]
                RowButton {
                    id: option
                    required property string modelData
                    required property int index
                    readonly property bool chosen: Localization.locale === modelData
                    objectName: "languageOption_" + (modelData === "" ? "system" : modelData)
                    Layout.fillWidth: true
                    focus: chosen
                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: chosen
                    Accessible.name: optionLabel.text
                    contentItem: RowLayout {
                        spacing: 16
                        // The tick, or an empty space of its size, so that the labels stay aligned.
                        Item {
                            implicitWidth: 24
                            implicitHeight: 24
                            Icon {
                                objectName: "languageTick"
                                anchors.fill: parent
                                visible: option.chosen
                                name: "check"
                                size: 24
                                color: AppTheme.teal
                            }
                        }
                        Label {
                            id: optionLabel
                            objectName: "languageLabel"
                            text: option.modelData === "" ? Localization.systemLabel : Localization.labelFor(option.modelData)
                            font.pixelSize: AppTheme.titleSmall
                            color: AppTheme.onSurface
                            Layout.fillWidth: true
                        }
                    }
                    onClicked: {
                        Localization.locale = modelData
                        languageDialog.close()
                    }
                }
            }
        }
    }

    // A newer release: "Download" closes the dialog and then hands the link to the system; with an empty
    // link it only closes.
    Dialog {
        id: updateDialog
        objectName: "updateDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 360, 380)
        modal: true
        focus: true
        padding: 24
        topPadding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        property string latest
        property string installed
        property string link

        function present(latest, installed, link) {
            this.latest = latest
            this.installed = installed
            this.link = link
            open()
        }

        background: Rectangle { radius: 24; color: AppTheme.card; border.color: Qt.rgba(1, 1, 1, 0.06) }
        header: Label {
            objectName: "updateTitle"
            textFormat: Text.PlainText
            text: qsTr("Version %1 available").arg(updateDialog.latest)
            color: AppTheme.onSurface
            font.pixelSize: AppTheme.headlineSmall
            font.bold: true
            wrapMode: Text.WordWrap
            padding: 24
            bottomPadding: 0
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        // A link that is not https (plain http only to a loopback address) is not opened, and the dialog says so.
        readonly property bool linkRefused: link !== "" && !SettingsActions.isOpenableLink(link)
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                objectName: "updateText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: qsTr("Installed %1. Download the update?").arg(updateDialog.installed)
                color: AppTheme.onSurface
                font.pixelSize: AppTheme.bodyLarge
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
            Label {
                objectName: "updateLinkRefused"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: updateDialog.linkRefused
                text: qsTr("The download link is not a secure (https) address, so it will not be opened.")
                color: AppTheme.warningRed
                font.pixelSize: AppTheme.bodyMedium
                wrapMode: Text.WordWrap
                Accessible.name: text
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            TextButton {
                objectName: "updateLater"
                text: qsTr("Later")
                font.bold: false
                Material.foreground: AppTheme.onSurfaceVariant
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            TextButton {
                objectName: "updateDownload"
                text: qsTr("Download")
                enabled: !updateDialog.linkRefused
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: SettingsActions.openLink(link)
    }
}
