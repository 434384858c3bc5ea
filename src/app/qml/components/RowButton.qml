import QtQuick
import QtQuick.Controls

// A row that reacts to a press as a whole (a location, a settings entry, a language): reachable with Tab,
// and pressed by a screen reader as by a pointer (see AppButton).
ItemDelegate {
    Accessible.onPressAction: clicked()
    focusPolicy: Qt.StrongFocus
}
