#pragma once

#include <QString>

namespace kolu {

// Removes the reasoning a model writes between <think> and </think> from its
// streamed text, holding back the end of a piece while it could still be the
// start of a tag. One filter per generation. The text it gives is the same
// however the stream is cut into pieces.
class ThinkingFilter {
public:
    // The visible text of the next piece that may be shown now (possibly empty).
    [[nodiscard]] QString filter(const QString &piece);
    // Once, after the last piece: the held-back text that turned out to be
    // visible. An unfinished reasoning block is dropped.
    [[nodiscard]] QString flush();

private:
    void show(QStringView text, QString &output);

    QString m_buffer;               // undecided text: a possible start of the next tag
    bool m_thinking = false;        // inside a reasoning block
    bool m_trimLeading = false;     // a block just closed: drop white space before the next visible text
    bool m_closedBefore = false;    // some block has closed
    bool m_shownSinceClose = false; // visible text came out after the latest closed block
};

} // namespace kolu
