import QtQuick
import App
import QtQuick.Controls
import QtQuick.Layouts

// A row of the settings screen: a leading icon, the title, an optional subtitle, and an optional control at
// its end (the row's children). Screen readers get the title as the name and the subtitle as the description.
RowButton {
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
