#pragma once

#include <QColor>
#include <QImage>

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

} // namespace varazoz
