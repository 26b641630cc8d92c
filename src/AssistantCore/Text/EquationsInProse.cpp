/*
 * Finds small equations in running prose and rewrites them for speech. speakEquations() cuts the
 * text into tokens, classifies each with tokenKind() and gathers neighbours that could be
 * mathematics into a run, which any prose token ends. A run with both an operator and an operand
 * goes through speakEquation(), which rewrites grouping as commands and leaves the wording to
 * SpeakableMath; other runs are copied as they were. Tokens leave in the order they came, so the
 * surrounding prose and spacing survive.
 */
#include "Text/EquationsInProse.h"

#include "Text/Graphemes.h"
#include "Text/Regex.h"
#include "Text/SpeakableMath.h"

#include <QList>
#include <QSet>

using namespace Qt::StringLiterals;

namespace kolu::EquationsInProse {
namespace {

// Short English words that are prose, never variables.
const QSet<QString> &shortWords()
{
    // Consulted only for tokens of up to three letters, in lower case. Single letters are not
    // listed, so "a" counts as a variable.
    static const QSet<QString> words = {
        u"an"_s, u"the"_s, u"and"_s, u"or"_s, u"nor"_s, u"of"_s, u"to"_s, u"in"_s,
        u"on"_s, u"at"_s, u"by"_s, u"for"_s, u"is"_s, u"are"_s, u"was"_s, u"be"_s,
        u"as"_s, u"if"_s, u"so"_s, u"it"_s, u"its"_s, u"we"_s, u"you"_s, u"he"_s,
        u"she"_s, u"his"_s, u"her"_s, u"him"_s, u"not"_s, u"but"_s, u"per"_s, u"has"_s,
        u"had"_s, u"can"_s, u"may"_s, u"our"_s, u"all"_s, u"any"_s, u"one"_s, u"two"_s,
        u"six"_s, u"ten"_s, u"how"_s, u"why"_s, u"who"_s, u"yes"_s, u"no"_s, u"do"_s,
        u"did"_s, u"get"_s, u"got"_s, u"let"_s, u"see"_s, u"use"_s, u"say"_s, u"put"_s,
        u"new"_s, u"own"_s, u"few"_s, u"my"_s, u"me"_s, u"us"_s, u"up"_s, u"out"_s,
        u"off"_s, u"too"_s, u"now"_s, u"way"_s, u"big"_s, u"top"_s, u"end"_s, u"set"_s,
        u"add"_s, u"via"_s,
    };
    return words;
}

// Command names (without the backslash) that count as operators.
const QSet<QString> &strongCommands()
{
    // Looked up with case intact, which is why both "rightarrow" and "Rightarrow" appear.
    static const QSet<QString> names = {
        u"times"_s, u"cdot"_s, u"div"_s, u"neq"_s, u"approx"_s,
        u"sim"_s, u"equiv"_s, u"propto"_s, u"le"_s, u"ge"_s,
        u"pm"_s, u"mp"_s, u"to"_s, u"rightarrow"_s, u"rightleftharpoons"_s,
        u"Rightarrow"_s, u"leftrightarrow"_s, u"minus"_s, u"sqrt"_s, u"int"_s,
        u"sum"_s, u"in"_s, u"perp"_s, u"parallel"_s, u"overcomma"_s,
    };
    return names;
}

// Every strong token is one of these characters or starts with a backslash,
// so text without them holds no equation.
bool mayHoldOperator(const QString &text)
{
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'=': case u'<': case u'>': case u'+': case u'/': case u'^': case u'\\':
            return true;
        default:
            break;
        }
    }
    return false;
}

QString speakEquation(const QString &run)
{
    static const Regex quotientOfGroup(uR"(\)\s*/\s*)"_s, Regex::AnchorsMatchLines);
    // Only f, g and h standing alone count as function names, and the argument may not contain
    // parentheses itself.
    static const Regex functionCall(uR"((?<![A-Za-z\\])([fgh])\(([^()]+)\))"_s, Regex::AnchorsMatchLines);

    QString text = run;
    if (text.contains(u')')) {
        // Read later as a comma and "over", so "(a+b)/2" is not heard as a + b/2.
        text = quotientOfGroup.replace(text, [](const QStringList &) { return u") \\overcomma "_s; });
        text = functionCall.replace(text, [](const QStringList &g) { return g[1] + u" \\of "_s + g[2]; });
    }
    // The parentheses have done their work by now; spaces keep their neighbours from running
    // together.
    text.replace(u'(', u' ').replace(u')', u' ');
    return SpeakableMath::speakMath(text);
}

} // namespace

