#pragma once

#include "Concurrency/AsyncStream.h"
#include "Engines/VoiceInputEvent.h"

#include <QCoroTask>

namespace kolu {

// The microphone.
class VoiceInput {
public:
    virtual ~VoiceInput() = default;

    // One stream for the whole life of the input; it never fails.
    [[nodiscard]] virtual AsyncStream<VoiceInputEvent> &events() = 0;
    // Readies capture ahead of the first press; throws when the microphone is
    // not allowed or not present.
    virtual QCoro::Task<> prepare() = 0;
    // Key down starts recording; key up ends it and reports one utterance
    // (none when the press was too short to hold speech).
    virtual QCoro::Task<> pushToTalk(bool isDown) = 0;
    // Starts or ends hands-free listening; starting throws when the speech
    // detector cannot be made.
    virtual QCoro::Task<> listenLive(bool enabled) = 0;
    // Ends recording and live listening without an utterance.
    virtual QCoro::Task<> stop() = 0;
};

} // namespace kolu
