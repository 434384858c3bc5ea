import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// One entry of the location picker: a card with a large leading text (a flag, or the automatic entry's
// symbol), the name, an optional second line, and at its end the choice mark or the node's delay. The whole
// card reacts to a press. A node whose delay test failed is dimmed, and can still be picked.
RowButton {
    id: tile
    property string leading
    property string title
    property string subtitle
    property bool selected: false
    property bool showDelay: false
    // Milliseconds, -1 for a failed test, undefined while not measured.
    property var delay: undefined

    // What stands at the end of the row: "check", "none", "ring", "failed" or "delay".
    readonly property string trailing: selected ? "check"
                                     : !showDelay ? "none"
                                     : delay === undefined || delay === null ? "ring"
                                     : delay === -1 ? "failed"
                                     : "delay"
    readonly property bool dimmed: showDelay && delay === -1
    readonly property color delayColor: trailing !== "delay" ? "transparent"
                                      : delay < 200 ? "#35C759" : delay < 400 ? "#E6B800" : "#E68A2E"
    // The card's own colour, with brand blue at 12 % over it when selected.
    readonly property color surface: selected ? Qt.tint(AppTheme.card, Qt.rgba(0.18, 0.42, 1.0, 0.12)) : AppTheme.card

    opacity: dimmed ? 0.4 : 1.0
    implicitHeight: Math.max(68, contentItem.implicitHeight + topPadding + bottomPadding)
    padding: 14
    leftPadding: 16
    rightPadding: 16
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.name: title + (subtitle !== "" ? ", " + subtitle : "")
                     + (trailing === "delay" ? ", " + delay + " ms" : trailing === "failed" ? ", —" : "")

    background: Rectangle {
        radius: AppTheme.cardRadius
        color: tile.down ? Qt.lighter(tile.surface, 1.25) : tile.surface
        border.width: tile.visualFocus ? 2 : 0
        border.color: AppTheme.brandBlue
    }

    contentItem: RowLayout {
        spacing: 14
        Label {
            objectName: "choiceLeading"
            textFormat: Text.PlainText
            text: tile.leading
            // The emoji face: the automatic entry's symbol draws in colour like the flags.
            font.family: AppTheme.emojiFont
            font.pixelSize: AppTheme.display
            Layout.preferredWidth: 40
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignVCenter
            Accessible.ignored: true
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Label {
                objectName: "choiceTitle"
                textFormat: Text.PlainText
                text: tile.title
                font.pixelSize: AppTheme.titleSmall
                font.bold: true
                color: AppTheme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            Label {
                objectName: "choiceSubtitle"
                textFormat: Text.PlainText
                visible: tile.subtitle !== ""
                text: tile.subtitle
                font.pixelSize: AppTheme.bodySmall
                color: AppTheme.onSurfaceVariant
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.ignored: true
            }
        }
        Item {
            objectName: "choiceTrailing"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: tile.trailing === "none" ? 0 : Math.max(26, delayLabel.visible ? delayLabel.implicitWidth : 0)
            implicitHeight: 26

            Icon {
                objectName: "choiceCheck"
                anchors.centerIn: parent
                visible: tile.trailing === "check"
                name: "checkCircle"
                size: 24
                color: AppTheme.teal
                knockout: tile.surface
            }
            BusyRing {
                objectName: "choiceProgress"
                anchors.centerIn: parent
                visible: tile.trailing === "ring"
                running: visible
                width: 20
                height: 20
            }
            Label {
                id: delayLabel
                objectName: "choiceDelay"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: tile.trailing === "delay" || tile.trailing === "failed"
                text: tile.trailing === "delay" ? tile.delay + " ms" : "—"
                color: tile.trailing === "delay" ? tile.delayColor : AppTheme.onSurfaceVariant
                font.pixelSize: AppTheme.bodySmall
                font.bold: tile.trailing === "delay"
                Accessible.ignored: true
            }
        }
    }
}
