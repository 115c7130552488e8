// SPDX-License-Identifier: AGPL-3.0-or-later
#include "models/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace brisvane {
namespace {

constexpr double LOBES = 3.0;

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x)
{
    return std::abs(x) < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0;
}

// The source pixels and weights that make up one output pixel along one axis.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

// Filter taps for resampling `in` pixels to `out` along one axis. Pixel centres sit at i + 0.5 in both
// grids; on reduction the kernel is stretched by the scale so that it low-passes before sampling.
std::vector<Taps> taps(int in, int out)
{
    const double scale = double(in) / out;
    const double stretch = std::max(scale, 1.0);
    const double support = LOBES * stretch;
    std::vector<Taps> result(out);
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int last = std::min(in - 1, int(std::ceil(centre + support)));
        Taps& t = result[i];
        t.first = first;
        double sum = 0.0;
        for (int j = first; j <= last; ++j) {
            const double w = lanczos((j + 0.5 - centre) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        // Near the borders the kernel is cut; normalising keeps a flat area flat there too.
        if (sum != 0.0)
            for (double& w : t.weights)
                w /= sum;
    }
    return result;
}

} // namespace

QImage lanczos_resize(const QImage& image, int width, int height)
{
    if (image.isNull() || width < 1 || height < 1)
        return {};
    const QImage src = image.convertToFormat(QImage::Format_RGBA8888);
    const int sw = src.width();
    const int sh = src.height();

    // Premultiplied floating-point copy of the source, four channels per pixel.
    std::vector<double> pixels(size_t(sw) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const uchar* row = src.constScanLine(y);
        for (int x = 0; x < sw; ++x) {
            const double a = row[4 * x + 3] / 255.0;
            double* p = &pixels[(size_t(y) * sw + x) * 4];
            p[0] = row[4 * x] * a;
            p[1] = row[4 * x + 1] * a;
            p[2] = row[4 * x + 2] * a;
            p[3] = row[4 * x + 3];
        }
    }

    // Horizontal pass: sh rows of width pixels.
    const std::vector<Taps> across = taps(sw, width);
    std::vector<double> wide(size_t(width) * sh * 4, 0.0);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[x];
            double* out = &wide[(size_t(y) * width + x) * 4];
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const double* in = &pixels[(size_t(y) * sw + t.first + k) * 4];
                for (int c = 0; c < 4; ++c)
                    out[c] += t.weights[k] * in[c];
            }
        }

    // Vertical pass, straight into the result; the lobes overshoot at sharp edges, so clamp.
    const std::vector<Taps> down = taps(sh, height);
    QImage result(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[y];
        uchar* row = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const double* in = &wide[((t.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += t.weights[k] * in[c];
            }
            const double alpha = std::clamp(acc[3], 0.0, 255.0);
            const double a = alpha / 255.0;
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = a > 0.0 ? uchar(std::lround(std::clamp(acc[c] / a, 0.0, 255.0))) : 0;
            row[4 * x + 3] = uchar(std::lround(alpha));
        }
    }
    return result;
}

} // namespace brisvane
