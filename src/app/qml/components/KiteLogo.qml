import QtQuick
import App

// The client's logo in a square of side `size`: corners of radius 0.24 x size, a soft brand-blue shadow
// (35 %, 0.1 x size down, blur 0.28 x size), the packaged image clipped to the corners, and a drawn stand-in
// (brand blue with a white outlined room-entrance symbol of 0.55 x size) when the image cannot be loaded.
// The picture is made once and kept (LogoBadge), so it looks the same on every scene-graph backend and costs
// the first frame almost nothing.
Item {
    id: root
    property real size: 96
    property url source: "qrc:/App/assets/logo.png"
    readonly property bool imageLoaded: badge.imageLoaded

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "VaraZOZ"

    LogoBadge {
        id: badge
        x: -margin
        y: -margin
        width: implicitWidth
        height: implicitHeight
        size: root.size
        source: root.source
        tint: AppTheme.brandBlue
    }
}
