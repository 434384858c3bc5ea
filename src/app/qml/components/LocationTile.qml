import QtQuick
import App
import QtQuick.Controls
import QtQuick.Layouts

// The location row: a globe, "Location" over the current choice, a chevron. The choice reads as the chosen
// location, or "Auto (best node)", followed while connected by the node the automatic group uses.
RowButton {
    id: root
    objectName: "locationTile"
    property int stage: VpnStage.VpnStage.disconnected
    property var chosen: null
    property var autoNode: null

    readonly property string autoText: qsTr("Auto (best node)")
    readonly property string subtitle: chosen ? chosen.flag + " " + Format.countryLabel(chosen.country)
                                     : stage === VpnStage.VpnStage.connected && autoNode
                                       ? autoText + " · " + autoNode.flag + " " + Format.countryLabel(autoNode.country)
                                     : autoText

    implicitHeight: Math.max(76, contentItem.implicitHeight + topPadding + bottomPadding)
    padding: 16
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Location") + ": " + subtitle

    background: Rectangle {
        radius: AppTheme.cardRadius
        color: root.down ? Qt.lighter(AppTheme.card, 1.3) : AppTheme.card
        border.width: root.visualFocus ? 2 : 0
        border.color: AppTheme.brandBlue
    }
    contentItem: RowLayout {
        spacing: 14
        Icon {
            name: "globe"
            size: 26
            color: AppTheme.brandBlue
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Label {
                text: qsTr("Location")
                font.pixelSize: AppTheme.bodySmall
                color: AppTheme.onSurfaceVariant
                Layout.fillWidth: true
            }
            Label {
                objectName: "locationSubtitle"
                textFormat: Text.PlainText
                text: root.subtitle
                font.pixelSize: AppTheme.titleSmall
                font.bold: true
                color: AppTheme.onSurface
                // A long choice (the automatic one with its node, a long country) takes a second line rather
                // than losing the country.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Icon {
            name: "chevronRight"
            size: 22
            color: AppTheme.onSurfaceVariant
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
