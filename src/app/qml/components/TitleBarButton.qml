import QtQuick
import App
import QtQuick.Controls

// An icon in a screen's title bar that acts as a button (back, refresh, settings). It has no text, so each
// use gives it an Accessible.name; a screen reader presses it as a pointer does (see AppButton).
ToolButton {
    id: control
    property string iconName
    property real iconSize: 24
    property alias iconStrokeWidth: glyph.strokeWidth

    Accessible.onPressAction: clicked()
    focusPolicy: Qt.StrongFocus
    contentItem: Item {
        implicitWidth: control.iconSize
        implicitHeight: control.iconSize
        Icon {
            id: glyph
            anchors.centerIn: parent
            name: control.iconName
            size: control.iconSize
            color: AppTheme.titleBarText
        }
    }
}
