// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Image resizing with Lanczos resampling (three lobes), the filter the application icon is scaled with.
// Qt offers only bilinear smoothing, which blurs small icons and aliases large reductions. Pure function,
// any thread.

#include <QImage>

namespace brisvane {

// `image` resized to `width` × `height` with a separable Lanczos-3 filter, as RGBA8888. On reduction the
// filter widens with the scale, so every source pixel contributes; weights are normalised, so flat areas
// stay exactly flat, and colour is filtered premultiplied by alpha, so transparent pixels lend no colour to
// the edges. A null image or a size below 1 gives a null image. Never throws.
QImage lanczos_resize(const QImage& image, int width, int height);

} // namespace brisvane
