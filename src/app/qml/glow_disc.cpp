/*
 * Paints a filled disc with a soft glow around it as a Qt Quick painted item. Each setter stores
 * its property, schedules a repaint and notifies. paint() asks picture() for an image at the
 * window's device pixel ratio and centres it in the item. picture() rounds its inputs into a key
 * and reuses images through one KeptPictures cache for the whole file, so discs with equal colours
 * and sizes share a rendering. render() draws the glow with paintSoftShadow, then the backdrop
 * circle, then a gradient over it.
 */
#include "glow_disc.h"

#include "soft_shadow.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace varazoz {

namespace {

struct PictureKey
{
    QRgb color;
    QRgb backdrop;
    int diameter;
    int glow;
    int scale; // device pixels per item pixel, in hundredths

    friend bool operator==(const PictureKey &, const PictureKey &) = default;
};

size_t qHash(const PictureKey &key, size_t seed = 0)
{
    // Hashes every field that operator== compares, so equal keys always hash alike.
    return qHashMulti(seed, key.color, key.backdrop, key.diameter, key.glow, key.scale);
}

// A single cache shared by every GlowDisc in the process.
KeptPictures<PictureKey> pictures;

QImage render(const QColor &color, const QColor &backdrop, qreal diameter, qreal glow, qreal scale)
{
    // The image holds the disc plus a glow on each side, in device pixels: a diameter of 40, a
    // glow of 10 and a scale of 1.5 give ceil(60 × 1.5) = 90 pixels square.
    const int side = int(std::ceil((diameter + 2 * glow) * scale));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A zero or negative size gives an empty transparent image, and nothing is painted.
    if (side <= 0)
        return image;
    const double centre = side / 2.0;
    const double radius = diameter * scale / 2.0;
    // A canvas shadow blurred by b pixels is a Gaussian of deviation b / 2; the glow is the circle's shadow
    // blurred by 0.9 x glow, in the colour at 55 %.
    QColor shadow = color;
    shadow.setAlphaF(0.55f * color.alphaF());
    // 0.45 × glow × scale is the deviation for a blur of 0.9 × glow in device pixels. The lambda
    // gives the signed distance to the circle's edge, which is negative inside the circle.
    paintSoftShadow(image, shadow, 0.45 * glow * scale,
        [&](double x, double y) { return std::hypot(x - centre, y - centre) - radius; });

    // The circle: the backdrop, then the colour shading from full at the top left to 70 % at the bottom right.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF circle(centre - radius, centre - radius, 2 * radius, 2 * radius);
    // The backdrop goes down first, so a translucent colour shows over the backdrop rather than
    // over the glow.
    painter.setBrush(backdrop);
    painter.drawEllipse(circle);
    QLinearGradient shade(circle.topLeft(), circle.bottomRight());
    QColor faded = color;
    faded.setAlphaF(0.7f * color.alphaF());
    shade.setColorAt(0, color);
    shade.setColorAt(1, faded);
    painter.setBrush(shade);
    painter.drawEllipse(circle);
    painter.end();
    // Setting the ratio makes the image draw at item size: 90 device pixels at scale 1.5 cover 60
    // item pixels.
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

GlowDisc::GlowDisc(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void GlowDisc::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void GlowDisc::setBackdrop(const QColor &backdrop)
{
    if (backdrop == m_backdrop)
        return;
    m_backdrop = backdrop;
    update();
    Q_EMIT backdropChanged();
}

void GlowDisc::setDiameter(qreal diameter)
{
    if (qFuzzyCompare(diameter, m_diameter))
        return;
    m_diameter = diameter;
    update();
    Q_EMIT diameterChanged();
}

void GlowDisc::setGlow(qreal glow)
{
    if (qFuzzyCompare(glow, m_glow))
        return;
    m_glow = glow;
    update();
    Q_EMIT glowChanged();
}

QImage GlowDisc::picture(const QColor &color, const QColor &backdrop, qreal diameter, qreal glow, qreal scale)
{
    // Rounding to hundredths lets nearly equal inputs share one picture: diameters of 40.001 and
    // 40.004 both become 4000.
    const PictureKey key { color.rgba(), backdrop.rgba(), int(std::lround(diameter * 100)),
        int(std::lround(glow * 100)), int(std::lround(scale * 100)) };
    // The cache is given render() as a callback, with the unrounded values.
    return pictures.get(key, [&] { return render(color, backdrop, diameter, glow, scale); });
}

void GlowDisc::paint(QPainter *painter)
{
    // A disc with no positive diameter draws nothing.
    if (m_diameter <= 0)
        return;
    // An item with no window is drawn at scale 1.
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage image = picture(m_color, m_backdrop, m_diameter, m_glow, scale);
    // Centred: the item may be larger than the picture.
    const QSizeF size = image.deviceIndependentSize();
    // For example, a 60 × 60 picture in a 100 × 100 item is drawn at (20, 20).
    painter->drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

} // namespace varazoz
