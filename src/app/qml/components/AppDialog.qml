import QtQuick
import App
import QtQuick.Controls

// A dialog of the client: centred over the window, modal, on a rounded card, with the screen behind it
// veiled darker. The Material style's own veil is a 60 % near-white in the dark theme, which greys the screen
// out instead of setting the dialog off; the theme's veil darkens it and keeps its white texts readable.
Dialog {
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Takes the keyboard focus when it opens, so that Escape reaches it.
    focus: true

    background: Rectangle {
        radius: 24
        color: AppTheme.card
        border.color: Qt.rgba(1, 1, 1, 0.06)
    }
    Overlay.modal: Rectangle {
        objectName: "modalVeil"
        color: AppTheme.modalVeil
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }
}
