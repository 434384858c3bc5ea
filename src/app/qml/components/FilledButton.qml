import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// A prominent filled button: rounded (radius 16), white label, an optional icon or a progress ring while
// `busy`.
Button {
    id: control
    // A screen reader's "press" only signals pressAction in Qt 6.4; it must click like a pointer does.
    Accessible.onPressAction: clicked()
    property string iconName
    property bool busy: false
    property color fill: AppTheme.brandBlue
    // While busy, show only the ring (the label stays the accessible name).
    property bool busyReplacesText: false

    implicitHeight: 52
    font.pixelSize: 15
    font.bold: true
    Accessible.name: text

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
                color: "white"
            }
            Icon {
                visible: !control.busy && control.iconName !== ""
                name: control.iconName
                size: 20
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                visible: !(control.busy && control.busyReplacesText)
                text: control.text
                font: control.font
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                width: Math.min(implicitWidth, control.availableWidth - (control.busy || control.iconName !== "" ? 32 : 0))
            }
        }
    }
}
