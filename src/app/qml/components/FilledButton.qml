import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// A prominent filled button: rounded (radius 16), an optional icon or a progress ring while `busy`, then the
// label. Label, icon and ring are white, or the theme's dark text on a fill too light for white to read at
// 3:1 (the teal). A label too long for the button is set smaller (down to 12 px) before it is cut.
AppButton {
    id: control
    property string iconName
    property bool busy: false
    property color fill: AppTheme.brandBlue
    // While busy, show only the ring (the label stays the accessible name).
    property bool busyReplacesText: false
    readonly property color contentColor: contrast("white", fill) >= 3 ? "white" : AppTheme.background

    function luminance(c) {
        const channel = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b)
    }
    function contrast(a, b) {
        const la = luminance(Qt.color(a))
        const lb = luminance(Qt.color(b))
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    implicitHeight: 52
    font.pixelSize: AppTheme.bodyLarge
    font.bold: true

    background: Rectangle {
        radius: AppTheme.buttonRadius
        color: !control.enabled ? Qt.rgba(control.fill.r, control.fill.g, control.fill.b, 0.45)
             : control.down ? Qt.darker(control.fill, 1.15) : control.fill
        border.width: control.visualFocus ? 2 : 0
        border.color: "white"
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
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                color: control.contentColor
            }
            Icon {
                visible: !control.busy && control.iconName !== ""
                name: control.iconName
                size: 20
                color: control.contentColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                visible: !(control.busy && control.busyReplacesText)
                text: control.text
                font: control.font
                color: control.contentColor
                anchors.verticalCenter: parent.verticalCenter
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: AppTheme.minimumText
                elide: Text.ElideRight
                width: Math.min(implicitWidth, control.availableWidth - (control.busy || control.iconName !== "" ? 32 : 0))
            }
        }
    }
}
