import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// A button with an outline and no fill, with an icon (or a small progress ring while `busy`) before its
// label. A label too long for the button is set smaller (down to 12 px) before it is cut.
AppButton {
    id: control
    property string iconName
    property bool busy: false
    property color tint: AppTheme.brandBlue

    flat: true
    implicitHeight: 48
    font.pixelSize: AppTheme.bodyLarge
    font.bold: true

    background: Rectangle {
        radius: AppTheme.buttonRadius
        color: control.down ? Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.16) : "transparent"
        border.width: control.visualFocus ? 2 : 1
        border.color: control.enabled ? control.tint : AppTheme.outline
        opacity: control.enabled ? 1 : 0.6
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 10
            BusyRing {
                visible: control.busy
                running: control.busy
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
                color: control.tint
            }
            Icon {
                visible: !control.busy && control.iconName !== ""
                name: control.iconName
                size: 20
                color: control.enabled ? control.tint : AppTheme.outline
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: control.text
                font: control.font
                color: control.enabled ? control.tint : AppTheme.outline
                anchors.verticalCenter: parent.verticalCenter
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: AppTheme.minimumText
                elide: Text.ElideRight
                width: Math.min(implicitWidth, control.availableWidth - (control.busy || control.iconName !== "" ? 30 : 0))
            }
        }
    }
}
