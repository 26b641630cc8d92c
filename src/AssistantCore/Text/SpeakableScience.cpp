/*
 * Runs prose through a fixed chain of string-to-string passes, in the order set by speakScience.
 * Early passes write plain words. Later ones turn superscripts, root signs and Unicode symbols
 * into LaTeX-like markup ("^2", "\sqrt{2}", "\pi"), which the equation reader gets first, and
 * command names still left after it are then spoken. The passes written here begin with a cheap
 * character test and hand the text back unchanged when their pattern cannot match. Lookup tables
 * and patterns are function statics, built on first use and only read afterwards.
 */
#include "Text/SpeakableScience.h"

#include "Text/ChemicalFormulas.h"
#include "Text/EquationsInProse.h"
#include "Text/Graphemes.h"
#include "Text/Regex.h"
#include "Text/SpeakableMath.h"
#include "Text/Units.h"
#include "Text/WordRewrite.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <vector>

using namespace Qt::StringLiterals;

namespace kolu::SpeakableScience {
namespace {

// p-scale terms and their spoken letters, in the order they are applied.
const std::vector<WordRewrite> &pScaleWords()
{
    static const std::vector<WordRewrite> terms = [] {
        std::vector<WordRewrite> out;
        // Case has to match, so "PH" and "ph" stay as they are.
        out.emplace_back(u"pH"_s, u"P H"_s, Qt::CaseSensitive);
        out.emplace_back(u"pKa"_s, u"P K A"_s, Qt::CaseSensitive);
        out.emplace_back(u"pKb"_s, u"P K B"_s, Qt::CaseSensitive);
        out.emplace_back(u"pOH"_s, u"P O H"_s, Qt::CaseSensitive);
        return out;
    }();
    return terms;
}

// One row of the table: a single UTF-16 unit, so a character outside the Basic Multilingual Plane
// does not fit, and a command name without its backslash, which symbolReplacements() adds.
struct SymbolCommand {
    char16_t character;
    const char16_t *command;
};

// Unicode math symbols and Greek letters, turned into the LaTeX commands
// that the equation reader and the command table know.
constexpr SymbolCommand symbolCommands[] = {
    {u'\u2248', u"approx"}, {u'\u2260', u"neq"}, {u'\u2264', u"le"},
    {u'\u2265', u"ge"}, {u'\u00B1', u"pm"}, {u'\u2213', u"mp"},
    {u'\u00D7', u"times"}, {u'\u00F7', u"div"}, {u'\u00B7', u"cdot"},
    {u'\u22C5', u"cdot"}, {u'\u221D', u"propto"}, {u'\u2261', u"equiv"},
    {u'\u2192', u"rightarrow"}, {u'\u27F6', u"rightarrow"}, {u'\u21CC', u"rightleftharpoons"},
    {u'\u21D2', u"Rightarrow"}, {u'\u2194', u"leftrightarrow"}, {u'\u221E', u"infty"},
    {u'\u2211', u"sum"}, {u'\u222B', u"int"}, {u'\u2202', u"partial"},
    {u'\u2207', u"nabla"}, {u'\u2212', u"minus"}, {u'\u00BD', u"half"},
    {u'\u2153', u"third"}, {u'\u00BC', u"quarter"}, {u'\u00BE', u"threequarters"},
    {u'\u2234', u"therefore"}, {u'\u2235', u"because"}, {u'\u2208', u"in"},
    {u'\u22A5', u"perp"}, {u'\u2225', u"parallel"}, {u'\u2220', u"angle"},
    {u'\u210F', u"hbar"}, {u'\u03B1', u"alpha"}, {u'\u03B2', u"beta"},
    {u'\u03B3', u"gamma"}, {u'\u03B4', u"delta"}, {u'\u03B5', u"epsilon"},
    {u'\u03B6', u"zeta"}, {u'\u03B7', u"eta"}, {u'\u03B8', u"theta"},
    {u'\u03B9', u"iota"}, {u'\u03BA', u"kappa"}, {u'\u03BB', u"lambda"},
    {u'\u03BC', u"mu"}, {u'\u00B5', u"mu"}, {u'\u03BD', u"nu"},
    {u'\u03BE', u"xi"}, {u'\u03BF', u"omicron"}, {u'\u03C0', u"pi"},
    {u'\u03C1', u"rho"}, {u'\u03C3', u"sigma"}, {u'\u03C2', u"sigma"},
    {u'\u03C4', u"tau"}, {u'\u03C5', u"upsilon"}, {u'\u03C6', u"phi"},
    {u'\u03D5', u"phi"}, {u'\u03C7', u"chi"}, {u'\u03C8', u"psi"},
    {u'\u03C9', u"omega"}, {u'\u0393', u"Gamma"}, {u'\u0394', u"Delta"},
    {u'\u2206', u"Delta"}, {u'\u0398', u"Theta"}, {u'\u039B', u"Lambda"},
    {u'\u039E', u"Xi"}, {u'\u03A0', u"Pi"}, {u'\u03A3', u"Sigma"},
    {u'\u03A6', u"Phi"}, {u'\u03A8', u"Psi"}, {u'\u03A9', u"Omega"},
};
// Adding or removing a row means changing this count too, so a row lost in an edit stops the
// build.
static_assert(std::size(symbolCommands) == 72);

// Each character's replacement, " \name ". The characters are distinct and
// no replacement holds one of them, so one pass gives the same text as
// replacing them one after the other.
const QHash<char16_t, QString> &symbolReplacements()
{
    static const QHash<char16_t, QString> table = [] {
        QHash<char16_t, QString> out;
        // The blanks keep the name apart from its neighbours: "2πr" becomes "2 \pi r", where
        // "\pir" would be taken as one longer command name. tidySpaces() later removes the
        // surplus.
        for (const SymbolCommand &s : symbolCommands)
            out.insert(s.character, u" \\"_s + QString::fromUtf16(s.command) + u' ');
        return out;
    }();
    return table;
}

// Slash-joined word pairs read with "or" rather than "over".
const QSet<QString> &orPairs()
{
    // Entries must be lower case, because speakWordPairs() lower-cases both words before the
    // lookup. Order counts: "yes/no" is found, "no/yes" is not.
    static const QSet<QString> pairs = {
        u"and/or"_s, u"either/or"_s, u"he/she"_s, u"him/her"_s, u"his/her"_s,
        u"yes/no"_s, u"on/off"_s, u"true/false"_s, u"input/output"_s, u"pass/fail"_s,
    };
    return pairs;
}

// True when some character of text satisfies `before` and the one after it
// satisfies `after`: the cheap test of whether a rule's pattern can match.
template<typename Before, typename After>
bool hasPair(const QString &text, Before before, After after)
{
    // The predicates may accept too much but not too little: a needless yes only costs a pattern
    // run, while a wrong no switches the rule off for that text. Text shorter than two characters
    // gives false.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (before(text[i]) && after(text[i + 1]))
            return true;
    }
    return false;
}

// A digit as the patterns' \d sees it; a surrogate may be half of one
// outside the Basic Multilingual Plane.
bool mayBeDigit(QChar ch)
{
    return ch.isDigit() || ch.isSurrogate();
}

bool containsAny(const QString &text, QStringView characters)
{
    for (const QChar ch : text) {
        if (characters.contains(ch))
            return true;
    }
    return false;
}

QString mapped(QStringView run, const QHash<QChar, QChar> &table)
{
    QString out;
    out.reserve(run.size());
    // A character without an entry is kept, so the result is as long as the run.
    for (const QChar ch : run)
        out += table.value(ch, ch);
    return out;
}

QString speakPScale(QString text)
{
    // These are the second letters of the terms in pScaleWords(); a new term with another second
    // letter has to be added here as well, or it is reached only by chance.
    const auto scaleLetter = [](QChar ch) { return ch == u'H' || ch == u'K' || ch == u'O'; };
    if (!hasPair(text, [](QChar ch) { return ch == u'p'; }, scaleLetter))
        return text;
    for (const WordRewrite &term : pScaleWords())
        text = term.apply(text);
    return text;
}

QString speakRatios(const QString &text)
{
    if (!text.contains(u':') || !text.contains(u"ratio"))
        return text;
    // The lookahead demands the word "ratio" after the numbers but leaves it out of the match, so
    // "3:2:1 ratio" becomes "3 to 2 to 1 ratio" while a clock time such as "10:30" is left alone.
    static const Regex ratio(uR"((\d+(?::\d+)+)(?=\s+ratio))"_s, Regex::AnchorsMatchLines);
    return ratio.replace(text, [](const QStringList &g) { return QString(g[1]).replace(u':', u" to "_s); });
}

QString speakRanges(const QString &text)
{
    if (!hasPair(text, mayBeDigit, [](QChar ch) { return ch == u'-'; }))
        return text;
    // "10-20" becomes "10 to 20" and "1.5-2.5" becomes "1.5 to 2.5". The look-around on both sides
    // refuses numbers that are part of something longer, so "A1-5" and "1.2.3-4" are not touched.
    static const Regex range(uR"((?<![\w.])(\d+(?:\.\d+)?)-(\d+(?:\.\d+)?)(?![\w.]))"_s, Regex::AnchorsMatchLines);
    return range.replace(text, [](const QStringList &g) { return g[1] + u" to "_s + g[2]; });
}

QString speakConcentrations(const QString &text)
{
    if (!text.contains(u'['))
        return text;
    // The content must start with a capital letter, which leaves "[1]" and "[see below]" alone,
    // and a bracket followed by "(" is skipped as the text of a link. Only the brackets go: the
    // formula inside is still raw for speakFormulas().
    static const Regex concentration(uR"(\[([A-Z][A-Za-z0-9₀-₉⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻+\-()]*)\](?!\())"_s, Regex::AnchorsMatchLines);
    return concentration.replace(text, [](const QStringList &g) { return u"the concentration of "_s + g[1]; });
}

QString speakScientificNotation(const QString &text)
{
    if (!hasPair(text, mayBeDigit, [](QChar ch) { return ch == u'e' || ch == u'E'; }))
        return text;
    // "1.5e-3" becomes "1.5 times 10 to the power of minus 3"; a plus sign is matched but not
    // spoken. The word boundaries keep the rule off digits inside longer names.
    static const Regex scientific(uR"(\b(\d+(?:\.\d+)?)[eE]([+-]?)(\d+)\b)"_s, Regex::AnchorsMatchLines);
    return scientific.replace(text, [](const QStringList &g) {
        return g[1] + u" times 10 to the power of "_s + (g[2] == u"-" ? u"minus "_s : QString()) + g[3];
    });
}

QString speakDegrees(QString text)
{
    if (!text.contains(u'°'))
        return text;
    static const Regex celsius(uR"(°\s?C\b)"_s, Regex::AnchorsMatchLines);
    static const Regex fahrenheit(uR"(°\s?F\b)"_s, Regex::AnchorsMatchLines);
    // The signs with a scale letter go first, since the bare replacement at the end would leave
    // the "C" or "F" behind as a loose letter. "25 °C" briefly gets two spaces, which tidySpaces()
    // reduces to one.
    text = celsius.replace(text, [](const QStringList &) { return u" degrees Celsius"_s; });
    text = fahrenheit.replace(text, [](const QStringList &) { return u" degrees Fahrenheit"_s; });
    return text.replace(u"°"_s, u" degrees"_s);
}

QString speakOhmsAsWord(const QString &text)
{
    if (!text.contains(u'Ω'))
        return text;
    // Has to run before speakSymbols(), which would turn the sign into "\Omega" and have the
    // letter read instead of the unit.
    static const Regex ohms(uR"(\b(in|of)\s+Ω)"_s, Regex::AnchorsMatchLines);
    return ohms.replace(text, [](const QStringList &g) { return g[1] + u" ohms"_s; });
}

QString speakSuperscripts(const QString &text)
{
    // The characters here and in the pattern below must stay the same set: one added to the
    // pattern alone would be missed in text that holds none of the others.
    if (!containsAny(text, u"⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻ⁿⁱˣ"))
        return text;
    static const Regex run(uR"([⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻ⁿⁱˣ]+)"_s, Regex::AnchorsMatchLines);
    return run.replace(text, [](const QStringList &g) {
        const QString plain = mapped(g[0], ChemicalFormulas::superscripts());
        // A single character gives "^2"; a longer run needs braces to stay one exponent, so "¹⁰"
        // gives "^{10}".
        return Graphemes::count(g[0]) == 1 ? u'^' + plain : u"^{"_s + plain + u'}';
    });
}

QString speakSubscripts(const QString &text)
{
    if (!containsAny(text, u"₀₁₂₃₄₅₆₇₈₉ₙᵢₓ"))
        return text;
    static const Regex run(uR"([₀₁₂₃₄₅₆₇₈₉ₙᵢₓ]+)"_s, Regex::AnchorsMatchLines);
    // "x₁₂" becomes "x 12": the whole run is one number, set off from its letter by a space.
    return run.replace(text, [](const QStringList &g) {
        return u' ' + mapped(g[0], ChemicalFormulas::subscripts());
    });
}

QString speakSymbols(const QString &text)
{
    const QHash<char16_t, QString> &table = symbolReplacements();
    qsizetype firstHit = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The lowest key in the table is U+00B1, so ASCII text never costs a hash lookup. A new
        // symbol below U+00B0 would be ignored unless this bound is lowered, both here and in the
        // loop below.
        if (c >= 0xB0 && table.contains(c)) {
            firstHit = i;
            break;
        }
    }
    if (firstHit < 0)
        return text;
    QString out = text.left(firstHit);
    out.reserve(text.size() + 32);
    for (qsizetype i = firstHit; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const auto it = c >= 0xB0 ? table.constFind(c) : table.constEnd();
        if (it != table.constEnd())
            out += *it;
        else
            out += text[i];
    }
    return out;
}

