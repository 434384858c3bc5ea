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
    // Button texts as written: the style's buttons would otherwise upper-case them.
    font.capitalization: Font.MixedCase

    property alias stack: stack

    // Navigation lives here; screens call these through `ApplicationWindow.window`.
    function screenUrl(name) {
        return Qt.resolvedUrl("screens/" + name + ".qml")
    }
    // Replaces every screen on the stack by `name`: the way back never leads to the screens it replaced
    // (splash -> introduction, sign-in or home; introduction -> sign-in; sign-in -> home; logout -> sign-in).
    function goTo(name) {
        stack.replace(null, screenUrl(name))
    }
    // Opens `name` on top of the current screen; going back returns to it.
    function openScreen(name) {
        stack.push(screenUrl(name))
    }
    function back() {
        if (stack.depth > 1)
            stack.pop()
    }

    // For the screenshot tool: replaces the whole stack by the named screen of this module.
    function showScreenForReview(name) {
        stack.replace(null, screenUrl(name), {}, StackView.Immediate)
    }

    StackView {
        id: stack
        objectName: "navigation"
        anchors.fill: parent
        // A component, so that the stack destroys the splash once it has been replaced.
        initialItem: Component { SplashScreen {} }
    }

    // Transient messages, shown one after the other at the bottom of the window; they outlive the screen
    // that posted them.
    MessageBar {}
}
