import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A newer release is out: "Download" closes the dialog and then hands the link to the system; with an empty
// link it only closes. `present()` fills it in and opens it.
AppDialog {
    id: updateDialog
    objectName: "updateDialog"
    width: Math.min(parent ? parent.width - 48 : 360, 380)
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

    header: Heading {
        objectName: "updateTitle"
        textFormat: Text.PlainText
        text: qsTr("Version %1 available").arg(updateDialog.latest)
        wrapMode: Text.WordWrap
        padding: 24
        bottomPadding: 0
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
