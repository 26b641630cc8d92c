#pragma once

#include "Base/Error.h"
#include "Engines/SpeechToText.h"
#include "Pipeline/PipelineState.h"

namespace kolu {

// Every transcription of the placeholder Listener fails with this. The
// description is the user sentence; plainDescription() is for logs.
class MicrophoneUnavailable : public Error {
public:
    MicrophoneUnavailable();
    [[nodiscard]] static QString plainDescription();
};

// Stands in for a Listener that cannot be had, so that the pipeline can still
// be built and typed questions still work. Loads instantly, holds no state.
class UnavailableSpeechToText final : public SpeechToText {
public:
    UnavailableSpeechToText();

    [[nodiscard]] const ModelManifest &manifest() const override { return m_manifest; }
    QCoro::Task<> load() override;
    QCoro::Task<> unload() override;
    // Throws MicrophoneUnavailable, whatever the clip.
    QCoro::Task<QString> transcribe(AudioClip clip) override;

private:
    const ModelManifest m_manifest;
};

// A turn is under way: a talk-key press barges in, and quitting waits for it.
[[nodiscard]] constexpr bool isBusy(PipelineState state)
{
    switch (state) {
    case PipelineState::Transcribing:
    case PipelineState::Thinking:
    case PipelineState::Speaking:
        return true;
    case PipelineState::Idle:
    case PipelineState::Listening:
        return false;
    }
    return false;
}

} // namespace kolu
