/*
 * Turns streamed text into beats, strokes and labels. append() cuts the text into lines and
 * finish() flushes the rest; both pass each line to handle(), which strips markup, picks the
 * command and counts the outcome. The command methods check their arguments first and change the
 * script only when nothing can refuse the line any more, so a rejected line adds no beat, element
 * or id. draw() records its points through remember() and label() looks them up, so a part has to
 * be drawn before it is labelled.
 */
#include "Sketch/StrokeScriptParser.h"

#include "Sketch/SVGPathParser.h"
#include "Sketch/SketchText.h"
#include "Sketch/SpokenSentenceGuard.h"
#include "Text/Graphemes.h"
#include "Text/Regex.h"
#include "Text/Trim.h"

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

bool isBlankOrBreak(QChar c)
{
    return SketchText::isBlank(c) || SketchText::isLineBreak(c);
}

// A raw colour name or one of its synonyms, compared lower-cased.
std::optional<StrokeColor> colorWord(const QString &word)
{
    const QString lower = word.toLower();
    if (const auto color = strokeColorFromString(lower))
        return color;
    if (lower == u"gray")
        return StrokeColor::Grey;
    if (lower == u"purple")
        return StrokeColor::Violet;
    if (lower == u"black")
        return StrokeColor::Ink;
    return std::nullopt;
}

// The colour and text of TEXT and LABEL: a leading colour word counts only
// when words follow it; the text is the words joined by single spaces.
std::pair<StrokeColor, QString> colourAndText(QStringList words)
{
    StrokeColor color = StrokeColor::Ink;
    // A lone colour word is the text itself: "red" is written in ink, while "red blood cell"
    // writes "blood cell" in red.
    if (words.size() >= 2) {
        if (const auto c = colorWord(words.first())) {
            color = *c;
            words.removeFirst();
        }
    }
    return {color, SketchText::trimBlanks(words.join(u' '))};
}

// Splits an option at its first "=" the way a split with at most one cut that
// omits empty pieces does: "w=2" gives w and 2, "=w=2" also w and 2, "w="
// gives w alone, "==" nothing.
QStringList splitAtEquals(const QString &word)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] != u'=')
            continue;
        // A leading "=" yields no piece and does not use up the cut, so the search goes on; the
        // first real piece ends it and the rest stays whole, as in "a=b=c" giving a and "b=c".
        const bool appended = i > start;
        if (appended)
            pieces.append(word.mid(start, i - start));
        start = i + 1;
        if (appended)
            break;
    }
    if (start < word.size())
        pieces.append(word.mid(start));
    return pieces;
}

// A word where geometry can start when there is no colon: a shape word, or an
// M command glued to its first number.
bool startsGeometry(const QString &word)
{
    if (SVGPathParser::isShapeWord(word.toLower()))
        return true;
    if (word.size() < 2 || (word[0] != u'M' && word[0] != u'm'))
        return false;
    // Two UTF-16 units are taken so that a character stored as a surrogate pair is not cut in
    // half. "M10", "M-5" and "M.5" pass, "Mars" does not.
    const QStringView second = Graphemes::split(QStringView(word).mid(1, 2)).first();
    return second == u"-" || second == u"." || Graphemes::isNumber(second);
}

// Sets the stroke's look and the depth offset from the option words of a DRAW
// line, later ones overriding earlier ones; false when an option refuses the line.
bool readOptions(const QStringList &words, Stroke &stroke, double &z)
{
    // The stroke may be half changed when this returns false, so the caller has to discard it.
    for (const QString &word : words) {
        const QStringList pieces = splitAtEquals(word.toLower());
        if (pieces.size() == 2) {
            // The value is checked before the key is known: "foo=3" is ignored, but "foo=bar"
            // refuses the whole line.
            const auto value = SketchText::finiteNumber(QStringView(pieces[1]));
            if (!value)
                return false;
            const QString &key = pieces[0];
            if (key == u"w" || key == u"width") {
                if (*value <= 0)
                    return false;
                stroke.width = *value;
            } else if (key == u"z") {
                z = *value;
            } else if (key == u"extrude") {
                if (*value <= 0)
                    return false;
                stroke.solid = StrokeSolid::extrude(*value);
            }
        } else if (pieces.size() == 1) {
            // Unknown bare words are ignored. Extrude and lathe share one field, so the later of
            // the two wins.
            const QString &bare = pieces[0];
            if (bare == u"lathe")
                stroke.solid = StrokeSolid::lathe();
            else if (bare == u"arrow")
                stroke.arrow = true;
            else if (bare == u"dashed")
                stroke.dashed = true;
            else if (bare == u"fill" || bare == u"filled")
                stroke.fill = true;
            else if (const auto color = colorWord(bare))
                stroke.color = *color;
        }
    }
    return true;
}

