import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The subscription card of the home screen, in one of three forms: loading (before any result), failed
// (with the failure's text), or loaded (expired or active, with the end date and the days left). While a
// refresh runs, the form of the earlier outcome stays.
Rectangle {
    id: root
    objectName: "subscriptionBanner"

    // "loading", "failed" or "loaded".
    property string form: "loading"
    property string failure: ""
    // The loaded Subscription (active, hasExpiry, expiresAt, plan, isExpired, daysLeft).
    property var subscription: null
    signal renew()

    // Expiry and the days left are judged against the current time whenever the card is drawn. `now` moves
    // on by a one-shot timer at the next moment either would change, so an end that passes while the
    // screen is open shows without waiting for another redraw. With the window hidden or minimized the timer
    // rests; `now` moves on when it is back.
    property date now: new Date()
    readonly property bool onScreen: Window.window !== null && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized
    readonly property bool loaded: form === "loaded" && !!subscription
    readonly property bool expired: { now; return loaded && (!subscription.active || subscription.isExpired) }
    readonly property string dateText: loaded && subscription.hasExpiry
                                       ? Format.shortDate(subscription.expiresAt, Localization.language) : ""
    readonly property string title: form === "failed" ? qsTr("Could not load subscription")
                                  : !loaded ? qsTr("Checking subscription…")
                                  : expired ? qsTr("Subscription expired")
                                  : subscription.plan !== "" ? subscription.plan
                                  : qsTr("Subscription active")
    readonly property string subtitle: {
        now
        if (form === "failed")
            return failure
        if (!loaded || !subscription.hasExpiry)
            return ""
        if (expired)
            return qsTr("Renew access in the bot")
        return qsTr("Valid until %1").arg(dateText) + " · " + qsTr("%1 days left").arg(subscription.daysLeft)
    }

    Timer {
        id: tick
        repeat: false
        onTriggered: root.now = new Date()
    }
    function schedule() {
        tick.stop()
        const sub = form === "loaded" ? subscription : null
        if (!onScreen || !sub || !sub.hasExpiry || !sub.active || sub.isExpired)
            return
        const day = 86400000
        const left = sub.expiresAt.getTime() - Date.now()
        if (left <= 0)
            return
        // The next whole-day boundary of the remaining time, or the end itself.
        tick.interval = Math.min(day, (left % day) + 1)
        tick.start()
    }
    onNowChanged: schedule()
    // A new value is judged at once (`now` does not change within the same millisecond, so schedule too).
    onSubscriptionChanged: { now = new Date(); schedule() }
    onFormChanged: { now = new Date(); schedule() }
    onOnScreenChanged: { now = new Date(); schedule() }

    implicitHeight: Math.max(76, row.implicitHeight + 28)
    radius: AppTheme.cardRadius
    color: AppTheme.card
    // A Tab stop of its own, so that a screen reader reads the subscription's state on the way.
    activeFocusOnTab: true
    border.width: activeFocus ? 2 : 0
    border.color: AppTheme.brandBlue
    Accessible.role: Accessible.StaticText
    Accessible.focusable: true
    Accessible.name: subtitle !== "" ? title + ". " + subtitle : title

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 10
        spacing: 14

        Item {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            Layout.alignment: Qt.AlignVCenter
            BusyRing {
                objectName: "bannerProgress"
                anchors.fill: parent
                anchors.margins: 3
                visible: !root.loaded && root.form !== "failed"
                running: visible
            }
            Icon {
                objectName: "bannerIcon"
                anchors.centerIn: parent
                visible: root.loaded || root.form === "failed"
                size: 28
                name: root.form === "failed" ? "error" : root.expired ? "lockClock" : "shieldCheck"
                color: root.form === "failed" || root.expired ? AppTheme.warningRed : AppTheme.teal
                knockout: AppTheme.card
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            Label {
                objectName: "bannerTitle"
                textFormat: Text.PlainText
                text: root.title
                font.pixelSize: AppTheme.titleSmall
                font.bold: true
                color: AppTheme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "bannerSubtitle"
                textFormat: Text.PlainText
                visible: text !== ""
                text: root.subtitle
                font.pixelSize: AppTheme.bodySmall
                color: root.form === "failed" ? AppTheme.warningRed : AppTheme.onSurfaceVariant
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        FilledButton {
            objectName: "renewButton"
            visible: root.loaded && root.expired
            text: qsTr("Renew")
            implicitHeight: 40
            leftPadding: 16
            rightPadding: 16
            fill: AppTheme.brandBlue
            onClicked: root.renew()
        }
        TextButton {
            id: renewText
            objectName: "renewTextButton"
            visible: root.loaded && !root.expired
            text: qsTr("Renew")
            onClicked: root.renew()
        }
    }
}
