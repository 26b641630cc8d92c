#pragma once

#include <QList>

namespace kolu {

// Whole-clip sample-rate conversion with a windowed-sinc filter (raised-cosine
// window over 8 zero crossings each side, cut off at the lower Nyquist
// frequency). The weights of each output sample are normalised, so a constant
// signal stays constant right up to both ends.
namespace AudioResampler {

// The samples at `to` Hz: count × to ÷ from samples, rounded half away from
// zero. Empty for empty input, a rate that is not a positive number, or a
// length that no list can hold; the input itself when the rates are equal.
[[nodiscard]] QList<float> resample(const QList<float> &samples, double from, double to);

} // namespace AudioResampler

} // namespace kolu
