#pragma once

#include "Sketch/SketchFrame.h"
#include "VisualBoard/SketchSnapshot.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>

class QQmlEngine;

namespace kolu {

// Exports a sketch frame as a picture, off screen: a fresh scene rendered at
// the snapshot's fixed sway time, over the backdrop, labels on top. Main
// thread; needs a GUI application.
namespace SketchSnapshotRenderer {

// The picture at SketchSnapshot::scale pixels per point of `size`; null for
// an empty size or when nothing could be rendered. `engine` loads the scene
// view; without one a private engine is made for the call.
[[nodiscard]] QImage image(const SketchFrame &frame, QSizeF size, SnapshotBackdrop backdrop,
                           QQmlEngine *engine = nullptr);
// The same picture as PNG bytes; empty when there is none.
[[nodiscard]] QByteArray png(const SketchFrame &frame, QSizeF size, SnapshotBackdrop backdrop,
                             QQmlEngine *engine = nullptr);

} // namespace SketchSnapshotRenderer
} // namespace kolu
