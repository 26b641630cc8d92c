/*
 * Builds the full spoken text from the beats in order; without beats it is empty.
 */
#include "Sketch/StrokeScript.h"

#include <QStringList>

namespace kolu {

QString StrokeScript::narration() const
{
    QStringList parts;
    parts.reserve(beats.size());
    for (const SketchBeat &beat : beats)
        parts.append(beat.narration);
    return parts.join(u' ');
}

} // namespace kolu
