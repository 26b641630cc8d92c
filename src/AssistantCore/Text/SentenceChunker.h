#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

// Cuts a streamed answer into speakable pieces, normally whole sentences, as
// early as it safely can. It only decides where to cut: apart from trimming
// white space at both ends of a piece it never changes the text. A fenced
// code block (```) and display math ($$ ... $$) are never cut.
//
// A sentence end (". ? !", looking through closing quotes, brackets and
// emphasis marks) counts only once white space follows it, and not after an
// abbreviation ("e.g.", "Dr.") or an initial ("J."). The first piece may end
// at a comma once it holds firstChunkMinWords words; a buffer of more than
// maxWords words is cut at its last comma, or else its last white space.
//
// A plain value owned by the one task that feeds it: one per answer.
class SentenceChunker {
public:
    SentenceChunker(int maxWords, int firstChunkMinWords);

    // Feeds the next streamed text; returns the pieces it completed, in order.
    [[nodiscard]] QStringList append(const QString &text);
    // Ends the stream: returns what is left (trimmed), or nothing when the
    // buffer is blank. Open fences and formulas are closed; emittedCount stays.
    [[nodiscard]] std::optional<QString> flush();

    [[nodiscard]] int maxWords() const { return m_maxWords; }
    [[nodiscard]] int firstChunkMinWords() const { return m_firstChunkMinWords; }
    [[nodiscard]] const QString &buffer() const { return m_buffer; }
    [[nodiscard]] bool inCodeFence() const { return m_inCodeFence; }
    [[nodiscard]] bool inDisplayMath() const { return m_inDisplayMath; }
    [[nodiscard]] int emittedCount() const { return m_emittedCount; }

    // The number of maximal runs of non-white-space characters in text.
    [[nodiscard]] static qsizetype words(QStringView text);

private:
    void handle(QStringView character, QStringList &out);
    void emitPiece(QStringView text, QStringList &out);
    // Replaces the buffer by its part from `from` on.
    void keepFrom(qsizetype from);
    [[nodiscard]] bool endsAtBoundary(QStringView text) const;
    void splitLongBuffer(QStringList &out);
    [[nodiscard]] qsizetype lastCommaFollowedBySpace(QStringView text) const;

    int m_maxWords;
    int m_firstChunkMinWords;
    QString m_buffer;
    bool m_inCodeFence = false;
    bool m_inDisplayMath = false;
    int m_emittedCount = 0;
    // Word count of m_buffer, kept up to date character by character so a
    // long run without white space never gets rescanned.
    qsizetype m_bufferWords = 0;
    bool m_bufferEndsInWord = false;
    // End of the last closed display formula in m_buffer: no long-buffer cut
    // is made before it.
    qsizetype m_uncuttable = 0;
};

} // namespace kolu
