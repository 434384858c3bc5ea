import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Sign-in with the code the bot hands out: typed, pasted, or picked up from the clipboard when the screen
// opens and whenever the client becomes active again. Where Telegram cannot be reached, the free-hour card
// brings up a tunnel without an account first. The screen follows the sign-in state: once signed in (by this
// screen, an activation link or anything else) it gives way to the home screen.
Page {
    id: root
    objectName: "LoginScreen"
    background: Rectangle { color: AppTheme.background }

    // The last code this screen took from the clipboard by itself; the same one is never taken twice.
    property string lastAutoCode: ""
    property bool leaving: false

    readonly property int stage: Vpn.stage
    readonly property bool tunnelBusy: stage === VpnStage.VpnStage.connecting || stage === VpnStage.VpnStage.reconnecting
    // A status error shows in `error`, and also in `disconnected`, which is how the end of the free hour
    // arrives: without it the user would not learn why the tunnel went down.
    readonly property bool showsTunnelError: (stage === VpnStage.VpnStage.error || stage === VpnStage.VpnStage.disconnected)
                                             && Vpn.hasError

    readonly property string freeHourLabel: stage === VpnStage.VpnStage.connected ? qsTr("Open Telegram / bot")
                                          : tunnelBusy ? qsTr("Connecting…")
                                          : qsTr("Connect free (1 hour)")

    // A sign-in screen that the navigation has begun to take away routes nowhere any more.
    StackView.onDeactivating: leaving = true
    StackView.onDeactivated: leaving = true
    StackView.onRemoved: leaving = true

    function goHome() {
        if (leaving || !ApplicationWindow.window)
            return
        leaving = true
        ApplicationWindow.window.goTo("HomeScreen")
    }

    function submit() {
        root.forceActiveFocus()
        Auth.requestLogin(codeField.text)
    }

    function tryClipboard() {
        const code = ClipboardCode.codeInClipboard()
        if (code === "" || code === lastAutoCode || code === codeField.text || Auth.loading)
            return
        codeField.text = code
        lastAutoCode = code
        if (!leaving && ApplicationWindow.window)
            submit()
    }

    function startFreeHour() {
        if (stage === VpnStage.VpnStage.connected) {
            BotLink.open(false)
        } else if (!tunnelBusy) {
            Vpn.requestConnectOnboard()
        }
    }

    Component.onCompleted: {
        if (Auth.phase === AuthPhase.AuthPhase.loggedIn)
            Qt.callLater(goHome)
        else
            Qt.callLater(tryClipboard)
    }

    Connections {
        target: Auth
        function onStateChanged() {
            if (Auth.phase === AuthPhase.AuthPhase.loggedIn)
                root.goHome()
        }
    }
    Connections {
        target: ClipboardCode
        function onApplicationActivated() { root.tryClipboard() }
    }

    // The code, its error and the sign-in button stay at the bottom, in view at every window size; the
    // rest scrolls above them.
    footer: Item {
        objectName: "signInBar"
        implicitHeight: signInColumn.implicitHeight + 28
        ColumnLayout {
            id: signInColumn
            x: 20
            y: 12
            width: parent.width - 40
            spacing: 12

            TextField {
                id: codeField
                objectName: "codeField"
                Layout.fillWidth: true
                implicitHeight: 60
                maximumLength: 32
                horizontalAlignment: TextInput.AlignHCenter
                font.pixelSize: AppTheme.headlineMedium
                font.bold: true
                font.letterSpacing: 6
                placeholderText: qsTr("CODE FROM BOT")
                placeholderTextColor: AppTheme.outline
                color: AppTheme.onSurface
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
                selectByMouse: true
                Accessible.name: qsTr("CODE FROM BOT")
                background: Rectangle {
                    radius: AppTheme.fieldRadius
                    color: codeField.activeFocus ? Qt.lighter(AppTheme.fieldFill, 1.25) : AppTheme.fieldFill
                }
                onAccepted: root.submit()
            }
            ErrorText {
                objectName: "signInError"
                visible: Auth.hasError
                text: visible ? Format.outcomeText(Auth.error, Localization.language) : ""
                font.pixelSize: AppTheme.bodySmall
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            FilledButton {
                id: signInButton
                objectName: "signInButton"
                Layout.fillWidth: true
                text: qsTr("Sign in")
                busy: Auth.loading
                busyReplacesText: true
                enabled: !Auth.loading
                onClicked: root.submit()
            }
        }
    }

    FocusScroll { flickable: flick }
    Flickable {
        id: flick
        objectName: "loginScroll"
        // Scrolled content ends at the sign-in bar instead of running under it.
        clip: true
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 44
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 20
            y: 28
            width: flick.width - 40
            spacing: 16

            KiteLogo {
                size: 84
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 6
            }
            Heading {
                text: qsTr("Sign in to VaraZOZ")
                font.pixelSize: AppTheme.headlineLarge
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }

            // The free hour: tinted with the accent colour.
            Card {
                objectName: "freeHourCard"
                Layout.fillWidth: true
                color: Qt.rgba(AppTheme.teal.r, AppTheme.teal.g, AppTheme.teal.b, 0.10)
                border.color: Qt.rgba(AppTheme.teal.r, AppTheme.teal.g, AppTheme.teal.b, 0.35)
                border.width: 1
                title: qsTr("Telegram not opening?")
                text: qsTr("Connect free for 1 hour — open the bot and buy a subscription.")

                FilledButton {
                    id: freeHourButton
                    objectName: "freeHourButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    fill: AppTheme.teal
                    text: root.freeHourLabel
                    iconName: root.stage === VpnStage.VpnStage.connected ? "openElsewhere" : "lockOpen"
                    busy: root.tunnelBusy
                    enabled: !root.tunnelBusy
                    onClicked: root.startFreeHour()
                }
                ErrorText {
                    objectName: "freeHourError"
                    visible: root.showsTunnelError
                    text: visible ? Format.outcomeText(Vpn.error, Localization.language) : ""
                    font.pixelSize: AppTheme.bodySmall
                    Layout.fillWidth: true
                }
            }

            // How to get a code.
            Card {
                Layout.fillWidth: true
                title: qsTr("How to get a code:")
                text: qsTr("1. Open the bot @VaraZOZ_bot\n2. Send the /app command\n3. Copy the code and paste it below")
                textLineHeight: 1.3

                OutlinedButton {
                    objectName: "botButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: qsTr("Open @VaraZOZ_bot")
                    iconName: "openElsewhere"
                    onClicked: BotLink.open(true)
                }
            }
        }
    }
}
