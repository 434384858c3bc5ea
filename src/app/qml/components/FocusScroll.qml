import QtQuick

// Keeps the item that has the keyboard focus in view of `flickable`, so that Tab never lands on a control
// that is scrolled out of sight. Items outside the flickable's content are left alone.
Connections {
    id: root
    required property Flickable flickable
    // Room kept between the focused item and the edge of the view.
    property real margin: 12

    target: flickable ? flickable.Window.window : null

    function inContent(item) {
        for (let p = item; p; p = p.parent) {
            if (p === flickable.contentItem)
                return true
        }
        return false
    }

    function onActiveFocusItemChanged() {
        const item = flickable.Window.activeFocusItem
        if (!item || !inContent(item))
            return
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = flickable.contentY
        if (bottom + margin > y + flickable.height)
            y = bottom + margin - flickable.height
        if (top - margin < y)
            y = top - margin
        const lowest = flickable.originY
        const highest = Math.max(lowest, flickable.originY + flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(lowest, Math.min(highest, y))
    }
}
