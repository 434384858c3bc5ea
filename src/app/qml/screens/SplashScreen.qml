import QtQuick
import App
import QtQuick.Controls

// The first screen: the logo, the product name and a small progress ring while the client decides, once,
// where the user belongs (introduction, sign-in or home). Nothing on it is localized.
Page {
    id: root
    objectName: "SplashScreen"
    // Set once the navigation begins to take this screen away: from then on no answer routes from it.
    property bool leaving: false
    StackView.onDeactivating: leaving = true
    StackView.onDeactivated: leaving = true // replaced without a transition
    StackView.onRemoved: leaving = true
    background: Rectangle { color: AppTheme.background }

    // The decision reads the secure store: it starts once the splash is on screen, so that the first frame
    // does not wait for the keyring; at once in a client that starts hidden in the tray.
    Component.onCompleted: Frames.afterNextFrameOrHiddenStart(root, () => route.start())
    StartupRouteTask {
        id: route
        active: !root.leaving
        onRouted: destination => root.ApplicationWindow.window.goTo(destination)
    }

    // A plain column: the splash is all the first frame draws, and the layouts module is not loaded for it.
    Column {
        anchors.centerIn: parent
        spacing: 16

        KiteLogo {
            size: 96
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            text: "VaraZOZ"
            font.bold: true
            font.pixelSize: AppTheme.display
            color: AppTheme.brandBlue
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.name: text
        }
        BusyRing {
            running: root.visible
            implicitWidth: 28
            implicitHeight: 28
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.name: "VaraZOZ"
        }
    }
}
