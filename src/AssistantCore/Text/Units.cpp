/*
 * Turns unit symbols in prose into spoken names. speakUnits runs three passes over one string: a
 * number with its unit, a unit per unit, then the singular after a lone 1. The last pass looks for
 * plural words, so it has to follow the two that write them. The patterns, the singular rules and
 * the sets behind the cheap checks are all derived from the units() table on first use and only
 * read afterwards, so a new table row reaches all of them.
 */
#include "Text/Units.h"

#include "Text/Graphemes.h"
#include "Text/Regex.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

namespace kolu::Units {
namespace {

QString escapedForPattern(const QString &literal)
{
    QString out;
    out.reserve(literal.size() * 2);
    for (const QChar ch : literal) {
        if (ch.unicode() < 0x80 && !ch.isLetterOrNumber())
            out += u'\\';
        out += ch;
    }
    return out;
}

// Symbols longest first, so "min" wins over "m" and "kWh" over "kW".
QString alternation()
{
    QStringList symbols = units().keys();
    // The keys come in hash order. Symbols of equal length may stay in it, since two different
    // ones cannot both match at the same place.
    std::stable_sort(symbols.begin(), symbols.end(), [](const QString &a, const QString &b) {
        return Graphemes::count(a) > Graphemes::count(b);
    });
    for (QString &symbol : symbols)
        symbol = escapedForPattern(symbol);
    return symbols.join(u'|');
}

// Symbols that share their names, such as h and hr, yield two equal rules; the second then finds
// nothing left to change.
struct OneOfRule {
    QString phrase; // "1 " and the plural, the text the rule can touch
    QString replacement;
    std::unique_ptr<Regex> regex;
};

struct Rules {
    // Groups: 1 the white space, 2 the unit, 3 the per unit, 4 the power. The digit is only looked
    // behind at, so it stays in the text. The closing lookahead rejects a symbol that runs on into
    // a word or slash, so the m of "5 meters" is left alone.
    Regex withNumber;
    // Groups: 1 the unit, 2 the per unit, 3 the power. The numbers differ from withNumber because
    // no white space is captured here.
    Regex perUnit;
    std::vector<OneOfRule> oneOf;

    Rules()
        : withNumber(QStringLiteral(R"((?<=[0-9⁰¹²³⁴⁵⁶⁷⁸⁹₀-₉])(\s?)()") + alternation()
                         + QStringLiteral(R"()(?:/()") + alternation() + QStringLiteral(R"())?([²³])?(?![\w/]))"),
                     Regex::AnchorsMatchLines)
        , perUnit(QStringLiteral(R"((?<![\w/])()") + alternation() + QStringLiteral(R"()/()") + alternation()
                      + QStringLiteral(R"()([²³])?(?![\w/]))"),
                  Regex::AnchorsMatchLines)
    {
        for (auto it = units().cbegin(); it != units().cend(); ++it) {
            // Hertz and kelvin read the same in both forms and need no rule.
            if (it->singular == it->plural)
                continue;
            // The lookbehind keeps the plural where the 1 only ends a longer number, as in "11
            // meters" or "0.1 meters".
            oneOf.push_back({QStringLiteral("1 ") + it->plural, QStringLiteral("1 ") + it->singular,
                             std::make_unique<Regex>(QStringLiteral(R"((?<![\d.,])\b1 )") + escapedForPattern(it->plural)
                                                         + QStringLiteral(R"(\b)"),
                                                     Regex::AnchorsMatchLines)});
        }
    }
};

const Rules &rules()
{
    // A local static is initialized once even when several threads arrive together, which
    // speakUnits relies on to be thread-safe.
    static const Rules instance;
    return instance;
}

// Has to accept every digit in the lookbehind of withNumber, or the pattern would be skipped for
// text it matches. Accepting a few characters more, as the superscript range does, costs only a
// wasted run.
bool isDigitMark(QChar ch)
{
    const char16_t c = ch.unicode();
    return (c >= u'0' && c <= u'9') || (c >= 0x2070 && c <= 0x2079) || c == 0xB9 || c == 0xB2 || c == 0xB3
        || (c >= 0x2080 && c <= 0x2089);
}

// The first and last characters of the unit symbols: cheap necessary
// conditions that spare most sentences the long alternation patterns.
struct SymbolEdges {
    QSet<QChar> first;
    QSet<QChar> last;
};

const SymbolEdges &symbolEdges()
{
    static const SymbolEdges edges = [] {
        SymbolEdges e;
        for (auto it = units().cbegin(); it != units().cend(); ++it) {
            // front() and back() need a symbol of at least one character, so the table must not
            // hold an empty one.
            e.first.insert(it.key().front());
            e.last.insert(it.key().back());
        }
        return e;
    }();
    return edges;
}

// Somewhere a digit is followed, directly or after one white-space
// character, by a character that can start a unit symbol.
bool mayHaveUnitAfterNumber(QStringView text)
{
    const SymbolEdges &edges = symbolEdges();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (!isDigitMark(text[i]))
            continue;
        qsizetype next = i + 1;
        // A blank at the very end of the text is not stepped over; next would leave the text.
        if (text[next].isSpace() && next + 1 < text.size())
            ++next;
        // A hit only allows the pattern to run: "5 mice" passes because of its m, and the pattern
        // then refuses it.
        if (edges.first.contains(text[next]))
            return true;
    }
    return false;
}

// Somewhere a slash stands between the end and the start of unit symbols.
bool mayHaveUnitPerUnit(QStringView text)
{
    const SymbolEdges &edges = symbolEdges();
    // The bounds leave a neighbour on both sides of the slash. "his/hers" passes through s and h,
    // but the pattern refuses it, as a letter stands before the s.
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == u'/' && edges.last.contains(text[i - 1]) && edges.first.contains(text[i + 1]))
            return true;
    }
    return false;
}

