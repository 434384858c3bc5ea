import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// "Check connection": asks the backend for the exit address through the tunnel, times the request, and
// shows whether the address is one of the service's nodes. Disabled with a ring while the check runs; a
// control that leaves the screen before the answer shows nothing.
OutlinedButton {
    id: root
    objectName: "checkConnectionButton"

    text: qsTr("Check connection")
    iconName: "shieldCheck"
    busy: check.running
    enabled: !check.running
    tint: AppTheme.teal

    onClicked: {
        if (!check.running)
            check.start()
    }

    ConnectionCheckTask {
        id: check
        objectName: "connectionCheckTask"
        onFinished: (verdict, exitIp, pingMs) => verdictDialog.show(verdict, exitIp, pingMs)
    }

    AppDialog {
        id: verdictDialog
        objectName: "verdictDialog"
        width: Math.min(parent ? parent.width - 48 : 360, 380)
        closePolicy: Popup.CloseOnEscape
        padding: 24
        topPadding: 20

        property int verdict: ConnectionCheck.NoResponse
        property string titleText
        property string bodyText
        readonly property color titleColor: verdict === ConnectionCheck.Protected ? AppTheme.teal : AppTheme.warningRed

        function show(verdict, exitIp, pingMs) {
            this.verdict = verdict
            if (verdict === ConnectionCheck.Protected) {
                titleText = qsTr("✅ Protected")
                bodyText = qsTr("Traffic goes through the VPN.\nExit IP (node): %1\nPing: %2 ms").arg(exitIp).arg(pingMs)
            } else if (verdict === ConnectionCheck.Outside) {
                titleText = qsTr("⚠️ Traffic outside VPN")
                bodyText = qsTr("External IP: %1\nThis is not a VaraZOZ node — your connection is not protected. Turn off other VPNs and reconnect.").arg(exitIp)
            } else {
                titleText = qsTr("⚠️ No response")
                bodyText = qsTr("The server is unreachable through the tunnel. Traffic may not be going through the VPN — reconnect.")
            }
            open()
        }

        header: Heading {
            objectName: "verdictTitle"
            text: verdictDialog.titleText
            color: verdictDialog.titleColor
            wrapMode: Text.WordWrap
            padding: 24
            bottomPadding: 0
        }
        contentItem: Label {
            objectName: "verdictBody"
            textFormat: Text.PlainText
            text: verdictDialog.bodyText
            color: AppTheme.onSurface
            font.pixelSize: AppTheme.bodyLarge
            lineHeight: 1.25
            wrapMode: Text.WordWrap
            Accessible.name: text
            // Holds the dialog's keyboard focus: Enter closes it like "OK" (Escape is the dialog's own).
            focus: true
            Keys.onReturnPressed: verdictDialog.accept()
            Keys.onEnterPressed: verdictDialog.accept()
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            TextButton {
                objectName: "verdictOk"
                // The same in every language.
                text: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
