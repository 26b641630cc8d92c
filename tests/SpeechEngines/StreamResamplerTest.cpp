/*
 * Feeds sine tones to StreamResampler in chunks of uneven size and measures what comes out: sample
 * counts, the level of a tone at a given frequency, and equality with the input where nothing is
 * converted. A converting resampler carries its state from one convert() to the next and holds
 * back some output, which delay() reports and finish() releases at the end of the stream. Separate
 * streams therefore get separate resamplers. Where the start-up would disturb a level, the first
 * output samples are cut off before measuring.
 */
#include "SpeechEngines/StreamResampler.h"

#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kolu;
using kolu::testing::amplitudeAt;
using kolu::testing::sineSamples;

namespace {

// Feeds the signal in chunks of the given sizes, cycling through them.
std::vector<float> streamThrough(StreamResampler &resampler, const std::vector<float> &signal,
                                 const std::vector<size_t> &chunkSizes)
{
    // finish() is not called here, so the result lacks the tail the resampler still holds.
    std::vector<float> out;
    size_t at = 0;
    for (size_t k = 0; at < signal.size(); ++k) {
        // A signal of 1000 samples with sizes 1 and 480 is cut into 1, 480, 1, 480 and 38. The
        // list must not be empty and needs a size above zero, or the loop could not advance.
        const size_t n = std::min(chunkSizes[k % chunkSizes.size()], signal.size() - at);
        const std::vector<float> chunk(signal.begin() + long(at), signal.begin() + long(at + n));
        const auto converted = resampler.convert(chunk);
        out.insert(out.end(), converted.begin(), converted.end());
        at += n;
    }
    return out;
}

} // namespace

TEST(StreamResampler, EqualRatesReturnEveryChunkUnchanged)
{
    StreamResampler resampler(16000, 16000);
    // The last chunk goes beyond the range from -1 to 1, so clipping would be noticed as well.
    for (const auto &chunk :
         {sineSamples(440, 16000, 333), sineSamples(440, 16000, 1, 5), std::vector<float>{1.5f, -2.0f}}) {
        EXPECT_EQ(resampler.convert(chunk), chunk);
    }
    EXPECT_TRUE(resampler.convert({}).empty());
    EXPECT_EQ(resampler.delay(), 0.0);
}

TEST(StreamResampler, UnusableRatesPassChunksThroughInsteadOfFailing)
{
    const auto chunk = sineSamples(440, 16000, 100);
    // NaN needs its own case because it compares false with everything, so a check like rate <= 0
    // would let it through.
    for (const double rate : {0.0, -48000.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        StreamResampler from(rate, 16000);
        EXPECT_EQ(from.convert(chunk), chunk);
        StreamResampler to(48000, rate);
        EXPECT_EQ(to.convert(chunk), chunk);
    }
}

TEST(StreamResampler, DownsamplingInUnevenChunksKeepsTheToneAndRemovesWhatCannotPass)
{
    StreamResampler resampler(48000, 16000);
    // 1 kHz passes; 11 kHz is above the new Nyquist frequency and must not fold back to 5 kHz.
    auto signal = sineSamples(1000, 48000, 48000);
    const auto high = sineSamples(11000, 48000, 48000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += high[i];
    // Sizes such as 1 and 7 are no multiples of 3, so the resampler must carry its position
    // between input samples over to the next chunk.
    const auto out = streamThrough(resampler, signal, {1, 480, 4097, 7, 1024, 12288, 333});

    const std::vector<float> settled(out.begin() + 1000, out.end()); // past the converter's start-up
    EXPECT_NEAR(amplitudeAt(settled, 1000, 16000), 0.5, 0.02);
    EXPECT_LT(amplitudeAt(settled, 5000, 16000), 0.01) << "the 11 kHz tone folded back";
}

TEST(StreamResampler, OutputTracksTheInputWithinTheConverterDelayUntilFinished)
{
    StreamResampler resampler(48000, 16000);
    EXPECT_DOUBLE_EQ(resampler.ratio(), 1.0 / 3.0);
    const auto signal = sineSamples(300, 48000, 96000);
    size_t produced = 0;
    size_t fed = 0;
    // After the first chunk of 1500 samples 500 are due, so at most 501 may have come out, and no
    // fewer than 498 less the delay. The delay counts output samples and is asked for anew after
    // each chunk.
    const size_t chunkSizes[] = {1500, 17, 3000, 441};
    for (size_t k = 0; fed < signal.size(); ++k) {
        const size_t n = std::min(chunkSizes[k % 4], signal.size() - fed);
        const std::vector<float> chunk(signal.begin() + long(fed), signal.begin() + long(fed + n));
        produced += resampler.convert(chunk).size();
        fed += n;
        const double expected = double(fed) / 3.0;
        // Held back: at most the converter's delay (plus rounding); never more out than in.
        ASSERT_LE(double(produced), expected + 1.0) << "after " << fed << " input samples";
        ASSERT_GE(double(produced), expected - resampler.delay() - 2.0) << "after " << fed << " input samples";
    }
    EXPECT_GT(resampler.delay(), 0.0) << "the stream was not ended yet, so the tail is still held";
    EXPECT_LT(double(produced), double(fed) / 3.0);

    const auto tail = resampler.finish();
    // 96000 input samples make 32000 at a third of the rate, counting the converted chunks and the
    // tail together.
    EXPECT_NEAR(double(produced + tail.size()), double(fed) / 3.0, 1.0) << "finishing releases all that was held";
    ASSERT_FALSE(tail.empty());
    float peak = 0.0f;
    for (const float s : tail)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.25f) << "the held-back tail is the tone, not silence";
    EXPECT_TRUE(resampler.finish().empty());
    EXPECT_TRUE(StreamResampler(16000, 16000).finish().empty()) << "nothing is held without a converter";
}

TEST(StreamResampler, ChunkingDoesNotChangeTheStream)
{
    const auto signal = sineSamples(700, 44100, 44100);
    StreamResampler whole(44100, 16000);
    StreamResampler pieces(44100, 16000);
    const auto a = whole.convert(signal);
    const auto b = streamThrough(pieces, signal, {1, 2, 1000, 511, 4096});
    // Neither stream is finished, so the two may hold back different amounts; only the part both
    // have given out is compared.
    const size_t common = std::min(a.size(), b.size());
    // One second gives about 16000 samples, so this keeps the comparison from passing on a nearly
    // empty output.
    ASSERT_GT(common, 15000u);
    for (size_t i = 0; i < common; ++i)
        ASSERT_NEAR(a[i], b[i], 1e-4) << "sample " << i;
}

TEST(StreamResampler, UpsamplingGivesTheRatioOfSamples)
{
    StreamResampler resampler(16000, 48000);
    const auto out = streamThrough(resampler, sineSamples(440, 16000, 16000), {160});
    // One second should give 48000 samples, but the stream is not finished, so the delay, counted
    // in output samples, is still missing.
    EXPECT_NEAR(double(out.size()), 48000.0 - resampler.delay(), 3.0);
    const std::vector<float> settled(out.begin() + 2000, out.end());
    EXPECT_NEAR(amplitudeAt(settled, 440, 48000), 0.5, 0.02);
}
