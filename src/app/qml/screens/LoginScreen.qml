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
    property string _lastAutoCode: ""
    property bool _leaving: false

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
    StackView.onDeactivating: _leaving = true
    StackView.onDeactivated: _leaving = true
    StackView.onRemoved: _leaving = true

    function _goHome() {
        if (_leaving || !ApplicationWindow.window)
            return
        _leaving = true
        ApplicationWindow.window.goTo("HomeScreen")
    }

    function _submit() {
        root.forceActiveFocus()
        Auth.requestLogin(codeField.text)
    }

    function _tryClipboard() {
        const code = ClipboardCode.codeInClipboard()
        if (code === "" || code === _lastAutoCode || code === codeField.text || Auth.loading)
            return
        codeField.text = code
        _lastAutoCode = code
        if (!_leaving && ApplicationWindow.window)
            _submit()
    }

    function _freeHour() {
        if (stage === VpnStage.VpnStage.connected) {
            BotLink.open(false)
        } else if (!tunnelBusy) {
            Vpn.requestConnectOnboard()
        }
    }

    Component.onCompleted: {
        if (Auth.phase === AuthPhase.AuthPhase.loggedIn)
            Qt.callLater(_goHome)
        else
            Qt.callLater(_tryClipboard)
    }

    Connections {
        target: Auth
        function onStateChanged() {
            if (Auth.phase === AuthPhase.AuthPhase.loggedIn)
                root._goHome()
        }
    }
    Connections {
        target: ClipboardCode
        function onApplicationActivated() { root._tryClipboard() }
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
                font.pixelSize: 24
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
                onAccepted: root._submit()
            }
            ErrorText {
                objectName: "signInError"
                visible: Auth.hasError
                text: visible ? Format.outcomeText(Auth.error, Localization.language) : ""
                font.pixelSize: 13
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
                onClicked: root._submit()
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
            Label {
                text: qsTr("Sign in to VaraZOZ")
                font.pixelSize: 26
                font.bold: true
                color: AppTheme.onSurface
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            // The free hour: tinted with the accent colour.
            Rectangle {
                objectName: "freeHourCard"
                Layout.fillWidth: true
                implicitHeight: freeHour.implicitHeight + 32
                radius: AppTheme.cardRadius
                color: Qt.rgba(AppTheme.teal.r, AppTheme.teal.g, AppTheme.teal.b, 0.10)
                border.color: Qt.rgba(AppTheme.teal.r, AppTheme.teal.g, AppTheme.teal.b, 0.35)
                border.width: 1

                ColumnLayout {
                    id: freeHour
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    Label {
                        text: qsTr("Telegram not opening?")
                        font.pixelSize: 17
                        font.bold: true
                        color: AppTheme.onSurface
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.name: text
                    }
                    Label {
                        text: qsTr("Connect free for 1 hour — open the bot and buy a subscription.")
                        font.pixelSize: 14
                        color: AppTheme.onSurfaceVariant
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.name: text
                    }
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
                        onClicked: root._freeHour()
                    }
                    ErrorText {
                        objectName: "freeHourError"
                        visible: root.showsTunnelError
                        text: visible ? Format.outcomeText(Vpn.error, Localization.language) : ""
                        font.pixelSize: 13
                        Layout.fillWidth: true
                    }
                }
            }

            // How to get a code.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: howTo.implicitHeight + 32
                radius: AppTheme.cardRadius
                color: AppTheme.card

                ColumnLayout {
                    id: howTo
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    Label {
                        text: qsTr("How to get a code:")
                        font.pixelSize: 17
                        font.bold: true
                        color: AppTheme.onSurface
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.name: text
                    }
                    Label {
                        text: qsTr("1. Open the bot @VaraZOZ_bot\n2. Send the /app command\n3. Copy the code and paste it below")
                        font.pixelSize: 14
                        lineHeight: 1.3
                        color: AppTheme.onSurfaceVariant
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.name: text
                    }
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
}
