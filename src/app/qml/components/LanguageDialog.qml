import QtQuick
import App
import QtQuick.Controls
import QtQuick.Layouts

// The choice of the interface language: follow the system, then the three languages by their own names. The
// tick marks the chosen one; a tap sets the chosen locale (in memory only) and the whole interface switches at
// once.
AppDialog {
    id: languageDialog
    objectName: "languageDialog"
    width: Math.min(parent ? parent.width - 48 : 320, 340)
    padding: 8
    topPadding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    header: Heading {
        objectName: "languageDialogTitle"
        text: qsTr("Language")
        padding: 24
        bottomPadding: 8
    }
    contentItem: ColumnLayout {
        spacing: 0
        Repeater {
            model: ["", "en", "ru", "zh"]
            RowButton {
                id: option
                required property string modelData
                required property int index
                readonly property bool chosen: Localization.locale === modelData
                objectName: "languageOption_" + (modelData === "" ? "system" : modelData)
                Layout.fillWidth: true
                focus: chosen
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: chosen
                Accessible.name: optionLabel.text
                contentItem: RowLayout {
                    spacing: 16
                    // The tick, or an empty space of its size, so that the labels stay aligned.
                    Item {
                        implicitWidth: 24
                        implicitHeight: 24
                        Icon {
                            objectName: "languageTick"
                            anchors.fill: parent
                            visible: option.chosen
                            name: "check"
                            size: 24
                            color: AppTheme.teal
                        }
                    }
                    Label {
                        id: optionLabel
                        objectName: "languageLabel"
                        text: option.modelData === "" ? Localization.systemLabel : Localization.labelFor(option.modelData)
                        font.pixelSize: AppTheme.titleSmall
                        color: AppTheme.onSurface
                        Layout.fillWidth: true
                    }
                }
                onClicked: {
                    Localization.locale = modelData
                    languageDialog.close()
                }
            }
        }
    }
}
