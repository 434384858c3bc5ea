import QtQuick
import App

// The client's logo in a square of side `size`: corners of radius 0.24 x size, a soft brand-blue shadow
// (35 %, 0.1 x size down, blur 0.28 x size), the packaged image clipped to the corners, and a drawn stand-in
// (brand blue with a white outlined room-entrance symbol of 0.55 x size) when the image cannot be loaded.
// Painted once per size change on a Canvas, so it looks the same on every scene-graph backend.
Item {
    id: root
    property real size: 96
    property url source: "qrc:/App/assets/logo.png"
    readonly property bool imageLoaded: probe.status === Image.Ready

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "VaraZOZ"

    // Tells whether the packaged image can be loaded at all.
    Image {
        id: probe
        visible: false
        source: root.source
        sourceSize: Qt.size(8, 8)
        onStatusChanged: canvas.requestPaint()
    }

    Canvas {
        id: canvas
        // Room for the shadow around the square.
        readonly property real margin: root.size * 0.45
        x: -margin
        y: -margin
        width: root.size + 2 * margin
        height: root.size + 2 * margin
        renderStrategy: Canvas.Immediate

        Component.onCompleted: loadImage(root.source)
        onImageLoaded: requestPaint()
        Connections {
            target: root
            function onSizeChanged() { canvas.requestPaint() }
            function onSourceChanged() { canvas.loadImage(root.source); canvas.requestPaint() }
        }

        function roundedSquare(ctx, s, r) {
            ctx.beginPath()
            ctx.moveTo(r, 0)
            ctx.arcTo(s, 0, s, s, r)
            ctx.arcTo(s, s, 0, s, r)
            ctx.arcTo(0, s, 0, 0, r)
            ctx.arcTo(0, 0, s, 0, r)
            ctx.closePath()
        }

        onPaint: {
            const ctx = getContext("2d")
            const s = root.size
            const r = 0.24 * s
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            ctx.translate(margin, margin)

            // Shadow, cast by the square itself.
            ctx.save()
            ctx.shadowColor = Qt.rgba(AppTheme.brandBlue.r, AppTheme.brandBlue.g, AppTheme.brandBlue.b, 0.35)
            ctx.shadowBlur = 0.28 * s
            ctx.shadowOffsetX = 0
            ctx.shadowOffsetY = 0.1 * s
            ctx.fillStyle = AppTheme.brandBlue
            roundedSquare(ctx, s, r)
            ctx.fill()
            ctx.restore()

            ctx.save()
            roundedSquare(ctx, s, r)
            ctx.clip()
            if (root.imageLoaded && isImageLoaded(root.source)) {
                ctx.drawImage(root.source, 0, 0, s, s)
            } else {
                ctx.fillStyle = AppTheme.brandBlue
                ctx.fillRect(0, 0, s, s)
                drawDoor(ctx, s)
            }
            ctx.restore()
        }

        // A white outlined room entrance (frame, floor, an open door leaf and its knob), 0.55 x size.
        function drawDoor(ctx, s) {
            const d = 0.55 * s
            const u = d / 24
            ctx.save()
            ctx.translate((s - d) / 2, (s - d) / 2)
            ctx.strokeStyle = "white"
            ctx.fillStyle = "white"
            ctx.lineWidth = Math.max(1, 1.8 * u)
            ctx.lineJoin = "round"
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.moveTo(3 * u, 21 * u); ctx.lineTo(21 * u, 21 * u)
            ctx.moveTo(5 * u, 21 * u); ctx.lineTo(5 * u, 3 * u); ctx.lineTo(19 * u, 3 * u); ctx.lineTo(19 * u, 21 * u)
            ctx.moveTo(5 * u, 3 * u); ctx.lineTo(14 * u, 5 * u); ctx.lineTo(14 * u, 21 * u)
            ctx.stroke()
            ctx.beginPath()
            ctx.arc(11 * u, 12.75 * u, 0.9 * u, 0, 2 * Math.PI)
            ctx.fill()
            ctx.restore()
        }
    }
}
