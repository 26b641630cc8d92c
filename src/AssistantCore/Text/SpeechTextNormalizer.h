#pragma once

#include <QString>

namespace kolu {

// Rewrites one piece of answer text into plain words a speech synthesizer can
// say: code blocks, images and markdown marks go, inline code and links keep
// their text, LaTeX math is read out, the science notation of ordinary prose
// is put into words, and the lines are joined into one run of sentences.
struct SpeechTextNormalizer {
    // Pure and thread-safe; never fails. The result holds no line breaks, no
    // runs of white space and no white space at either end, and is empty when
    // nothing in the text can be spoken.
    [[nodiscard]] static QString speakable(const QString &text);
};

} // namespace kolu
