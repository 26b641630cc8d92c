#pragma once

#include <any>
#include <span>
#include <utility>

namespace kolu {

// The voice-activity part of the speech package: scores 16 kHz slices in
// order, carrying a streaming state from one slice to the next. The detector
// owns the state and the order of calls; the model itself keeps none.
class VoiceActivityModel {
public:
    using State = std::any;

    virtual ~VoiceActivityModel() = default;

    // The state that scores the next slice as the start of a new stream.
    [[nodiscard]] virtual State freshState() const = 0;
    // The speech probability (0..1) of one slice and the state after it;
    // throws kolu::Error when the slice cannot be scored.
    [[nodiscard]] virtual std::pair<float, State> score(std::span<const float> slice, const State &state) const = 0;
};

} // namespace kolu
