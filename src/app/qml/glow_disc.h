#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace varazoz {

// A filled circle with a soft glow of its own colour around it, the face of the connect control. The circle
// (`diameter` across, centred in the item) shades from `color` at the top left to 70 % of it over `backdrop`
// at the bottom right; the glow falls off over `glow` pixels outside it, like a shadow blurred by a
// Gaussian. The item should be `diameter + 2 * glow` square.
//
// The glow is computed, never blurred: one pass over the pixels, a few milliseconds, and each picture is kept
// for the whole run, so a change of colour back to one already shown costs nothing but drawing an image, and
// an animation can fade between discs without repainting either.
class GlowDisc : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(qreal diameter READ diameter WRITE setDiameter NOTIFY diameterChanged)
    Q_PROPERTY(qreal glow READ glow WRITE setGlow NOTIFY glowChanged)
public:
    explicit GlowDisc(QQuickItem *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColor backdrop() const { return m_backdrop; }
    void setBackdrop(const QColor &backdrop);
    qreal diameter() const { return m_diameter; }
    void setDiameter(qreal diameter);
    qreal glow() const { return m_glow; }
    void setGlow(qreal glow);

    void paint(QPainter *painter) override;

    // The picture for these values at `scale` device pixels per item pixel; kept after the first call.
    static QImage picture(const QColor &color, const QColor &backdrop, qreal diameter, qreal glow, qreal scale);

Q_SIGNALS:
    void colorChanged();
    void backdropChanged();
    void diameterChanged();
    void glowChanged();

private:
    QColor m_color = Qt::white;
    QColor m_backdrop = Qt::black;
    qreal m_diameter = 0;
    qreal m_glow = 0;
};

} // namespace varazoz
