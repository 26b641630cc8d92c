// Feeds arbitrary text to the stroke-script parser, whole and in chunks of a
// size the first byte picks. The parser must build the same script with the
// same counts and events however the text arrives, keep its invariants, and
// stay within its bounds; nothing may crash or hang.

#include "Sketch/StrokeScriptParser.h"

#include <QSet>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool finite(const kolu::Vec3 &p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

void checkScript(const kolu::StrokeScript &script, const kolu::StrokeParseStats &stats,
                 const QList<kolu::StrokeScriptEvent> &events)
{
    require(stats.commands + stats.rejected <= stats.lines);
    require(events.size() == script.beats.size() + script.elements.size());
    for (qsizetype i = 0; i < script.beats.size(); ++i) {
        require(script.beats[i].index == i);
        require(!script.beats[i].narration.isEmpty());
    }
    QSet<QString> ids;
    int lastBeat = -1;
    qsizetype points = 0;
    for (const kolu::SketchElement &element : script.elements) {
        const int beat = element.beat.value_or(-1);
        require(beat >= lastBeat && beat < script.beats.size());
        lastBeat = beat;
        if (const kolu::Stroke *stroke = element.stroke()) {
            require(!ids.contains(stroke->id));
            ids.insert(stroke->id);
            require(std::isfinite(stroke->width) && stroke->width > 0);
            require(!stroke->paths.isEmpty());
            for (const kolu::StrokePath &path : stroke->paths) {
                require(path.points.size() >= 2);
                points += path.points.size();
                for (const kolu::Vec3 &p : path.points)
                    require(finite(p));
            }
        } else {
            const kolu::StrokeLabel *label = element.label();
            require(label && !ids.contains(label->id) && !label->text.isEmpty());
            ids.insert(label->id);
            require(finite(label->position));
        }
    }
    // Leaders add two points per label on top of the drawn strokes.
    require(points <= kolu::StrokeScriptParser::maxScriptPoints + 2 * script.elements.size());
    qsizetype element = 0;
    for (const kolu::StrokeScriptEvent &event : events) {
        if (const auto *e = event.asElement()) {
            require(e->index == element && e->element == script.elements[element]);
            ++element;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = data[0] % 17 + 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    kolu::StrokeScriptParser whole;
    QList<kolu::StrokeScriptEvent> wholeEvents = whole.append(text);
    wholeEvents += whole.finish();
    checkScript(whole.script(), whole.stats(), wholeEvents);

    // Chunks cut anywhere, through surrogate pairs and CR LF pairs alike.
    kolu::StrokeScriptParser streamed;
    QList<kolu::StrokeScriptEvent> streamedEvents;
    for (qsizetype i = 0; i < text.size(); i += chunk)
        streamedEvents += streamed.append(text.mid(i, chunk));
    streamedEvents += streamed.finish();
    require(streamed.script() == whole.script());
    require(streamed.stats() == whole.stats());
    require(streamedEvents == wholeEvents);
    require(kolu::StrokeScriptParser::parse(text) == whole.script());
    return 0;
}
