/*
 * Finds formula-shaped stretches of prose with one regular expression and replaces those that hold
 * up as formulas with their spoken form. The pattern checks only the shape. For each match,
 * formulaParts() then checks the symbols against the element table and cuts the body into parts,
 * and readFormula() decides from those parts whether to speak the match or hand it back untouched.
 * The element and script tables are built on first use and only read after that.
 */
#include "Text/ChemicalFormulas.h"

#include "Text/Graphemes.h"
#include "Text/Regex.h"

#include <QStringView>

namespace kolu::ChemicalFormulas {
namespace {

// The first character decides, which is enough because formulaParts() never mixes letters and
// digits in one part.
bool isSymbolPart(const QString &part)
{
    return !part.isEmpty() && Graphemes::isLetter(part);
}

bool isNumberPart(const QString &part)
{
    return !part.isEmpty() && Graphemes::isNumber(part);
}

// "Na" is read letter by letter: "N A".
QString spelledSymbol(const QString &symbol)
{
    QStringList letters;
    for (const QChar ch : symbol.toUpper())
        letters << QString(ch);
    return letters.join(u' ');
}

// The spoken form of a match, or the match itself when it is no formula.
QString readFormula(const QStringList &c)
{
    // Group 1 holds the digits in front, group 2 the symbols, counts and parentheses, group 3 the
    // charge; the first and last may be empty.
    const QString &coefficient = c[1];
    const QString &body = c[2];
    const QString &charge = c[3];
    const std::optional<QStringList> parts = formulaParts(body);
    // "DNA" ends here, since D is not in the element table.
    if (!parts)
        return c[0];

    qsizetype symbols = 0;
    bool twoLetterSymbol = false;
    bool hasNumber = false;
    for (const QString &part : *parts) {
        if (isSymbolPart(part)) {
            ++symbols;
            twoLetterSymbol = twoLetterSymbol || Graphemes::count(part) == 2;
        } else if (isNumberPart(part)) {
            hasNumber = true;
        }
    }
    // "US" passes the element check as U and S but is left alone: two symbols, neither of two
    // letters, and no count, charge or parenthesis. "NaCl" passes through the last condition.
    const bool isFormula = hasNumber || !charge.isEmpty() || body.contains(u'(') || (symbols >= 2 && twoLetterSymbol);
    if (!isFormula)
        return c[0];

    QStringList words;
    if (!coefficient.isEmpty())
        words << coefficient;
    for (const QString &part : *parts)
        words << (isSymbolPart(part) ? spelledSymbol(part) : part);
    if (!charge.isEmpty()) {
        QString plain;
        // Superscripts become plain characters, and an ASCII charge passes through unchanged, so
        // the code below handles one notation: "²⁻" becomes "2-" and is read as "2 minus".
        for (const QChar ch : charge)
            plain += superscripts().value(ch, ch);
        QString digits;
        for (const QChar ch : plain) {
            if (ch.isDigit())
                digits += ch;
        }
        if (!digits.isEmpty())
            words << digits;
        // The pattern lets a charge end only in a plus or a minus sign, so whatever is not a plus
        // is a minus.
        words << (plain.endsWith(u'+') ? QStringLiteral("plus") : QStringLiteral("minus"));
    }
    return words.join(u' ');
}

bool hasAsciiCapital(const QString &text)
{
    for (const QChar ch : text) {
        if (ch >= u'A' && ch <= u'Z')
            return true;
    }
    return false;
}

} // namespace

const QSet<QString> &elements()
{
    static const QSet<QString> symbols = [] {
        QSet<QString> s;
        const QString all = QStringLiteral(
            "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr "
            "Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb "
            "Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr "
            "Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og");
        for (const QString &symbol : all.split(u' '))
            s.insert(symbol);
        return s;
    }();
    return symbols;
}

const QHash<QChar, QChar> &superscripts()
{
    static const QHash<QChar, QChar> table = {
        {QChar(0x2070), u'0'}, {QChar(0x00B9), u'1'}, {QChar(0x00B2), u'2'}, {QChar(0x00B3), u'3'},
        {QChar(0x2074), u'4'}, {QChar(0x2075), u'5'}, {QChar(0x2076), u'6'}, {QChar(0x2077), u'7'},
        {QChar(0x2078), u'8'}, {QChar(0x2079), u'9'}, {QChar(0x207A), u'+'}, {QChar(0x207B), u'-'},
        {QChar(0x207F), u'n'}, {QChar(0x2071), u'i'}, {QChar(0x02E3), u'x'},
    };
    return table;
}

const QHash<QChar, QChar> &subscripts()
{
    static const QHash<QChar, QChar> table = {
        {QChar(0x2080), u'0'}, {QChar(0x2081), u'1'}, {QChar(0x2082), u'2'}, {QChar(0x2083), u'3'},
        {QChar(0x2084), u'4'}, {QChar(0x2085), u'5'}, {QChar(0x2086), u'6'}, {QChar(0x2087), u'7'},
        {QChar(0x2088), u'8'}, {QChar(0x2089), u'9'}, {QChar(0x2099), u'n'}, {QChar(0x1D62), u'i'},
        {QChar(0x2093), u'x'},
    };
    return table;
}

std::optional<QStringList> formulaParts(const QString &body)
{
    const QList<QStringView> characters = Graphemes::split(body);
    QStringList parts;
    for (qsizetype i = 0; i < characters.size();) {
        const QStringView c = characters[i];
        if (c == u"(" || c == u")") {
            ++i;
        } else if (Graphemes::isUppercase(c)) {
            QString symbol = c.toString();
            ++i;
            // A lowercase letter always joins the capital before it, so "Co" is one symbol while
            // "CO" is two.
            if (i < characters.size() && Graphemes::isLowercase(characters[i]))
                symbol += characters[i++];
            if (!elements().contains(symbol))
                return std::nullopt;
            parts << symbol;
        } else {
            QString count;
            for (; i < characters.size(); ++i) {
                const QStringView d = characters[i];
                // The subscript table must be asked first: a subscript digit also counts as a
                // number, and the next branch would keep it in its subscript form.
                if (d.size() == 1 && subscripts().contains(d.front()))
                    count += subscripts().value(d.front());
                else if (Graphemes::isNumber(d))
                    count += d;
                else
                    break;
            }
            // No digit was consumed, so the character fits nowhere in a formula. Returning also
            // ends a loop that would otherwise stay on this index.
            if (count.isEmpty())
                return std::nullopt;
            parts << count;
        }
    }
    return parts;
}

QString speakFormulas(const QString &text)
{
    // Every body starts with a capital letter A to Z.
    if (!hasAsciiCapital(text))
        return text;
    // The lookarounds keep a match from starting or ending inside a longer word. An ASCII charge
    // counts only before white space, closing punctuation or a line end, so the hyphen in "C-H" is
    // no charge. In "Ca2+" the body takes the 2 and the charge is just "+", which still reads "C A
    // 2 plus".
    static const Regex formula(
        QStringLiteral(R"((?<![\w\\^_])(\d*)((?:[A-Z][a-z]?(?:\d+|[₀-₉]+)?|\((?:[A-Z][a-z]?(?:\d+|[₀-₉]+)?)+\)(?:\d+|[₀-₉]+)?)+)((?:[⁰¹²³⁴⁵⁶⁷⁸⁹]*[⁺⁻]|\d?[+-](?=[\s,.;:!?)\]]|$)))?(?![\w(]))"),
        Regex::AnchorsMatchLines);
    return formula.replace(text, readFormula);
}

} // namespace kolu::ChemicalFormulas
