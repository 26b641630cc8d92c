/*
 * Turns LaTeX-style math into words by a chain of text replacements in which each step relies on
 * the ones before it. speakMath drives the chain: it unwraps \text, spells short letter runs,
 * resolves fractions and roots, then powers, subscripts, the remaining commands and the operators,
 * and finally tidies the spacing. Steps that need the backslash names run before the general
 * command step consumes them. The patterns and word tables are function-local statics, built on
 * first use and shared by later calls.
 */
#include "Text/SpeakableMath.h"

#include "Text/Regex.h"

#include <array>
#include <utility>

namespace kolu::SpeakableMath {
namespace {

using Captures = QStringList;

// The padding keeps inserted words from fusing with their neighbours; speakMath collapses the
// surplus at the end.
QString spaced(const QString &words)
{
    return u' ' + words + u' ';
}

// Letters of a short run, one by one: "xy" is read as the variables x y.
QString spellOut(const QString &letters)
{
    QString out;
    out.reserve(letters.size() * 2);
    for (const QChar ch : letters) {
        if (!out.isEmpty())
            out += u' ';
        out += ch;
    }
    return out;
}

QString speakFractionsAndRoots(QString text)
{
    // The groups exclude braces, so only a fraction with no braces inside its arguments matches.
    // Its replacement has none either, which lets the enclosing command match on a later pass.
    static const Regex fraction(QStringLiteral(R"(\\frac\{([^{}]*)\}\{([^{}]*)\})"), Regex::AnchorsMatchLines);
    static const Regex root(QStringLiteral(R"(\\sqrt\{([^{}]*)\})"), Regex::AnchorsMatchLines);
    // Innermost first, one nesting level per pass. Passes are capped: each
    // rescans the whole text, and no real formula nests this deep, so hostile
    // input cannot make the work quadratic.
    constexpr int maxNestingPasses = 256;
    for (int pass = 0; pass < maxNestingPasses; ++pass) {
        // For \frac{1}{\sqrt{2}} the first pass can only replace the root, the second then matches
        // the fraction, and the third changes nothing and returns.
        QString next = fraction.replace(text, [](const Captures &c) { return spaced(c[1] + QStringLiteral(" over ") + c[2]); });
        next = root.replace(next, [](const Captures &c) { return QStringLiteral(" the square root of ") + c[1] + u' '; });
        if (next == text)
            return text;
        text = std::move(next);
    }
    return text;
}

} // namespace

const QSet<QString> &mathWords()
{
    // Lower-case entries, compared by speakMath with a lower-cased run, so "Sin" stays whole too.
    // It looks up only runs of two or three letters, so a longer entry would have no effect there.
    static const QSet<QString> words = {
        QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("tan"), QStringLiteral("sec"),
        QStringLiteral("csc"), QStringLiteral("cot"), QStringLiteral("log"), QStringLiteral("ln"),
        QStringLiteral("exp"), QStringLiteral("max"), QStringLiteral("min"), QStringLiteral("lim"),
        QStringLiteral("det"), QStringLiteral("mod"), QStringLiteral("gcd"), QStringLiteral("arg"),
    };
    return words;
}

const QHash<QString, QString> &commands()
{
    // Keys are command names without the backslash. An empty value means the command is silent,
    // which is different from a name that is absent.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // Greek letters and words spoken as their own name.
        for (const char *name : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
                                 "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau",
                                 "upsilon", "phi", "chi", "psi", "omega", "times", "partial", "angle", "minus",
                                 "therefore", "because", "of"})
            t.insert(QString::fromLatin1(name), QString::fromLatin1(name));
        // Sizing and font commands say nothing.
        for (const char *name : {"left", "right", "quad", "qquad", "displaystyle", "mathrm", "mathbf"})
            t.insert(QString::fromLatin1(name), QString());
        // The array size is written out and must follow the list: an extra entry does not compile,
        // and a missing one leaves a pair of null pointers that would be inserted as an empty
        // name.
        static constexpr std::array<std::pair<const char *, const char *>, 53> spoken = {{
            {"varepsilon", "epsilon"}, {"varphi", "phi"}, {"Gamma", "gamma"}, {"Delta", "delta"},
            {"Theta", "theta"}, {"Lambda", "lambda"}, {"Xi", "xi"}, {"Pi", "pi"}, {"Sigma", "sigma"},
            {"Phi", "phi"}, {"Psi", "psi"}, {"Omega", "omega"},
            {"cdot", "times"}, {"div", "divided by"}, {"neq", "is not equal to"}, {"ne", "is not equal to"},
            {"approx", "is approximately"}, {"sim", "is about"}, {"equiv", "is equivalent to"},
            {"propto", "is proportional to"}, {"le", "is less than or equal to"},
            {"leq", "is less than or equal to"}, {"ge", "is greater than or equal to"},
            {"geq", "is greater than or equal to"}, {"ll", "is much less than"}, {"gg", "is much greater than"},
            {"pm", "plus or minus"}, {"mp", "minus or plus"}, {"to", "tends to"}, {"rightarrow", "gives"},
            {"longrightarrow", "gives"}, {"leftrightarrow", "is in equilibrium with"},
            {"rightleftharpoons", "is in equilibrium with"}, {"Rightarrow", "implies"}, {"infty", "infinity"},
            {"nabla", "del"}, {"int", "the integral of"}, {"sum", "the sum of"}, {"prod", "the product of"},
            {"cdots", "and so on"}, {"ldots", "and so on"}, {"dots", "and so on"}, {"circ", "degrees"},
            {"degree", "degrees"}, {"hbar", "h bar"}, {"half", "one half"}, {"third", "one third"},
            {"quarter", "one quarter"}, {"threequarters", "three quarters"}, {"overcomma", ", over"},
            {"in", "is in"}, {"perp", "is perpendicular to"}, {"parallel", "is parallel to"},
        }};
        for (const auto &[name, words] : spoken)
            t.insert(QString::fromLatin1(name), QString::fromLatin1(words));
        return t;
    }();
    return table;
}

