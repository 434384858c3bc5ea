import QtQuick
import App
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The three-page introduction of a first start: skip at the top right, the pages (swipe or the main button),
// the page marks, and the main button ("Next", then "Start" on the last page). Either way out stores the
// onboarding flag and leads to the sign-in screen; a failing store leaves the introduction up.
Page {
    id: root
    objectName: "OnboardingScreen"
    // Set once the navigation begins to take this screen away: from then on no answer routes from it.
    property bool leaving: false
    StackView.onDeactivating: leaving = true
    StackView.onDeactivated: leaving = true // replaced without a transition
    StackView.onRemoved: leaving = true
    background: Rectangle { color: AppTheme.background }

    property int pageIndex: 0
    readonly property int pageCount: 3
    readonly property bool lastPage: pageIndex === pageCount - 1

    // Rebuilt on every redraw in the active language.
    readonly property var pages: [
        { icon: "hand", title: qsTr("Nothing to configure"),
          body: qsTr("No subscriptions, links or QR codes. Sign in, tap Connect — it just works.") },
        { icon: "bolt", title: qsTr("Picks the best node"),
          body: qsTr("The app automatically selects the fastest server and switches on failures.") },
        { icon: "padlock", title: qsTr("Secure"),
          body: qsTr("Your connection is protected. The token is stored in the device secure storage.") }
    ]

    function next() {
        if (lastPage)
            finish()
        else
            pager.showPage(pageIndex + 1)
    }

    function finish() {
        if (!onboardingFlag.running)
            onboardingFlag.store()
    }

    OnboardingFlagTask {
        id: onboardingFlag
        active: !root.leaving
        onStored: ok => {
            if (ok)
                root.ApplicationWindow.window.goTo("LoginScreen")
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        anchors.bottomMargin: 28
        spacing: 16

        AppButton {
            id: skipButton
            objectName: "skipButton"
            Layout.alignment: Qt.AlignRight
            flat: true
            text: qsTr("Skip")
            onClicked: root.finish()
        }

        // The pages side by side; a drag follows the pointer, a release settles on the nearest page (or the
        // next one in the direction of a quick flick), and the main button moves on over 300 ms, easing out.
        //
        // Not the stock SwipeView: the Material style's SwipeView (Qt 6.4) is a ListView that moves to a page
        // with the list's highlight move, which runs 250 ms there and always eases in and out (ListView offers
        // a duration or a velocity for it, no easing curve), so the 300 ms ease-out move cannot be had from it.
        // Its own strip keeps the move one NumberAnimation, and each page here is hidden while it is out of
        // view, so screen readers see only the page shown.
        Item {
            id: pager
            objectName: "pager"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            property bool dragging: drag.active

            function showPage(index) {
                index = Math.max(0, Math.min(root.pageCount - 1, index))
                strip.x = -index * pager.width
                root.pageIndex = index
            }

            onWidthChanged: strip.x = -root.pageIndex * width

            // Pages placed by index (not by a Row, which would close up the hidden ones).
            Item {
                id: strip
                height: pager.height
                Behavior on x {
                    enabled: !pager.dragging
                    NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
                }
                Repeater {
                    model: root.pages
                    delegate: Item {
                        objectName: "page" + index
                        x: index * pager.width
                        width: pager.width
                        height: pager.height
                        required property var modelData
                        required property int index
                        // Only pages that are (partly) in view exist for drawing and for screen readers.
                        visible: x + strip.x < pager.width && x + width + strip.x > 0

                        ColumnLayout {
                            anchors.centerIn: parent
                            width: Math.min(parent.width - 24, 360)
                            spacing: 18

                            KiteLogo {
                                size: 72
                                Layout.alignment: Qt.AlignHCenter
                                Layout.bottomMargin: 18
                            }
                            Icon {
                                name: modelData.icon
                                size: 52
                                color: AppTheme.brandBlue
                                Layout.alignment: Qt.AlignHCenter
                            }
                            Label {
                                text: modelData.title
                                font.bold: true
                                font.pixelSize: AppTheme.headlineMedium
                                color: AppTheme.onSurface
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                                Accessible.name: text
                            }
                            Label {
                                text: modelData.body
                                font.pixelSize: AppTheme.titleSmall
                                lineHeight: 1.25
                                color: AppTheme.onSurfaceVariant
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                                Accessible.name: text
                            }
                        }
                    }
                }
            }

            DragHandler {
                id: drag
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                property real startX: 0
                onActiveChanged: {
                    if (active) {
                        startX = strip.x
                        return
                    }
                    const moved = strip.x - startX
                    const velocity = centroid.velocity.x
                    let index = Math.round(-strip.x / pager.width)
                    if (Math.abs(velocity) > 400 || Math.abs(moved) > pager.width * 0.2)
                        index = root.pageIndex + (moved < 0 ? 1 : -1)
                    pager.showPage(index)
                }
                onTranslationChanged: {
                    if (!active)
                        return
                    const limit = -(root.pageCount - 1) * pager.width
                    strip.x = Math.max(limit - pager.width * 0.15, Math.min(pager.width * 0.15, startX + translation.x))
                }
            }
        }

        Row {
            id: indicator
            objectName: "pageIndicator"
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Page %1 of %2").arg(root.pageIndex + 1).arg(root.pageCount)
            Repeater {
                model: root.pageCount
                delegate: Rectangle {
                    required property int index
                    readonly property bool current: index === root.pageIndex
                    Accessible.role: Accessible.PageTab
                    Accessible.name: qsTr("Page %1 of %2").arg(index + 1).arg(root.pageCount)
                    Accessible.selectable: true
                    Accessible.selected: current
                    height: 8
                    radius: 4
                    width: current ? 24 : 8
                    color: current ? AppTheme.brandBlue : "#5A6170"
                    Behavior on width { NumberAnimation { duration: 250 } }
                    Behavior on color { ColorAnimation { duration: 250 } }
                }
            }
        }

        AppButton {
            id: mainButton
            objectName: "mainButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            highlighted: true
            text: root.lastPage ? qsTr("Start") : qsTr("Next")
            font.pixelSize: AppTheme.titleSmall
            font.bold: true
            background: Rectangle {
                radius: AppTheme.buttonRadius
                color: mainButton.down ? Qt.darker(AppTheme.brandBlue, 1.15) : AppTheme.brandBlue
                border.width: mainButton.visualFocus ? 2 : 0
                border.color: "white"
            }
            contentItem: Label {
                text: mainButton.text
                font: mainButton.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.next()
        }
    }

    Keys.onLeftPressed: pager.showPage(pageIndex - 1)
    Keys.onRightPressed: pager.showPage(pageIndex + 1)
}
