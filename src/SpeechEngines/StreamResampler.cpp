#include "SpeechEngines/StreamResampler.h"

#include <soxr.h>

#include <cmath>
#include <cstdint>

namespace kolu {

void StreamResampler::Deleter::operator()(soxr *converter) const
{
    soxr_delete(converter);
}

StreamResampler::StreamResampler(double fromRate, double toRate)
    : m_ratio(toRate / fromRate)
{
    const bool usable = fromRate > 0.0 && toRate > 0.0 && std::isfinite(fromRate) && std::isfinite(toRate);
    if (!usable || fromRate == toRate)
        return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t converter = soxr_create(fromRate, toRate, 1, &error, &io, &quality, nullptr);
    if (error) {
        soxr_delete(converter);
        return;
    }
    m_converter.reset(converter);
}

StreamResampler::~StreamResampler() = default;

std::vector<float> StreamResampler::convert(const std::vector<float> &chunk)
{
    if (chunk.empty())
        return {};
    if (!m_converter)
        return chunk;
    if (chunk.size() > UINT32_MAX)
        return {};

    // Room for the chunk at the new rate plus what the converter may release
    // from earlier chunks; the loop below covers anything beyond.
    std::vector<float> out(size_t(m_ratio * double(chunk.size())) + 64);
    size_t consumed = 0;
    size_t produced = 0;
    while (consumed < chunk.size()) {
        // soxr takes no more input than the output room allows.
        if (produced == out.size())
            out.resize(out.size() + size_t(m_ratio * double(chunk.size() - consumed)) + 64);
        size_t used = 0;
        size_t made = 0;
        // Input is never null here: a null input would tell soxr the stream ended and flush it.
        const soxr_error_t error = soxr_process(m_converter.get(), chunk.data() + consumed, chunk.size() - consumed,
                                                &used, out.data() + produced, out.size() - produced, &made);
        if (error)
            return {};
        consumed += used;
        produced += made;
        if (used == 0 && made == 0) // no progress despite room: never spin
            break;
    }
    out.resize(produced);
    return out;
}

std::vector<float> StreamResampler::finish()
{
    if (!m_converter)
        return {};
    std::vector<float> out;
    for (;;) {
        const size_t produced = out.size();
        out.resize(produced + 1024);
        size_t made = 0;
        // A null input tells soxr that the stream ended.
        const soxr_error_t error = soxr_process(m_converter.get(), nullptr, 0, nullptr, out.data() + produced,
                                                out.size() - produced, &made);
        out.resize(produced + (error ? 0 : made));
        if (error || made == 0)
            return out;
    }
}

double StreamResampler::delay() const
{
    return m_converter ? soxr_delay(m_converter.get()) : 0.0;
}

} // namespace kolu
