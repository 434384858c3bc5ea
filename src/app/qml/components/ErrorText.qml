import QtQuick
import App
import QtQuick.Controls

// An error under a control, in warning red. The text is shown as plain text (it comes from the services, the
// core or the backend) and is announced to a screen reader whenever it appears or changes.
Label {
    id: root
    color: AppTheme.warningRed
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    function announce() {
        if (visible && text !== "")
            ScreenReader.announce(root)
    }
    onTextChanged: Qt.callLater(announce)
    onVisibleChanged: Qt.callLater(announce)
}
