/*
 * Renders one sketch frame to an image without showing a window. A scene model is filled with the
 * frame, a QML view bound to it is grabbed from a hidden window, and the grab is composed with the
 * frame and backdrop. A view that fails to load or a grab that comes back null logs a warning and
 * gives a null image.
 */
#include "SketchSnapshotRenderer.h"

#include "SketchSceneModel.h"
#include "VisualBoard/SketchFit.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <memory>

namespace kolu::SketchSnapshotRenderer {
namespace {

Q_LOGGING_CATEGORY(lcSnapshot, "kolu.sketch")

const QUrl sceneView(QStringLiteral("qrc:/app/kolu/ui/Sketch/SketchSceneView.qml"));

} // namespace

QImage image(const SketchFrame &frame, QSizeF size, SnapshotBackdrop backdrop, QQmlEngine *engine)
{
    // The negated comparisons also reject NaN, which a plain "<= 0" test would let through.
    if (!(size.width() > 0) || !(size.height() > 0))
        return {};
    // Declared before the component and the created object, so a private engine is destroyed after
    // both.
    std::unique_ptr<QQmlEngine> own;
    if (!engine) {
        own = std::make_unique<QQmlEngine>();
        own->addImportPath(QStringLiteral(":/"));
        engine = own.get();
    }
    const QSize pixels(int(std::lround(size.width() * SketchSnapshot::scale)),
                       int(std::lround(size.height() * SketchSnapshot::scale)));

    SketchSceneModel scene;
    scene.setRunning(false);
    scene.setAspect(std::max(size.width() / size.height(), SketchFit::minimumAspect));
    // The frame is passed in directly; with no frame function set, the model's timer does not
    // start.
    scene.show(frame, SketchSnapshot::time);

    // Never shown: the grab renders the one frame off screen.
    QQuickWindow window;
    window.setColor(Qt::transparent);
    window.resize(pixels);
    QQmlComponent component(engine, sceneView, QQmlComponent::PreferSynchronous);
    std::unique_ptr<QObject> made(component.isReady()
                                      ? component.createWithInitialProperties(
                                          {{QStringLiteral("scene"), QVariant::fromValue<QObject *>(&scene)}})
                                      : nullptr);
    // Null both when nothing was created and when the root object is not a QQuickItem.
    auto *item = qobject_cast<QQuickItem *>(made.get());
    if (!item) {
        qCWarning(lcSnapshot).noquote() << "The sketch scene did not load:" << component.errorString();
        return {};
    }
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(pixels));
    const QImage rendered = window.grabWindow();
    // The view is detached and destroyed while the scene its property points to still exists.
    item->setParentItem(nullptr);
    made.reset();
    if (rendered.isNull()) {
        qCWarning(lcSnapshot) << "The sketch scene could not be rendered off screen";
        return {};
    }
    return SketchSnapshot::compose(rendered, frame, size, backdrop);
}

QByteArray png(const SketchFrame &frame, QSizeF size, SnapshotBackdrop backdrop, QQmlEngine *engine)
{
    return SketchSnapshot::png(image(frame, size, backdrop, engine));
}

} // namespace kolu::SketchSnapshotRenderer