// Removes one pair of matching straight quotes and the blanks around and inside it. The size test
// keeps a lone quote mark from being taken for both ends of a pair.
QString unquote(const QString &text)
{
    QString t = SketchText::trimBlanks(text);
    if (t.size() >= 2 && (t.front() == u'"' || t.front() == u'\'') && t.back() == t.front())
        t = SketchText::trimBlanks(QStringView(t).mid(1, t.size() - 2));
    return t;
}

} // namespace

QList<StrokeScriptEvent> StrokeScriptParser::append(const QString &text)
{
    QList<StrokeScriptEvent> events;
    // Everything already buffered is free of line breaks: search only the new text.
    qsizetype i = m_buffer.size();
    m_buffer.append(text);
    qsizetype lineStart = 0;
    for (; i < m_buffer.size(); ++i) {
        const QChar c = m_buffer[i];
        if (!SketchText::isLineBreak(c))
            continue;
        const QString line = m_buffer.mid(lineStart, i - lineStart);
        // CR LF counts as one break. When the chunk ends at the CR, the line is handled at once
        // and the LF of the next chunk ends an empty line of its own.
        if (c == u'\r' && i + 1 < m_buffer.size() && m_buffer[i + 1] == u'\n')
            ++i;
        lineStart = i + 1;
        events.append(handle(line));
    }
    // Keeps only the unfinished line, which the next chunk continues.
    m_buffer.remove(0, lineStart);
    return events;
}

QList<StrokeScriptEvent> StrokeScriptParser::finish()
{
    const QString last = m_buffer;
    m_buffer.clear();
    return handle(last);
}

StrokeScript StrokeScriptParser::parse(const QString &text)
{
    StrokeScriptParser parser;
    parser.append(text);
    parser.finish();
    return parser.m_script;
}

// Counts a line once at most as a command or as rejected; prose raises only the line count. Blank
// lines, code fences and lines left empty once their markup is gone are not counted at all.
QList<StrokeScriptEvent> StrokeScriptParser::handle(const QString &rawLine)
{
    static const Regex listMarker(QStringLiteral(R"(^(\d+[.)]|[-*•>])\s+)"));
    static const Regex commandWord(QStringLiteral(R"(^([A-Za-z_]+)(?:\s+|$))"));

    QString line = trimmedWhere(m_humanizer.humanize(rawLine), isBlankOrBreak);
    if (line.isEmpty() || line.startsWith(u"```"))
        return {};
    // The list marker goes before the asterisks do and needs white space after it, so "* SAY"
    // loses its bullet while "**SAY**" is left for the bold removal below.
    line = listMarker.replace(line, [](const QStringList &) { return QString(); });
    line.remove(u"**"_s);
    line.remove(u'`');
    line = SketchText::trimBlanks(line);
    if (line.isEmpty())
        return {};
    ++m_stats.lines;

    // The word must be followed by white space or the end of the line, so "DRAW:" is taken as
    // prose.
    const QStringList match = commandWord.firstCaptures(line);
    if (match.isEmpty())
        return {};
    const QString command = match[1].toUpper();
    const QString arguments = SketchText::trimBlanks(QStringView(line).mid(match[0].size()));

    const auto single = [&](std::optional<StrokeScriptEvent> event) -> QList<StrokeScriptEvent> {
        if (!event) {
            ++m_stats.rejected;
            return {};
        }
        ++m_stats.commands;
        return {*event};
    };
    if (command == u"SAY")
        return single(say(arguments));
    if (command == u"DRAW")
        return single(draw(arguments));
    if (command == u"TEXT")
        return single(text(arguments));
    if (command == u"LABEL") {
        QList<StrokeScriptEvent> events = label(arguments);
        // A label with a leader line returns two events but still counts as one command.
        ++(events.isEmpty() ? m_stats.rejected : m_stats.commands);
        return events;
    }
    // A word in capitals reads as a command the language does not have.
    if (match[1].size() >= 2 && match[1] == command)
        ++m_stats.rejected;
    return {};
}

