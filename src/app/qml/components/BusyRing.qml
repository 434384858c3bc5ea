import QtQuick
import App

// The client's progress ring for waits of unknown length: twelve spokes around the centre, the brightest
// moving one step clockwise at `stepsPerSecond`, the ones behind it fading. Each step is one property change
// and so exactly one frame, whatever the display's refresh rate or the renderer: a continuously animated
// indicator asks for a new frame after every frame, and a renderer without vertical sync (software OpenGL
// under a virtual display or a remote desktop) then redraws the whole window as fast as it can. It does not
// step while it is not running, not visible, or its window is hidden or minimized.
Item {
    id: root
    property bool running: true
    property color color: AppTheme.secondary
    // A whole turn takes twelve steps.
    property real stepsPerSecond: 10
    readonly property bool stepping: running && visible && Window.window !== null
                                     && Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized
    property int step: 0

    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.ProgressBar

    Timer {
        interval: Math.round(1000 / root.stepsPerSecond)
        repeat: true
        running: root.stepping
        onTriggered: root.step = (root.step + 1) % 12
    }

    Repeater {
        model: 12
        Rectangle {
            readonly property real side: Math.min(root.width, root.height)
            width: Math.max(2, side * 0.09)
            height: side * 0.26
            radius: width / 2
            color: root.color
            antialiasing: true
            x: (root.width - width) / 2
            y: (root.height - side) / 2
            // Turned about the ring's centre, which lies half the ring's side below the spoke's top.
            transform: Rotation {
                origin.x: width / 2
                origin.y: side / 2
                angle: index * 30
            }
            // The current step is the brightest spoke; the eleven behind it fade towards a quarter.
            opacity: 0.25 + 0.75 * (11 - (root.step - index + 12) % 12) / 11
        }
    }
}
