import QtQuick
import App
import QtQuick.Controls

// The window's transient messages, at the bottom, above every screen: one at a time, in the order they were
// posted (the queue is Messages). It fades in and out; nothing moves while no message is shown.
Rectangle {
    id: bar
    objectName: "messageBar"

    readonly property string text: Messages.current
    // Keeps the last text during the fade-out.
    property string shownText: ""
    onTextChanged: if (text !== "") shownText = text

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    anchors.margins: 16
    implicitHeight: Math.max(48, label.implicitHeight + 28)
    radius: 8
    color: AppTheme.onSurface
    opacity: Messages.showing ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownText

    Label {
        id: label
        objectName: "messageText"
        textFormat: Text.PlainText
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        text: bar.shownText
        color: AppTheme.background
        font.pixelSize: AppTheme.bodyMedium
        wrapMode: Text.WordWrap
        Accessible.ignored: true
    }

    // A click on the message dismisses it; the next one follows.
    TapHandler { onTapped: Messages.dismiss() }
}
