#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

namespace kolu {

// User-perceived characters (grapheme clusters) and the character classes the
// text rules use. A class of a whole character is the Unicode property of its
// first code point, so "é" written as e + combining accent is a letter and
// an emoji with a skin-tone modifier is one character.
namespace Graphemes {

// The code points of a text; a lone surrogate comes out as itself.
class CodePoints {
public:
    explicit CodePoints(QStringView text) : m_text(text) {}

    class iterator {
    public:
        iterator(QStringView text, qsizetype pos) : m_text(text), m_pos(pos) {}
        char32_t operator*() const
        {
            const char16_t c = m_text[m_pos].unicode();
            if (QChar::isHighSurrogate(c) && m_pos + 1 < m_text.size()
                && QChar::isLowSurrogate(m_text[m_pos + 1].unicode()))
                return QChar::surrogateToUcs4(c, m_text[m_pos + 1].unicode());
            return c;
        }
        iterator &operator++()
        {
            m_pos += (**this > 0xFFFF) ? 2 : 1;
            return *this;
        }
        bool operator!=(const iterator &other) const { return m_pos != other.m_pos; }

    private:
        QStringView m_text;
        qsizetype m_pos;
    };

    [[nodiscard]] iterator begin() const { return {m_text, 0}; }
    [[nodiscard]] iterator end() const { return {m_text, m_text.size()}; }

private:
    QStringView m_text;
};

[[nodiscard]] inline CodePoints codePoints(QStringView text) { return CodePoints(text); }

// The first code point of text, or 0 when it is empty.
[[nodiscard]] char32_t first(QStringView text);

// Calls visit(start, length) for every user-perceived character, in order.
void forEach(QStringView text, const std::function<void(qsizetype start, qsizetype length)> &visit);

// The start of the user-perceived character that ends at position end (which
// must lie on a character boundary); 0 when end is 0.
[[nodiscard]] qsizetype previousBoundary(QStringView text, qsizetype end);

// The number of user-perceived characters.
[[nodiscard]] qsizetype count(QStringView text);

// The user-perceived characters of text, as views into it.
[[nodiscard]] QList<QStringView> split(QStringView text);

// Character classes of one user-perceived character.
[[nodiscard]] bool isWhitespace(QStringView character);
[[nodiscard]] bool isLetter(QStringView character);
[[nodiscard]] bool isNumber(QStringView character);
[[nodiscard]] bool isUppercase(QStringView character);
[[nodiscard]] bool isLowercase(QStringView character);

} // namespace Graphemes
} // namespace kolu
