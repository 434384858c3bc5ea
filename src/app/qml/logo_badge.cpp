/*
 * Draws the client's logo badge and keeps each picture in process-wide caches for the run. Setting
 * `source` reads the file through `localPath` into `sources` and updates `imageLoaded`. `paint`
 * builds a `PictureKey` and asks `pictures` for the image. On first use `render` makes it: the
 * soft shadow from `roundedSquareDistance`, then the rounded square filled with the logo or with
 * the tint and `paintDoor`.
 */
#include "logo_badge.h"

#include "soft_shadow.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace varazoz {

namespace {

struct PictureKey
{
    QString source;
    QRgb tint;
    int size; // hundredths of a pixel
    int scale; // device pixels per item pixel, in hundredths

    friend bool operator==(const PictureKey &, const PictureKey &) = default;
};

size_t qHash(const PictureKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.source, key.tint, key.size, key.scale);
}

KeptPictures<PictureKey> pictures;
KeptPictures<QString> sources; // each source read once; a null image: it cannot be read

// Turns the source URL into a path QImageReader can open. A qrc URL becomes a resource path
// (qrc:/a/b.png gives :/a/b.png), and a local file URL becomes its file path. Anything else gives
// an empty string, which `readSource` turns into a null image.
QString localPath(const QUrl &url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// A rounded square of side `side` at (left, top), corners of radius `radius`: the signed distance to its edge.
double roundedSquareDistance(double x, double y, double left, double top, double side, double radius)
{
    const double half = side / 2;
    const double qx = std::abs(x - (left + half)) - (half - radius);
    const double qy = std::abs(y - (top + half)) - (half - radius);
    // q is how far the point lies beyond the square shrunk by `radius` on each axis. With side 96
    // and radius 23.04 at (0, 0), the centre (48, 48) gives qx = qy = -24.96, so the result is
    // -24.96 - 23.04 = -48: half the side, inside.
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// A white outlined room entrance (frame, floor, an open door leaf and its knob), 0.55 x side, in the middle
// of a square of `side` at the origin.
void paintDoor(QPainter &painter, double side)
{
    // The symbol is laid out on a 24-unit grid. At side 96, d = 52.8 and u = 2.2, so the pen is
    // 3.96 wide, and it is never thinner than 1.
    const double d = 0.55 * side;
    const double u = d / 24;
    painter.save();
    painter.translate((side - d) / 2, (side - d) / 2);
    QPen pen(Qt::white, std::max(1.0, 1.8 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath lines;
    lines.moveTo(3 * u, 21 * u);
    lines.lineTo(21 * u, 21 * u);
    lines.moveTo(5 * u, 21 * u);
    lines.lineTo(5 * u, 3 * u);
    lines.lineTo(19 * u, 3 * u);
    lines.lineTo(19 * u, 21 * u);
    lines.moveTo(5 * u, 3 * u);
    lines.lineTo(14 * u, 5 * u);
    lines.lineTo(14 * u, 21 * u);
    painter.drawPath(lines);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(11 * u, 12.75 * u), 0.9 * u, 0.9 * u);
    painter.restore();
}

QImage render(const QImage &logo, const QColor &tint, double size, double scale)
{
    const double margin = 0.45 * size;
    // At size 96 and scale 1, margin is 43.2 and side is ceil(182.4) = 183; at scale 2 it is
    // ceil(364.8) = 365. `paint` centres the picture, which absorbs the rounding.
    const int side = int(std::ceil((size + 2 * margin) * scale));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (side <= 0)
        return image;
    const double s = size * scale;
    const double m = margin * scale;
    const double r = 0.24 * s;

    // The shadow, cast by the square itself 0.1 x size lower; blurred by b = 0.28 x size, a deviation of b / 2.
    QColor shadow = tint;
    shadow.setAlphaF(0.35f);
    // The shadow goes in first so the square covers its inner part. Sigma is in device pixels:
    // 13.44 at size 96 and scale 1.
    paintSoftShadow(
        image, shadow, 0.14 * s, [&](double x, double y) { return roundedSquareDistance(x, y, m, m + 0.1 * s, s, r); });

    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(m, m);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, s, s), r, r);
    if (!logo.isNull()) {
        // The logo is stretched to the square, ignoring its aspect ratio, and the texture brush
        // clips it to the rounded path.
        const QImage fitted
            = logo.scaled(int(std::lround(s)), int(std::lround(s)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.fillPath(square, QBrush(fitted));
    } else {
        painter.fillPath(square, tint);
        paintDoor(painter, s);
    }
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

LogoBadge::LogoBadge(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    updateImplicitSize();
}

void LogoBadge::setSize(qreal size)
{
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    updateImplicitSize();
    update();
    Q_EMIT sizeChanged();
}

void LogoBadge::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    readSource();
    update();
    Q_EMIT sourceChanged();
}

void LogoBadge::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
    Q_EMIT tintChanged();
}

void LogoBadge::updateImplicitSize()
{
    // The item spans 1.9 x size (182.4 at size 96); a negative size clamps to 0.
    const qreal side = std::max<qreal>(0, m_size + 2 * margin());
    setImplicitSize(side, side);
}

void LogoBadge::readSource()
{
    const QString path = localPath(m_source);
    // Each path is read only once, and an unreadable source is kept as a null image, so later
    // badges with it skip the read.
    m_image = sources.get(path, [&] {
        return path.isEmpty() ? QImage()
                              : QImageReader(path).read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
    const bool loaded = !m_image.isNull();
    if (loaded != m_imageLoaded) {
        m_imageLoaded = loaded;
        Q_EMIT imageLoadedChanged();
    }
}

void LogoBadge::paint(QPainter *painter)
{
    if (m_size <= 0)
        return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const PictureKey key { m_imageLoaded ? m_source.toString() : QString(), m_tint.rgba(),
        int(std::lround(m_size * 100)), int(std::lround(scale * 100)) };
    const QImage picture = pictures.get(key, [&] { return render(m_image, m_tint, m_size, scale); });
    const QSizeF size = picture.deviceIndependentSize();
    painter->drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), picture);
}

} // namespace varazoz
