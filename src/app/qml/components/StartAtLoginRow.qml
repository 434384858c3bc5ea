import QtQuick
import App
import QtQuick.Controls

// The settings row that starts the client at login, hidden in the tray. Its switch shows the system's entry
// as it is, read again whenever the row is made and whenever the window becomes active, so an entry removed
// by hand reads as off; a press creates or removes the entry.
SettingsRow {
    id: row
    objectName: "startAtLoginRow"
    iconName: "power"
    title: qsTr("Start at login")
    subtitle: qsTr("Opens in the tray, without a window")
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: StartAtLogin.enabled
    Accessible.onToggleAction: flip()
    onClicked: flip()

    function flip() {
        if (!StartAtLogin.setEnabled(!StartAtLogin.enabled))
            Messages.show(qsTr("Couldn't change the start at login"))
    }

    Component.onCompleted: StartAtLogin.refresh()
    Connections {
        target: row.Window.window
        function onActiveChanged() {
            if (row.Window.window.active)
                StartAtLogin.refresh()
        }
    }

    Switch {
        objectName: "startAtLoginSwitch"
        // Shows the entry; a press asks for the change, which shows once it is made.
        checkable: false
        checked: StartAtLogin.enabled
        focusPolicy: Qt.NoFocus
        padding: 0
        Accessible.ignored: true
        onClicked: row.flip()
    }
}