QString commandWords(const QString &name)
{
    // A name not in the table is spoken as it stands, so \sin gives "sin", while \left is found
    // with an empty value and gives nothing.
    const auto it = commands().constFind(name);
    return it == commands().constEnd() ? name : *it;
}

QString speakPowers(const QString &text)
{
    if (!text.contains(u'^'))
        return text;
    // The lookahead stops a match on the first digit of a longer exponent: x^2 is "x squared", but
    // x^23 is left for wordPower and becomes "x to the power of 23".
    static const Regex squared(QStringLiteral(R"(\^(?:2|\{2\})(?![\w}]))"), Regex::AnchorsMatchLines);
    static const Regex cubed(QStringLiteral(R"(\^(?:3|\{3\})(?![\w}]))"), Regex::AnchorsMatchLines);
    static const Regex bracedPower(QStringLiteral(R"(\^\{([^{}]*)\})"), Regex::AnchorsMatchLines);
    static const Regex wordPower(QStringLiteral(R"(\^(\w+))"), Regex::AnchorsMatchLines);
    QString out = squared.replace(text, [](const Captures &) { return QStringLiteral(" squared"); });
    out = cubed.replace(out, [](const Captures &) { return QStringLiteral(" cubed"); });
    const auto toThePowerOf = [](const Captures &c) { return QStringLiteral(" to the power of ") + c[1]; };
    // The general forms come after squared and cubed, since they would also match ^{2} and ^3 and
    // leave those nothing to do.
    out = bracedPower.replace(out, toThePowerOf);
    return wordPower.replace(out, toThePowerOf);
}