// A group beyond the end of the list counts as empty, which unitWords reads as no second unit or
// no power.
QString groupOrEmpty(const QStringList &c, int group)
{
    return group < c.size() ? c[group] : QString();
}

} // namespace

// Both micro signs look alike but are different characters, so each has its own row.
const QHash<QString, UnitName> &units()
{
    static const QHash<QString, UnitName> table = [] {
        struct Row {
            const char16_t *symbol;
            const char *singular;
            const char *plural;
        };
        static constexpr Row rows[] = {
            {u"m", "meter", "meters"}, {u"cm", "centimeter", "centimeters"},
            {u"mm", "millimeter", "millimeters"}, {u"km", "kilometer", "kilometers"},
            {u"\u03BCm", "micrometer", "micrometers"}, {u"\u00B5m", "micrometer", "micrometers"},
            {u"nm", "nanometer", "nanometers"}, {u"s", "second", "seconds"},
            {u"ms", "millisecond", "milliseconds"}, {u"min", "minute", "minutes"},
            {u"h", "hour", "hours"}, {u"hr", "hour", "hours"},
            {u"kg", "kilogram", "kilograms"}, {u"g", "gram", "grams"},
            {u"mg", "milligram", "milligrams"}, {u"L", "liter", "liters"},
            {u"mL", "milliliter", "milliliters"}, {u"mol", "mole", "moles"},
            {u"N", "newton", "newtons"}, {u"J", "joule", "joules"},
            {u"kJ", "kilojoule", "kilojoules"}, {u"W", "watt", "watts"},
            {u"kW", "kilowatt", "kilowatts"}, {u"kWh", "kilowatt hour", "kilowatt hours"},
            {u"V", "volt", "volts"}, {u"A", "amp", "amps"},
            {u"mA", "milliamp", "milliamps"}, {u"\u03A9", "ohm", "ohms"},
            {u"Hz", "hertz", "hertz"}, {u"kHz", "kilohertz", "kilohertz"},
            {u"MHz", "megahertz", "megahertz"}, {u"Pa", "pascal", "pascals"},
            {u"kPa", "kilopascal", "kilopascals"}, {u"atm", "atmosphere", "atmospheres"},
            {u"K", "kelvin", "kelvin"}, {u"eV", "electron volt", "electron volts"},
            {u"cal", "calorie", "calories"}, {u"kcal", "kilocalorie", "kilocalories"},
        };
        QHash<QString, UnitName> t;
        for (const Row &row : rows)
            t.insert(QString::fromUtf16(row.symbol), {QString::fromLatin1(row.singular), QString::fromLatin1(row.plural)});
        return t;
    }();
    return table;
}

QString unitWords(const QString &symbol, const QString &perSymbol, const QString &power)
{
    const auto unit = units().constFind(symbol);
    if (unit == units().constEnd())
        return symbol;
    // Only the first unit is plural: m, s and ² give "meters per second squared".
    QString words = unit->plural;
    // An empty or unknown second symbol adds no words.
    const auto per = units().constFind(perSymbol);
    if (per != units().constEnd())
        words += QStringLiteral(" per ") + per->singular;
    if (power == u"²")
        words += QStringLiteral(" squared");
    else if (power == u"³")
        words += QStringLiteral(" cubed");
    return words;
}

QString speakUnits(const QString &text)
{
    const Rules &r = rules();
    QString out = text;
    if (mayHaveUnitAfterNumber(out)) {
        out = r.withNumber.replace(out, [](const QStringList &c) {
            // The captured blank is dropped and one space written instead, so "5km" and "5 km"
            // both give "5 kilometers".
            return u' ' + unitWords(c[2], groupOrEmpty(c, 3), groupOrEmpty(c, 4));
        });
    }
    if (mayHaveUnitPerUnit(out)) {
        out = r.perUnit.replace(out, [](const QStringList &c) {
            return unitWords(c[1], groupOrEmpty(c, 2), groupOrEmpty(c, 3));
        });
    }
    // Units are always read in the plural first; a lone 1 takes the singular.
    // Only the rules whose phrase follows some "1 " can match; find those
    // before running any of them.
    std::vector<const OneOfRule *> candidates;
    for (qsizetype at = out.indexOf(u"1 "); at >= 0; at = out.indexOf(u"1 ", at + 1)) {
        const QStringView rest = QStringView(out).sliced(at);
        for (const OneOfRule &rule : r.oneOf) {
            // A rule is listed once however often its phrase occurs.
            if (rest.startsWith(rule.phrase) && std::find(candidates.begin(), candidates.end(), &rule) == candidates.end())
                candidates.push_back(&rule);
        }
    }
    // In table order, as the rules would run without this shortcut.
    std::sort(candidates.begin(), candidates.end());
    // A candidate may still change nothing: "11 meters" contains "1 meters", but the lookbehind
    // refuses it.
    for (const OneOfRule *rule : candidates)
        out = rule->regex->replace(out, [&](const QStringList &) { return rule->replacement; });
    return out;
}

} // namespace kolu::Units
