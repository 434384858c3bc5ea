import QtQuick
import App
import QtQuick.Controls

// A heading: a screen's or a dialog's title, or the title of the sign-in screen. Bold, in the title-bar size
// unless told otherwise, and announced by screen readers as a heading named by its text.
Label {
    font.pixelSize: AppTheme.headlineSmall
    font.bold: true
    color: AppTheme.onSurface
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