// A refused narration adds no beat, so elements that follow stay tied to the beat before it.
std::optional<StrokeScriptEvent> StrokeScriptParser::say(const QString &arguments)
{
    const auto narration = SpokenSentenceGuard().clean(unquote(arguments));
    if (!narration)
        return std::nullopt;
    // The index is the list size before the append, which keeps beats[i].index equal to i.
    const SketchBeat beat{int(m_script.beats.size()), *narration};
    m_script.beats.append(beat);
    return StrokeScriptEvent::beat(beat);
}

std::optional<StrokeScriptEvent> StrokeScriptParser::draw(const QString &arguments)
{
    QStringList head;
    QString geometryText;
    const qsizetype colon = arguments.indexOf(u':');
    if (colon >= 0) {
        head = SketchText::words(QStringView(arguments).left(colon));
        geometryText = arguments.mid(colon + 1);
    } else {
        const QList<SketchText::WordSpan> words = SketchText::wordSpans(arguments);
        // The search starts at the second word because the first is the id, even when it is a
        // shape word: "circle circle 0 0 5" draws a part named circle.
        qsizetype g = 1;
        while (g < words.size() && !startsGeometry(words[g].text))
            ++g;
        if (g >= words.size())
            return std::nullopt;
        for (qsizetype i = 0; i < g; ++i)
            head.append(words[i].text);
        // Geometry is cut from the original text, not rejoined from words, so its spacing is kept.
        geometryText = arguments.mid(words[g].start);
    }
    // An "=" in the first word means that the id was left out and an option stands in its place.
    if (head.isEmpty() || head.first().contains(u'='))
        return std::nullopt;
    const QString written = head.takeFirst();
    Stroke stroke; // ink, width 1.5, flat, no arrow, solid line, not filled
    double z = 0;
    if (!readOptions(head, stroke, z))
        return std::nullopt;
    const auto paths = SVGPathParser::geometry(geometryText, z, SVGPathParser::tolerance);
    if (!paths)
        return std::nullopt;
    qsizetype points = 0;
    for (const StrokePath &path : *paths)
        points += path.points.size();
    // A script of exactly maxScriptPoints still passes. Leader lines do not enter this count, as
    // they skip remember().
    if (m_drawnPointCount + points > maxScriptPoints)
        return std::nullopt;

    // Ids are never given back, so this comes after the last check that can refuse the line.
    stroke.id = uniqueID(written);
    stroke.paths = *paths;
    remember(stroke, written);
    return add(std::move(stroke));
}

std::optional<StrokeScriptEvent> StrokeScriptParser::text(const QString &arguments)
{
    QStringList words = SketchText::words(arguments);
    // Two coordinates and at least one word of text are needed.
    if (words.size() < 3)
        return std::nullopt;
    const auto x = SketchText::finiteNumber(QStringView(words[0]));
    const auto y = SketchText::finiteNumber(QStringView(words[1]));
    if (!x || !y)
        return std::nullopt;
    const auto [color, text] = colourAndText(words.mid(2));
    if (text.isEmpty())
        return std::nullopt;
    // The label stays where the script put it, but its extent is recorded so that label() can pass
    // it to the placer.
    m_takenLabels.append({*x, *x + LabelPlacer::width(text), *y, std::nullopt});
    return add(StrokeLabel{nextLabelID(), {*x, *y, 0}, text, color});
}

