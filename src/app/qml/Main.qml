import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// The root view. The window is prepared (size, minimum size, centring) by main before it is shown. Around
// the navigation stack sit the views that live for the whole run (activation links, the tray); they are
// created once and never recreated by navigation.
ApplicationWindow {
    id: window
    objectName: "VaraZozApp"
    title: "VaraZOZ"
    visible: false

    Material.theme: AppTheme.dark ? Material.Dark : Material.Light
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.secondary
    Material.background: AppTheme.background
    color: AppTheme.background

    property alias stack: stack

    // For the screenshot tool: replaces the whole stack by the named screen of this module.
    function showScreenForReview(name) {
        stack.replace(null, Qt.createComponent("qrc:/App/qml/screens/" + name + ".qml"), {}, StackView.Immediate)
    }

    StackView {
        id: stack
        objectName: "navigation"
        anchors.fill: parent
        initialItem: SplashScreen {}
    }
}
