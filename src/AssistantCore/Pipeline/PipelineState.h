#pragma once

namespace kolu {

// The pipeline's coarse activity; the application model derives the orb, the
// panel and the menu-bar icon from it. Every turn ends in Idle.
enum class PipelineState {
    Idle,         // nothing in progress
    Listening,    // the microphone is taking a question
    Transcribing, // the Listener is turning the recorded clip into text
    Thinking,     // a turn was added and no answer audio has started yet
    Speaking,     // the first answer clip or narration sentence has started
};

} // namespace kolu