QString speakRemainingCommands(const QString &text)
{
    if (!text.contains(u'\\'))
        return text;
    // Takes the longest run of letters as the name. A backslash before anything else stays in the
    // text.
    static const Regex command(uR"(\\([A-Za-z]+))"_s, Regex::AnchorsMatchLines);
    return command.replace(text, [](const QStringList &g) { return SpeakableMath::commandWords(g[1]); });
}

QString speakWordPairs(const QString &text)
{
    if (!text.contains(u'/'))
        return text;
    static const Regex pair(uR"(\b([A-Za-z]+)/([A-Za-z]+)\b)"_s, Regex::AnchorsMatchLines);
    return pair.replace(text, [](const QStringList &g) {
        if (orPairs().contains(g[1].toLower() + u'/' + g[2].toLower())) {
            // Avoids a doubled "or": "and/or" becomes "and or", while "yes/no" becomes "yes or
            // no". The words keep the case they were written in.
            const bool secondIsOr = g[2].compare(u"or", Qt::CaseInsensitive) == 0;
            return g[1] + u' ' + (secondIsOr ? QString() : u"or "_s) + g[2];
        }
        return g[1] + u" over "_s + g[2];
    });
}

QString tidySpaces(const QString &text)
{
    // Line feeds are left out on purpose, as the caller still splits the text into lines after
    // this pass.
    static const Regex runOfBlanks(uR"([ \t]{2,})"_s, Regex::AnchorsMatchLines);
    static const Regex spaceBeforePunctuation(uR"( +([,.;:!?]))"_s, Regex::AnchorsMatchLines);
    QString out = text;
    if (out.contains(u"  "_s) || out.contains(u'\t'))
        out = runOfBlanks.replace(out, [](const QStringList &) { return u" "_s; });
    static const QString punctuation = u",.;:!?"_s;
    if (hasPair(out, [](QChar ch) { return ch == u' '; }, [](QChar ch) { return punctuation.contains(ch); }))
        out = spaceBeforePunctuation.replace(out, [](const QStringList &g) { return g[1]; });
    return out;
}

} // namespace

