import QtQuick
import App

// A line icon from the client's own set, drawn on a 24 x 24 grid and scaled to `size`. Painted once per
// change of name, size or colour, so it looks the same on every scene-graph backend and costs nothing while
// idle. `knockout` is the colour behind the icon: solid icons cut their inner strokes out with it.
Item {
    id: root
    property string name
    property real size: 24
    property color color: AppTheme.onSurface
    property color knockout: "transparent"
    property real strokeWidth: 2

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.ignored: true

    // Each icon is a list of layers: [mode, svg path], mode one of
    //   "s" stroke in the colour, "f" fill in the colour, "ks" stroke in the knockout colour,
    //   "kf" fill in the knockout colour.
    readonly property var shapes: ({
        // The locations and settings screens.
        "arrowBack": [["s", "M 19.5 12 L 4.5 12"], ["s", "M 11 5.5 L 4.5 12 L 11 18.5"]],
        "refresh": [["s", "M 19.5 12 A 7.5 7.5 0 1 1 17.3 6.7"], ["s", "M 17.3 2.7 L 17.3 6.7 L 13.3 6.7"]],
        "check": [["s", "M 5 12.5 L 10 17.5 L 19 7.5"]],
        "checkCircle": [["f", "M 12 1.5 A 10.5 10.5 0 1 1 11.99 1.5 Z"], ["ks", "M 7.2 12.3 L 10.5 15.6 L 16.8 9"]],
        "translate": [["s", "M 3.5 5.5 L 12.5 5.5 M 8 3.5 L 8 5.5"],
                      ["s", "M 10.5 5.5 C 9.8 9.5 7.5 12.5 4 14.5 M 6 8.5 C 7.2 10.8 9 12.5 11.5 13.8"],
                      ["s", "M 12.5 20.5 L 16.5 10.5 L 20.5 20.5 M 14 17 L 19 17"]],
        "info": [["s", "M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z"], ["s", "M 12 11 L 12 16.5"],
                 ["f", "M 12 6.7 A 1.25 1.25 0 1 1 11.99 6.7 Z"]],
        "downloadUpdate": [["s", "M 12 3.5 L 12 14.5"], ["s", "M 7.5 10 L 12 14.5 L 16.5 10"],
                           ["s", "M 4.5 15.5 L 4.5 19.5 L 19.5 19.5 L 19.5 15.5"]],
        "logout": [["s", "M 13.5 4.5 L 5.5 4.5 L 5.5 19.5 L 13.5 19.5"], ["s", "M 10 12 L 20 12"],
                   ["s", "M 16.5 8.5 L 20 12 L 16.5 15.5"]],
        "power": [["s", "M 7.05 6.3 A 8 8 0 1 0 16.95 6.3"], ["s", "M 12 2.8 L 12 11.5"]],
        "powerSolid": [["f", "M 12 1.5 A 10.5 10.5 0 1 1 11.99 1.5 Z"],
                       ["ks", "M 8.3 7.9 A 5.6 5.6 0 1 0 15.7 7.9"], ["ks", "M 12 5.6 L 12 11.3"]],
        "shieldCheck": [["s", "M 12 2.6 L 19.6 5.6 L 19.6 11 C 19.6 15.9 16.4 19.9 12 21.4 C 7.6 19.9 4.4 15.9 4.4 11 L 4.4 5.6 Z"],
                        ["s", "M 8.4 12.1 L 11 14.7 L 15.8 9.6"]],
        "lockClock": [["s", "M 6.2 9.6 L 6.2 7.2 A 4 4 0 0 1 14.2 7.2 L 14.2 9.6"],
                      ["s", "M 3.2 9.6 L 17.2 9.6 L 17.2 12.4 M 11.6 20.6 L 3.2 20.6 L 3.2 9.6"],
                      ["kf", "M 17.2 11.6 A 5.6 5.6 0 1 1 17.19 11.6 Z"],
                      ["s", "M 17.2 12.6 A 4.6 4.6 0 1 1 17.19 12.6 Z"],
                      ["s", "M 17.2 14.8 L 17.2 17.2 L 18.9 18.4"]],
        "gear": [["s", root.gearPath()], ["s", "M 12 8.9 A 3.1 3.1 0 1 1 11.99 8.9 Z"]],
        "globe": [["s", "M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z"],
                  ["s", "M 12 2.5 C 8.6 5.5 8.6 18.5 12 21.5 C 15.4 18.5 15.4 5.5 12 2.5 Z"],
                  ["s", "M 2.5 12 L 21.5 12 M 3.8 7.4 L 20.2 7.4 M 3.8 16.6 L 20.2 16.6"]],
        "chevronRight": [["s", "M 9 5.5 L 15.5 12 L 9 18.5"]],
        // The screen of applications outside the tunnel.
        "apps": [["s", "M 4 4 L 10 4 L 10 10 L 4 10 Z"], ["s", "M 14 4 L 20 4 L 20 10 L 14 10 Z"],
                 ["s", "M 4 14 L 10 14 L 10 20 L 4 20 Z"], ["s", "M 14 17 L 20 17 M 17 14 L 17 20"]],
        "add": [["s", "M 12 5 L 12 19 M 5 12 L 19 12"]],
        "close": [["s", "M 6.5 6.5 L 17.5 17.5 M 17.5 6.5 L 6.5 17.5"]],
        "hand": [["s", "M 7.6 9.6 A 4.6 4.6 0 1 1 16.4 9.6"],
                 ["s", "M 10.3 15.6 L 10.3 7.6 A 1.7 1.7 0 0 1 13.7 7.6 L 13.7 12.8 L 17.1 13.5 A 2 2 0 0 1 18.7 15.8 L 17.9 21 L 11 21 L 6.9 16.9 A 1.3 1.3 0 0 1 8.5 14.9 Z"]],
        "bolt": [["s", "M 13.4 2.5 L 5 13.6 L 11.2 13.6 L 10.4 21.5 L 19 10.2 L 12.8 10.2 Z"]],
        "bell": [["s", "M 6 16.5 L 6 11 A 6 6 0 0 1 18 11 L 18 16.5 L 19.5 18 L 4.5 18 Z"],
                 ["s", "M 10 20.5 A 2 2 0 0 0 14 20.5"], ["s", "M 12 3 L 12 5"]],
        "report": [["s", "M 6 3 L 14 3 L 19 8 L 19 21 L 6 21 Z"], ["s", "M 14 3 L 14 8 L 19 8"],
                   ["s", "M 9 12.5 L 16 12.5 M 9 16 L 16 16"]],
        "padlock": [["s", "M 7.8 10.4 L 7.8 7.4 A 4.2 4.2 0 0 1 16.2 7.4 L 16.2 10.4"],
                    ["s", "M 5 10.4 L 19 10.4 L 19 21 L 5 21 Z"],
                    ["s", "M 12 14.4 L 12 16.8"]],
        "lockOpen": [["s", "M 7.8 10.4 L 7.8 7.4 A 4.2 4.2 0 0 1 15.9 5.9"],
                     ["s", "M 5 10.4 L 19 10.4 L 19 21 L 5 21 Z"],
                     ["s", "M 12 14.4 L 12 16.8"]],
        "openElsewhere": [["s", "M 19.5 13.5 L 19.5 19.5 L 4.5 19.5 L 4.5 4.5 L 10.5 4.5"],
                          ["s", "M 14 4.5 L 19.5 4.5 L 19.5 10 M 19.5 4.5 L 11 13"]],
        "error": [["s", "M 12 2.5 A 9.5 9.5 0 1 1 11.99 2.5 Z"], ["s", "M 12 7 L 12 13"],
                  ["f", "M 12 15.6 A 1.25 1.25 0 1 1 11.99 15.6 Z"]]
    })

    // Eight teeth around a ring, as one closed outline.
    function gearPath() {
        const teeth = 8, outer = 10.2, inner = 7.6
        const step = 2 * Math.PI / teeth
        let d = ""
        for (let i = 0; i < teeth; ++i) {
            const a = i * step - Math.PI / 2
            const points = [[a - step * 0.34, inner], [a - step * 0.17, outer], [a + step * 0.17, outer],
                            [a + step * 0.34, inner]]
            for (let j = 0; j < points.length; ++j) {
                const x = 12 + points[j][1] * Math.cos(points[j][0])
                const y = 12 + points[j][1] * Math.sin(points[j][0])
                d += (i === 0 && j === 0 ? "M " : " L ") + x.toFixed(2) + " " + y.toFixed(2)
            }
        }
        return d + " Z"
    }

    onNameChanged: canvas.requestPaint()
    onSizeChanged: canvas.requestPaint()
    onColorChanged: canvas.requestPaint()
    onKnockoutChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        renderStrategy: Canvas.Immediate
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            const layers = root.shapes[root.name]
            if (!layers)
                return
            ctx.scale(width / 24, height / 24)
            ctx.lineWidth = root.strokeWidth
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            for (let i = 0; i < layers.length; ++i) {
                const mode = layers[i][0]
                const paint = mode.startsWith("k") ? root.knockout : root.color
                ctx.path = layers[i][1]
                if (mode.endsWith("f")) {
                    ctx.fillStyle = paint
                    ctx.fill()
                } else {
                    ctx.strokeStyle = paint
                    ctx.stroke()
                }
            }
        }
    }
}
