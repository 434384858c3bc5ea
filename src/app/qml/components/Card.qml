import QtQuick
import App
import QtQuick.Controls
import QtQuick.Layouts

// A card of the sign-in screen: a rounded surface with a bold title, a text under it in the softer tone, and
// below them what the card offers (its children: a button, an error line). Both texts are read by screen
// readers as they are shown.
Rectangle {
    id: card
    property alias title: titleLabel.text
    property alias text: textLabel.text
    property alias textLineHeight: textLabel.lineHeight
    default property alias content: column.data

    implicitHeight: column.implicitHeight + 32
    radius: AppTheme.cardRadius
    color: AppTheme.card

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8
        Label {
            id: titleLabel
            font.pixelSize: AppTheme.titleMedium
            font.bold: true
            color: AppTheme.onSurface
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.name: text
        }
        Label {
            id: textLabel
            font.pixelSize: AppTheme.bodyMedium
            color: AppTheme.onSurfaceVariant
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.name: text
        }
    }
}
