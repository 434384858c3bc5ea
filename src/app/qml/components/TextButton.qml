import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// A button of text alone, in bold brand blue: a dialog's actions, "Renew" on the subscription card.
AppButton {
    flat: true
    font.bold: true
    Material.foreground: AppTheme.brandBlue
}
