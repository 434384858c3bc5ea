#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>

#include <cmath>

namespace varazoz {

// Paints into `image` (premultiplied ARGB, transparent where nothing is yet) the shadow of a shape blurred
// by a Gaussian of deviation `sigma` pixels, in `color`. `distance(x, y)` is the signed distance in pixels
// from a pixel's centre to the shape's edge (negative inside). Across the edge the blurred shadow is the
// Gaussian's tail beyond it, which is exact for straight edges and close for curves much wider than the blur;
// one pass over the pixels instead of a blur over the picture.
template <typename Distance> void paintSoftShadow(QImage &image, const QColor &color, double sigma, Distance distance)
{
    const QRgb tone = color.rgb();
    const double peak = color.alphaF();
    const double spread = std::max(0.5, sigma) * M_SQRT2;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double alpha = peak * 0.5 * std::erfc(distance(x + 0.5, y + 0.5) / spread);
            const int a = int(std::lround(alpha * 255));
            if (a > 0)
                line[x] = qPremultiply(qRgba(qRed(tone), qGreen(tone), qBlue(tone), a));
        }
    }
}

// Pictures made once and kept for the whole run, by a key of the caller's: few are ever made (one per colour,
// size and screen scale). Safe to use from the render thread, which paints the items.
template <typename Key> class KeptPictures
{
public:
    // The picture kept for `key`, made by `make` the first time.
    template <typename Make> QImage get(const Key &key, Make make)
    {
        {
            QMutexLocker locker(&m_lock);
            const auto found = m_pictures.constFind(key);
            if (found != m_pictures.constEnd())
                return *found;
        }
        QImage picture = make();
        QMutexLocker locker(&m_lock);
        m_pictures.insert(key, picture);
        return picture;
    }

private:
    QMutex m_lock;
    QHash<Key, QImage> m_pictures;
};

} // namespace varazoz