QList<StrokeScriptEvent> StrokeScriptParser::label(const QString &arguments)
{
    QStringList words = SketchText::words(arguments);
    if (words.size() < 2 || m_partPoints.isEmpty())
        return {};
    // Parts are found by exact, case-sensitive name, either as written in the script or as the
    // unique id made from it.
    const auto part = m_partPoints.constFind(words.first());
    if (part == m_partPoints.cend() || !m_drawnMin || !m_drawnMax)
        return {};
    const auto [color, text] = colourAndText(words.mid(1));
    if (text.isEmpty())
        return {};
    const auto placement = LabelPlacer::place(text, *part, {*m_drawnMin, *m_drawnMax}, m_takenLabels, m_drawnLines);
    if (!placement)
        return {};

    QList<StrokeScriptEvent> events;
    if (placement->leader) {
        // The leader is drawn but not remembered: labels are placed around
        // the parts, not around each other's leaders.
        const Stroke leader{uniqueID(u"leader"_s), StrokeColor::Grey, 0.45, StrokeSolid::none(), false, false, false,
                            {StrokePath{{placement->leader->from, placement->leader->to}, false}}};
        // The leader is added before its label, so it comes first in both the script and the
        // events.
        events.append(add(leader));
    }
    const double x = placement->position.x;
    m_takenLabels.append({x, x + LabelPlacer::width(text), placement->position.y, placement->leader});
    events.append(add(StrokeLabel{nextLabelID(), placement->position, text, color}));
    return events;
}

// Returns the base itself when it is free, otherwise the base with the first free number from 2
// up: three strokes named leaf become leaf, leaf2 and leaf3. If the script has already used leaf2
// as a name, that number is skipped.
QString StrokeScriptParser::uniqueID(const QString &base)
{
    if (!m_ids.contains(base)) {
        m_ids.insert(base);
        return base;
    }
    qint64 &suffix = m_nextSuffix[base];
    if (suffix < 2)
        suffix = 2;
    QString id;
    do {
        // The stored suffix moves on with each try, so a later repeat of the same base does not
        // test the used numbers again.
        id = base + QString::number(suffix++);
    } while (m_ids.contains(id));
    m_ids.insert(id);
    return id;
}

QString StrokeScriptParser::nextLabelID()
{
    QString id;
    do {
        // The counter also moves past taken ids: if a stroke is already named text1, the first
        // label becomes text2.
        id = u"text"_s + QString::number(++m_labelCount);
    } while (m_ids.contains(id));
    m_ids.insert(id);
    return id;
}

// Records a drawn stroke for later labels: its points by name, its lines, and the box around
// everything drawn so far. A stroke without points is left out and cannot be labelled.
void StrokeScriptParser::remember(const Stroke &stroke, const QString &written)
{
    QList<Vec3> points;
    for (const StrokePath &path : stroke.paths)
        points.append(path.points);
    if (points.isEmpty())
        return;
    m_partPoints.insert(stroke.id, points);
    for (const StrokePath &path : stroke.paths)
        m_drawnLines.append(path.points);
    // The written name moves to the newest stroke: after two DRAW lines for leaf, both "leaf" and
    // "leaf2" label the second one.
    m_partPoints.insert(written, points);
    // The points are stored under two names but counted once, which matches the count draw()
    // checks against the limit.
    m_drawnPointCount += points.size();
    // The first stroke starts the box from its own first point, so the origin is not pulled in.
    Vec3 lo = m_drawnMin.value_or(points.first());
    Vec3 hi = m_drawnMax.value_or(points.first());
    for (const Vec3 &p : std::as_const(points)) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    m_drawnMin = lo;
    m_drawnMax = hi;
}

// Appends the element under the current last beat, or under none before the first SAY, and returns
// an event with its position in the list.
StrokeScriptEvent StrokeScriptParser::add(SketchElement::Kind kind)
{
    std::optional<int> beat;
    if (!m_script.beats.isEmpty())
        beat = int(m_script.beats.size() - 1);
    const int index = int(m_script.elements.size());
    m_script.elements.append(SketchElement{std::move(kind), beat});
    return StrokeScriptEvent::element(index, m_script.elements.last());
}

} // namespace kolu