QString speakRoots(const QString &text)
{
    if (!text.contains(u'√'))
        return text;
    const QList<QStringView> characters = Graphemes::split(text);
    // The bounds check lets the code below look past the last character, as happens when a root
    // sign ends the text. Only the first code unit is compared, so a sign carrying a combining
    // mark still counts.
    const auto startsWith = [&](qsizetype i, QChar c) {
        return i < characters.size() && characters[i].front() == c;
    };
    QString out;
    out.reserve(text.size() + 16);
    qsizetype i = 0;
    while (i < characters.size()) {
        if (!startsWith(i, u'√')) {
            out += characters[i++];
            continue;
        }
        ++i;
        QString inside;
        if (startsWith(i, u'(')) {
            int depth = 0;
            qsizetype j = i;
            // Counts nesting so that "√(a(b+c))d" takes "a(b+c)" and leaves the "d". If the group
            // is never closed, j stops at the end and the rest of the text becomes the argument.
            for (; j < characters.size(); ++j) {
                if (startsWith(j, u'('))
                    ++depth;
                else if (startsWith(j, u')') && --depth == 0)
                    break;
            }
            for (qsizetype k = i + 1; k < j && k < characters.size(); ++k)
                inside += characters[k];
            // Leaves the pair added below as the only braces: "√(x¹⁰)" arrives as "√(x^{10})" and
            // leaves as " \sqrt{x^10}".
            inside.remove(u'{').remove(u'}');
            i = j + 1;
        } else {
            // Without parentheses the root ends at the first operator or blank: "√2x+1" gives "
            // \sqrt{2x}+1".
            while (i < characters.size()
                   && (Graphemes::isLetter(characters[i]) || Graphemes::isNumber(characters[i])
                       || characters[i] == u"."))
                inside += characters[i++];
        }
        out += u" \\sqrt{"_s + inside + u'}';
    }
    return out;
}

QString speakScience(const QString &input)
{
    QString text = speakPScale(input);
    text = speakRatios(text);
    text = speakRanges(text);
    text = speakConcentrations(text);
    // Formulas and units come before the superscript and subscript passes, which would break them
    // up: "H₂O" would already read "H 2O" and "m/s²" would be "m/s^2".
    text = ChemicalFormulas::speakFormulas(text);
    text = Units::speakUnits(text);
    text = speakScientificNotation(text);
    text = speakDegrees(text);
    text = speakOhmsAsWord(text);
    text = speakSuperscripts(text);
    text = speakSubscripts(text);
    // Must precede speakSymbols(): in "√π" the letter is taken into the root, but after that pass
    // a blank would follow the sign and the root would be empty.
    text = speakRoots(text);
    text = speakSymbols(text);
    // Needs the commands written by the passes above, so it runs before speakRemainingCommands()
    // replaces them with words.
    text = EquationsInProse::speakEquations(text);
    text = speakRemainingCommands(text);
    // Comes late because it rewrites a slash between any two words: "km/h" reaching it would be
    // read "km over h".
    text = speakWordPairs(text);
    return tidySpaces(text);
}

} // namespace kolu::SpeakableScience