TokenKind tokenKind(QStringView token)
{
    if (token.isEmpty() || Graphemes::isWhitespace(token))
        return TokenKind::Space;
    // Commands outside the operator list, such as "\alpha", are operands.
    if (token.front() == u'\\')
        return strongCommands().contains(token.mid(1).toString()) ? TokenKind::Strong : TokenKind::Operand;
    if (Graphemes::isNumber(token))
        return TokenKind::Operand;
    if (Graphemes::isLetter(token)) {
        const QString lower = token.toString().toLower();
        // Asked before the length and short-word tests, so a math word is an operand however long
        // it is and even if it is also listed as prose.
        if (SpeakableMath::mathWords().contains(lower))
            return TokenKind::Operand;
        // Up to three letters, an unlisted word passes for variables: "xy" is an operand. Longer
        // words are prose.
        if (Graphemes::count(token) <= 3)
            return shortWords().contains(lower) ? TokenKind::Text : TokenKind::Operand;
        return TokenKind::Text;
    }
    switch (token.front().unicode()) {
    case u'=': case u'<': case u'>': case u'+': case u'/': case u'^':
        return TokenKind::Strong;
    // A hyphen is here and not among the operators, because it is common in prose: "x - 3" alone
    // is not treated as an equation.
    case u'-': case u'*': case u'_': case u'{': case u'}': case u'(': case u')': case u'|':
        return TokenKind::Symbol;
    default:
        return TokenKind::Text;
    }
}

QString speakEquations(const QString &text)
{
    if (!mayHoldOperator(text))
        return text;

    // The alternatives are tried in order, so a command or a decimal such as "3.5" stays one token
    // while "2x" splits into two. White space has its own alternative, which also takes the line
    // breaks that the final dot does not match.
    static const Regex tokenPattern(uR"(\\[A-Za-z]+|[A-Za-z]+|\d+(?:\.\d+)?|\s+|.)"_s);
    const QStringList tokens = tokenPattern.groupTexts(text, 0);
    // The tokens are meant to cover the text; should any character escape
    // them (or a huge text exhaust the match budget), leave the text whole
    // rather than drop what was not covered.
    qsizetype covered = 0;
    for (const QString &token : tokens)
        covered += token.size();
    if (covered != text.size())
        return text;

    QList<TokenKind> kinds;
    kinds.reserve(tokens.size());
    for (const QString &token : tokens)
        kinds.append(tokenKind(token));

    QString out;
    out.reserve(text.size() + 32);
    QList<qsizetype> pending; // indexes into tokens
    // Writes out the pending run and empties it. Outer white space is set aside first: in ": x =
    // 5." the pending tokens are a space and "x = 5", so first is 1, last is 5, and only "x = 5"
    // can be rewritten while the space is copied.
    const auto flush = [&] {
        // Positions within pending, not token indexes; first stays -1 when the run is empty or all
        // white space.
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = 0; i < pending.size(); ++i) {
            if (kinds[pending[i]] != TokenKind::Space) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first < 0) {
            for (const qsizetype t : pending)
                out += tokens[t];
            pending.clear();
            return;
        }
        // Both are required, so a lone slash or a bare number in prose stays as typed.
        bool strong = false;
        bool operand = false;
        QString run;
        for (qsizetype i = first; i <= last; ++i) {
            const TokenKind kind = kinds[pending[i]];
            strong = strong || kind == TokenKind::Strong;
            operand = operand || kind == TokenKind::Operand;
            run += tokens[pending[i]];
        }
        for (qsizetype i = 0; i < first; ++i)
            out += tokens[pending[i]];
        out += (strong && operand) ? speakEquation(run) : run;
        for (qsizetype i = last + 1; i < pending.size(); ++i)
            out += tokens[pending[i]];
        pending.clear();
    };

    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (kinds[i] == TokenKind::Text) {
            // The run precedes this token in the text, so it has to be written first.
            flush();
            out += tokens[i];
        } else {
            pending.append(i);
        }
    }
    // A text may end inside a run, which no prose token has closed.
    flush();
    return out;
}

} // namespace kolu::EquationsInProse
