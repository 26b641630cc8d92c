#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

// Cleans the text of one narration line into something that reads well aloud:
// common chemical formulas spelled out, questions and sentences still holding
// notation dropped, at most maxWords words kept.
struct SpokenSentenceGuard {
    static constexpr int maxWords = 25;

    // Nothing when no speakable sentence remains.
    [[nodiscard]] std::optional<QString> clean(const QString &text) const;

    // Subscript digits ₀…₉ made plain.
    [[nodiscard]] static QString plainDigits(const QString &text);
    // Sentences end after ".", "!" or "?" followed by white space; each is
    // trimmed and empty ones are dropped.
    [[nodiscard]] static QStringList sentences(const QString &text);
    // One sentence cut to at most maxWords words, preferably at a comma and
    // never ending on a filler word, with a closing full stop.
    [[nodiscard]] static QString shorten(const QString &sentence);
};

} // namespace kolu
