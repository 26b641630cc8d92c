#include "Audio/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <vector>

namespace kolu::AudioResampler {
namespace {

constexpr double kZeroCrossings = 8.0;
// Longer outputs are refused rather than risking an allocation no machine can make.
constexpr double kMaxOutputSamples = double(std::numeric_limits<qint32>::max());
// Beyond this many phases (or weights) the table costs more than it saves.
constexpr std::int64_t kMaxPhases = 4096;
constexpr std::int64_t kMaxTableWeights = std::int64_t(1) << 20;

double weightAt(double x, double scale)
{
    const double a = std::numbers::pi * x;
    const double window = 0.5 + 0.5 * std::cos(a / kZeroCrossings);
    const double sinc = x == 0.0 ? 1.0 : std::sin(a) / a;
    return scale * window * sinc;
}

struct Filter {
    const float *in;
    qsizetype count;
    double ratio;
    double scale;
    double halfWidth;
};

float finish(double sum, double weightSum)
{
    return weightSum != 0.0 ? float(sum / weightSum) : 0.0f;
}

// Every weight computed where it is used: any pair of rates.
void resampleDirect(const Filter &f, float *out, qsizetype outCount)
{
    const double last = double(f.count - 1);
    for (qsizetype i = 0; i < outCount; ++i) {
        const double centre = f.ratio * double(i);
        const double lo = std::min(std::max(0.0, std::ceil(centre - f.halfWidth)), double(f.count));
        const double hi = std::min(last, std::floor(centre + f.halfWidth));
        if (hi < lo)
            continue;
        double sum = 0.0;
        double weightSum = 0.0;
        for (qsizetype j = qsizetype(lo); j <= qsizetype(hi); ++j) {
            const double w = weightAt(f.scale * (double(j) - centre), f.scale);
            weightSum += w;
            sum += w * double(f.in[j]);
        }
        out[i] = finish(sum, weightSum);
    }
}

// With whole-number rates from = F·g and to = T·g, output i sits at input
// position k + p/T with p = F·i mod T: its weights depend on the phase p
// alone, so T tables replace a sine and a cosine per tap.
struct PhaseTable {
    qsizetype firstOffset = 0; // first tap, relative to k
    std::vector<double> weights;
    double weightSum = 0.0; // summed in tap order, as an unclipped window would be
};

void resampleByPhase(const Filter &f, std::int64_t stepNumerator, std::int64_t phases, float *out,
                     qsizetype outCount)
{
    std::vector<PhaseTable> tables(std::size_t(phases), PhaseTable{});
    for (std::int64_t p = 0; p < phases; ++p) {
        const double frac = double(p) / double(phases);
        const double first = std::ceil(frac - f.halfWidth);
        const double lastTap = std::floor(frac + f.halfWidth);
        PhaseTable &t = tables[std::size_t(p)];
        t.firstOffset = qsizetype(first);
        for (double d = first; d <= lastTap; d += 1.0) {
            const double w = weightAt(f.scale * (d - frac), f.scale);
            t.weights.push_back(w);
            t.weightSum += w;
        }
    }

    const std::int64_t whole = stepNumerator / phases;
    const std::int64_t rest = stepNumerator % phases;
    std::int64_t k = 0; // integer part of the centre
    std::int64_t p = 0; // phase numerator
    for (qsizetype i = 0; i < outCount; ++i) {
        const PhaseTable &t = tables[std::size_t(p)];
        const qsizetype taps = qsizetype(t.weights.size());
        const qsizetype start = qsizetype(k) + t.firstOffset;
        const qsizetype lo = std::max<qsizetype>(0, start);
        const qsizetype hi = std::min<qsizetype>(f.count - 1, start + taps - 1);
        if (hi >= lo) {
            const double *w = t.weights.data() + (lo - start);
            const float *x = f.in + lo;
            const qsizetype n = hi - lo + 1;
            double sum = 0.0;
            if (n == taps) {
                // Four running sums keep the adder busy; the order changes
                // the sum only far below what a float output can show.
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                qsizetype j = 0;
                for (; j + 4 <= n; j += 4) {
                    s0 += w[j] * double(x[j]);
                    s1 += w[j + 1] * double(x[j + 1]);
                    s2 += w[j + 2] * double(x[j + 2]);
                    s3 += w[j + 3] * double(x[j + 3]);
                }
                for (; j < n; ++j)
                    s0 += w[j] * double(x[j]);
                sum = (s0 + s1) + (s2 + s3);
                out[i] = finish(sum, t.weightSum);
            } else {
                double weightSum = 0.0;
                for (qsizetype j = 0; j < n; ++j) {
                    weightSum += w[j];
                    sum += w[j] * double(x[j]);
                }
                out[i] = finish(sum, weightSum);
            }
        }
        k += whole;
        p += rest;
        if (p >= phases) {
            p -= phases;
            ++k;
        }
    }
}

std::optional<std::int64_t> wholeRate(double rate)
{
    if (rate != std::floor(rate) || rate > 1.0e12)
        return std::nullopt;
    return std::int64_t(rate);
}

} // namespace

QList<float> resample(const QList<float> &samples, double from, double to)
{
    if (samples.isEmpty() || !(from > 0.0) || !(to > 0.0))
        return {};
    if (from == to)
        return samples;

    const double ratio = from / to;
    const double length = std::round(double(samples.size()) / ratio);
    if (!(length < kMaxOutputSamples))
        return {};
    const auto outCount = qsizetype(length);
    if (outCount == 0)
        return {};

    const double scale = std::min(to / from, 1.0);
    const Filter filter{samples.constData(), samples.size(), ratio, scale, kZeroCrossings / scale};

    QList<float> out(outCount, 0.0f);
    float *o = out.data();

    const auto f = wholeRate(from);
    const auto t = wholeRate(to);
    if (f && t) {
        const std::int64_t g = std::gcd(*f, *t);
        const std::int64_t phases = *t / g;
        const double taps = 2.0 * filter.halfWidth + 2.0;
        if (phases <= kMaxPhases && phases <= outCount && double(phases) * taps <= double(kMaxTableWeights)) {
            resampleByPhase(filter, *f / g, phases, o, outCount);
            return out;
        }
    }
    resampleDirect(filter, o, outCount);
    return out;
}

} // namespace kolu::AudioResampler
