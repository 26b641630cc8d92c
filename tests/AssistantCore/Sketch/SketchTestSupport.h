#pragma once

#include "Sketch/StrokeScriptParser.h"

#include <QStringList>

namespace kolu::test {

// Everything one parser run produced.
struct Parsed {
    StrokeScript script;
    StrokeParseStats stats;
    QList<StrokeScriptEvent> events;
};

// Feeds the chunks one after the other, then finishes.
inline Parsed feed(const QStringList &chunks)
{
    StrokeScriptParser parser;
    Parsed run;
    for (const QString &chunk : chunks)
        run.events += parser.append(chunk);
    run.events += parser.finish();
    run.script = parser.script();
    run.stats = parser.stats();
    return run;
}

inline Parsed feed(const QString &text)
{
    return feed(QStringList{text});
}

} // namespace kolu::test
