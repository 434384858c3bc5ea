#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace varazoz {

// The client's logo as a badge: a square of side `size` with corners of radius 0.24 x size, the image at
// `source` clipped to it, a soft shadow of `tint` (35 %, 0.1 x size down, blurred by 0.28 x size) under it,
// and a drawn stand-in (`tint` with a white outlined room-entrance symbol of 0.55 x size) when the image
// cannot be read. The item reaches 0.45 x size beyond the square on every side, for the shadow; the square
// sits at (margin, margin).
//
// The picture is made once per size, source and screen scale and kept for the run: the splash, the
// introduction and the sign-in screen show the same one without reading the image again.
class LogoBadge : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)
    Q_PROPERTY(qreal margin READ margin NOTIFY sizeChanged)
    // Whether the image at `source` could be read (false: the stand-in shows).
    Q_PROPERTY(bool imageLoaded READ imageLoaded NOTIFY imageLoadedChanged)
public:
    explicit LogoBadge(QQuickItem *parent = nullptr);

    qreal size() const { return m_size; }
    void setSize(qreal size);
    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);
    qreal margin() const { return 0.45 * m_size; }
    bool imageLoaded() const { return m_imageLoaded; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sizeChanged();
    void sourceChanged();
    void tintChanged();
    void imageLoadedChanged();

private:
    void updateImplicitSize();
    void readSource();

    qreal m_size = 96;
    QUrl m_source;
    QColor m_tint = QColor(0x2E, 0x6B, 0xFF);
    bool m_imageLoaded = false;
    QImage m_image; // the source as read, or null
};

} // namespace varazoz