QString speakMath(const QString &math)
{
    static const Regex textCommand(QStringLiteral(R"(\\text\{([^{}]*)\})"), Regex::AnchorsMatchLines);
    // The lookbehind rejects a backslash or a letter, so command names such as \ne are not spelled
    // out. Runs of four or more letters do not match and stay as words.
    static const Regex letterRun(QStringLiteral(R"((?<![\\A-Za-z])([A-Za-z]{2,3})(?![A-Za-z]))"), Regex::AnchorsMatchLines);
    // The following letter or backslash is only looked at, not consumed, so it stays in the text
    // for the later steps.
    static const Regex digitBeforeLetter(QStringLiteral(R"((\d)(?=[A-Za-z\\]))"), Regex::AnchorsMatchLines);
    static const Regex bracedSubscript(QStringLiteral(R"(_\{([^{}]*)\})"), Regex::AnchorsMatchLines);
    static const Regex subscript(QStringLiteral(R"(_(\w))"), Regex::AnchorsMatchLines);
    static const Regex command(QStringLiteral(R"(\\([A-Za-z]+))"), Regex::AnchorsMatchLines);
    static const Regex whiteSpace(QStringLiteral(R"(\s+)"), Regex::AnchorsMatchLines);
    static const Regex spaceBeforeComma(QStringLiteral(R"(\s+,)"), Regex::AnchorsMatchLines);
    static constexpr std::array<std::pair<char16_t, const char *>, 7> operatorWords = {{
        {u'=', "equals"}, {u'+', "plus"}, {u'-', "minus"}, {u'<', "is less than"},
        {u'>', "is greater than"}, {u'/', "over"}, {u'*', "times"},
    }};

    // Read once from the input, as no later step adds a backslash; plain math skips the command
    // passes.
    const bool hasCommand = math.contains(u'\\');
    QString out = math;
    if (hasCommand)
        out = textCommand.replace(out, [](const Captures &c) { return spaced(c[1]); });
    // Before any words are written, so only the input's own letters are spelled.
    out = letterRun.replace(out, [](const Captures &c) {
        // A bare "sin" stays a word, while "xy" becomes "x y".
        return mathWords().contains(c[1].toLower()) ? c[1] : spellOut(c[1]);
    });
    if (hasCommand)
        out = speakFractionsAndRoots(out);
    // Must precede speakPowers: x^2y becomes "x^2 y" and reads "x squared y", where otherwise
    // wordPower would take "2y" as the exponent.
    out = digitBeforeLetter.replace(out, [](const Captures &c) { return c[1] + u' '; });
    out = speakPowers(out);
    if (out.contains(u'_')) {
        const auto spacedGroup = [](const Captures &c) { return u' ' + c[1]; };
        // The braced form goes first and takes the whole group, so x_{10} becomes "x 10".
        out = bracedSubscript.replace(out, spacedGroup);
        out = subscript.replace(out, spacedGroup);
    }
    // Runs after the fraction step, because \frac is not in the table and would come out as the
    // word "frac". It also runs after the letter step, which would spell out short words such as
    // "is" and "to".
    if (hasCommand)
        out = command.replace(out, [](const Captures &c) { return spaced(commandWords(c[1])); });
    // None of the words contains an operator character, so the order of the table does not matter.
    for (const auto &[character, words] : operatorWords) {
        if (out.contains(QChar(character)))
            out.replace(QChar(character), spaced(QString::fromLatin1(words)));
    }
    // Braces that only grouped something, as in {x}, and stray backslashes become spaces, so the
    // text on either side stays apart.
    for (const char16_t leftover : {u'{', u'}', u'\\'})
        out.replace(QChar(leftover), QStringLiteral(" "));
    out = whiteSpace.replace(out, [](const Captures &) { return QStringLiteral(" "); }).trimmed();
    // Needs the collapsed text and closes the gap that padding leaves before a comma: "a
    // \overcomma b" is "a , over b" at this point and ends as "a, over b".
    return spaceBeforeComma.replace(out, [](const Captures &) { return QStringLiteral(","); });
}

} // namespace kolu::SpeakableMath
