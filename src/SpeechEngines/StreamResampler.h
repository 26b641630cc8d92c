#pragma once

#include <memory>
#include <vector>

struct soxr;

namespace kolu {

// Converts one continuous mono stream chunk by chunk, keeping the
// converter's filter history between chunks. A chunk's output may lag its
// input by the converter's delay: what is held back comes out with the next
// chunk, or with finish(). One instance per stream, used from one task at a
// time.
class StreamResampler {
public:
    StreamResampler(double fromRate, double toRate);
    ~StreamResampler();
    StreamResampler(const StreamResampler &) = delete;
    StreamResampler &operator=(const StreamResampler &) = delete;

    // What the converter produced for this chunk; the chunk itself when the
    // rates are equal or no converter could be made; empty on a converter error.
    [[nodiscard]] std::vector<float> convert(const std::vector<float> &chunk);

    // Ends the stream: what the converter still held back. Nothing may be
    // converted after it.
    [[nodiscard]] std::vector<float> finish();

    // Output rate divided by input rate.
    [[nodiscard]] double ratio() const { return m_ratio; }
    // Samples at the output rate that the converter still holds back; 0 without one.
    [[nodiscard]] double delay() const;

private:
    struct Deleter {
        void operator()(soxr *converter) const;
    };
    std::unique_ptr<soxr, Deleter> m_converter;
    double m_ratio;
};

} // namespace kolu
