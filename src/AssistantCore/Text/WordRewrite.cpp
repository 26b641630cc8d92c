/*
 * Replaces one whole word by its spoken form, using a pattern built once in the constructor and a
 * plain search that decides whether it has to run.
 */
#include "Text/WordRewrite.h"

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

// Quotes every character that could mean something in an ICU pattern.
QString escapedForPattern(const QString &word)
{
    QString out;
    for (const QChar ch : word) {
        if (ch.unicode() < 0x80 && !ch.isLetterOrNumber())
            out += u'\\';
        out += ch;
    }
    return out;
}

} // namespace

WordRewrite::WordRewrite(const QString &word, const QString &spoken, Qt::CaseSensitivity sensitivity)
    : m_word(word)
    , m_spoken(spoken)
    , m_sensitivity(sensitivity)
    , m_pattern(std::make_unique<Regex>((sensitivity == Qt::CaseInsensitive ? uR"((?i)\b)"_s : uR"(\b)"_s)
                                            + escapedForPattern(word) + uR"(\b)"_s,
                                        Regex::AnchorsMatchLines))
{
}

QString WordRewrite::apply(const QString &text) const
{
    // Follows the same case rule as the pattern. A hit can still be refused there, as for "pH"
    // inside "pHs".
    if (!text.contains(m_word, m_sensitivity))
        return text;
    return m_pattern->replace(text, [this](const QStringList &) { return m_spoken; });
}

} // namespace kolu
