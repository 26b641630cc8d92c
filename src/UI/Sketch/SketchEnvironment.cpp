/*
 * Copies the studio's environment image into texture data once, at construction.
 */
#include "SketchEnvironment.h"

#include "VisualBoard/SketchStudio.h"

namespace kolu {

SketchEnvironment::SketchEnvironment(QQuick3DObject *parent)
    : QQuick3DTextureData(parent)
{
    const QImage &image = SketchStudio::environmentImage();
    setSize(image.size());
    // The image's bytes are handed over unconverted, so their layout has to match this format.
    setFormat(QQuick3DTextureData::RGBA32F);
    setHasTransparency(false);
    setTextureData(QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()));
}

} // namespace kolu
