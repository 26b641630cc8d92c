#pragma once

#include <QList>
#include <QString>

namespace kolu {

// Five complete stroke scripts that between them use every command and most
// options, shape words and path commands. Nothing in answering reads them;
// they exercise the parser, the pen scheduler, the animator and the renderer.
namespace SketchSamples {

struct Sample {
    QString name;
    QString script;
};

[[nodiscard]] const QString &heart();
[[nodiscard]] const QString &square();
[[nodiscard]] const QString &circle();
[[nodiscard]] const QString &atom();
[[nodiscard]] const QString &cell();
// heart, square, circle, atom, cell, in that order.
[[nodiscard]] const QList<Sample> &all();

} // namespace SketchSamples
} // namespace kolu
