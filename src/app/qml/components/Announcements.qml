import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material

// The service's announcements over the screen that holds this view, once each: after the screen's first frame
// and whenever the client becomes active again. Title and text come from the backend as they are; "OK" and
// the default title are the same in every language. The dialog can also be dismissed by a click outside it.
AnnouncementWatcher {
    id: watcher
    objectName: "announcementWatcher"
    onAnnouncementReady: (title, body) => dialog.present(title, body)

    AppDialog {
        id: dialog
        objectName: "announcementDialog"
        width: Math.min(parent ? parent.width - 48 : 360, 400)
        padding: 24
        topPadding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        property string titleText
        property string bodyText

        function present(title, body) {
            titleText = title
            bodyText = body
            open()
        }
        onClosed: watcher.dialogClosed()

        header: Heading {
            objectName: "announcementTitle"
            textFormat: Text.PlainText
            text: dialog.titleText
            wrapMode: Text.WordWrap
            padding: 24
            bottomPadding: 0
        }
        // Long texts scroll inside the dialog.
        contentItem: ScrollView {
            id: bodyScroll
            objectName: "announcementScroll"
            implicitHeight: Math.min(bodyLabel.implicitHeight,
                                     (dialog.parent ? dialog.parent.height : 640) * 0.55)
            contentWidth: availableWidth
            clip: true
            Label {
                id: bodyLabel
                objectName: "announcementBody"
                textFormat: Text.PlainText
                width: bodyScroll.availableWidth
                text: dialog.bodyText
                color: AppTheme.onSurface
                font.pixelSize: AppTheme.bodyLarge
                lineHeight: 1.2
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            TextButton {
                objectName: "announcementOk"
                // The same in every language.
                text: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
