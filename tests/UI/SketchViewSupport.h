#pragma once

// Sketch views in the view tests: drawn answers played to their end on a
// test clock, the projection of sketch points to pixels, and colour checks.

#include "Sketch/SketchSamples.h"
#include "Sketch/StageProjection.h"
#include "Visual/VisualExplainer.h"
#include "VisualBoard/SketchFit.h"
#include "VisualBoard/SketchScene.h"
#include "VisualBoard/SketchStudio.h"

#include "FakeEngines.h"
#include "SetupViewTestSupport.h"
#include "SketchTestClock.h"
#include "TestAsync.h"

#include <QColor>
#include <QDir>
#include <QImage>

#include <memory>

namespace kolu::testing {

// A stored drawing loaded into an explainer with silent narration on a test clock.
struct PlayedDrawing {
    std::shared_ptr<SketchTestClock> clock = std::make_shared<SketchTestClock>();
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<VisualExplainer> explainer;

    explicit PlayedDrawing(const QString &script)
    {
        auto c = clock;
        explainer = std::make_shared<VisualExplainer>(nullptr, output, 0.36, [c] { return c->date(); });
        explainer->setSleeper([c](std::chrono::milliseconds d, std::stop_token t) { return c->sleep(d, t); });
        explainer->load(script);
    }

    // Plays the narration to its end.
    bool playToEnd()
    {
        explainer->replay();
        return spinUntil([&] { return explainer->status() == VisualExplainer::Status::Finished; });
    }

    // The complete drawing: long after the last sentence.
    [[nodiscard]] SketchFrame finalFrame() const { return explainer->sketchFrame(clock->date().addSecs(600)); }
};

// Where a sketch point lands in a view of `size` pixels at a sway time.
inline std::optional<QPointF> pixelOf(const Vec3 &sketchPoint, QSizeF size, double time)
{
    const SketchFit fit(size.width() / std::max(size.height(), 1.0));
    const StageProjection projection{SketchStudio::camera(fit, time), fit.aspect};
    const std::optional<Vec2> p = projection.project(SketchScene::point(sketchPoint));
    if (!p)
        return std::nullopt;
    return QPointF(p->x * size.height(), p->y * size.height());
}

// Whether a rendered pixel reads as that stroke colour: the pale ones as
// bright and nearly grey, the others by their hue.
inline bool looksLike(const QColor &pixel, StrokeColor color)
{
    const QColor want = SketchStudio::rgb(color);
    if (want.hsvSaturationF() < 0.2)
        return pixel.valueF() > 0.5 && pixel.hsvSaturationF() < 0.35;
    if (pixel.valueF() < 0.35 || pixel.hsvSaturationF() < 0.2)
        return false;
    const int d = std::abs(pixel.hsvHue() - want.hsvHue());
    return std::min(d, 360 - d) < 25;
}

// Whether some pixel within `radius` of `at` reads as the colour.
inline bool colourNear(const QImage &image, QPointF at, StrokeColor color, int radius = 3)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(qRound(at.x()) + dx, qRound(at.y()) + dy);
            if (image.rect().contains(p) && looksLike(image.pixelColor(p), color))
                return true;
        }
    }
    return false;
}

inline void keepImage(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("KOLU_TEST_OUTPUT");
    if (!folder.isEmpty() && QDir().mkpath(folder))
        image.save(QDir(folder).filePath(name));
}

} // namespace kolu::testing
