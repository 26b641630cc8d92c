#pragma once

#include "Sketch/LabelPlacer.h"
#include "Sketch/StrokeScript.h"
#include "Text/DisplayTextHumanizer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace kolu {

// Reads the stroke-script language of drawn answers while it streams: each
// line is handled as soon as it is complete and reports what it added. A line
// it does not understand is skipped and counted, never an error.
//
// Lines: "SAY narration", "DRAW id options : geometry" (or without the colon
// when the geometry starts with a shape word or an M command), "TEXT x y
// [colour] words" and "LABEL part [colour] words"; anything else is prose.
class StrokeScriptParser {
public:
    // The most stroke points one script may hold; a DRAW line that would go
    // past it is refused, which bounds the drawing every later line works on.
    static constexpr qsizetype maxScriptPoints = 65536;

    StrokeScriptParser() = default;

    // Adds a chunk of streamed text; returns the events of every line it completes.
    QList<StrokeScriptEvent> append(const QString &text);
    // Handles what is left as the last line.
    QList<StrokeScriptEvent> finish();
    // A whole text at once.
    [[nodiscard]] static StrokeScript parse(const QString &text);

    [[nodiscard]] const StrokeScript &script() const { return m_script; }
    [[nodiscard]] const StrokeParseStats &stats() const { return m_stats; }

private:
    QList<StrokeScriptEvent> handle(const QString &line);
    std::optional<StrokeScriptEvent> say(const QString &arguments);
    std::optional<StrokeScriptEvent> draw(const QString &arguments);
    std::optional<StrokeScriptEvent> text(const QString &arguments);
    QList<StrokeScriptEvent> label(const QString &arguments);

    QString uniqueID(const QString &base);
    QString nextLabelID();
    void remember(const Stroke &stroke, const QString &written);
    StrokeScriptEvent add(SketchElement::Kind kind);

    StrokeScript m_script;
    StrokeParseStats m_stats;
    QString m_buffer;
    QSet<QString> m_ids;
    // Per id base, the first number suffix that may still be free; every
    // smaller one is taken and ids are never given back.
    QHash<QString, qint64> m_nextSuffix;
    int m_labelCount = 0;
    QHash<QString, QList<Vec3>> m_partPoints;
    std::optional<Vec3> m_drawnMin;
    std::optional<Vec3> m_drawnMax;
    QList<LabelPlacer::Taken> m_takenLabels;
    QList<QList<Vec3>> m_drawnLines;
    qsizetype m_drawnPointCount = 0;
    DisplayTextHumanizer m_humanizer;
};

} // namespace kolu
