import QtQuick
import App
import QtQuick.Controls

// The switch for the tray's notifications (the tunnel is up, broke, could not be repaired, the free hour ends):
// on by default, stored with the other settings. Like the auto-connect row, the row, its switch, the space bar
// and a screen reader's press all toggle it, and the switch shows the stored value.
SettingsRow {
    id: row
    objectName: "notificationsRow"
    iconName: "bell"
    title: qsTr("Notifications")
    subtitle: qsTr("Tell me when the connection comes up or breaks, and when the free hour ends")
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: Settings.notifications
    onClicked: Settings.requestNotifications(!Settings.notifications)

    Switch {
        objectName: "notificationsSwitch"
        Accessible.onPressAction: clicked()
        Accessible.onToggleAction: clicked()
        // Shows the stored value; a press asks for the change, which shows once it is stored.
        checkable: false
        checked: Settings.notifications
        focusPolicy: Qt.NoFocus
        padding: 0
        Accessible.ignored: true
        onClicked: Settings.requestNotifications(!Settings.notifications)
    }
}
