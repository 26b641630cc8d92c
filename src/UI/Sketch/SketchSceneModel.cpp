/*
 * Turns frames from a source into lists of parts that QML can display. A tick reads the clock,
 * asks the frame function for a frame and hands it to show(), which updates the renderer, mirrors
 * its strokes, pens and camera in sync() and then emits frameShown. A new aspect goes through
 * show() again with the stored frame and time, so no frame is requested for it. The timer needs
 * both the running flag and a frame function, so the setters that change either one end in
 * updateTimer().
 */
#include "SketchSceneModel.h"

#include "SketchPart.h"
#include "Visual/VisualExplainer.h"


namespace kolu {

SketchSceneModel::SketchSceneModel(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_tubes(new SketchPartList(this))
    , m_caps(new SketchPartList(this))
    , m_halos(new SketchPartList(this))
    , m_fills(new SketchPartList(this))
    , m_solids(new SketchPartList(this))
    , m_pens(new SketchPartList(this))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tickInterval);
    connect(&m_timer, &QTimer::timeout, this, &SketchSceneModel::tick);
}

SketchSceneModel::~SketchSceneModel() = default;

double SketchSceneModel::swayTime(const QDateTime &date)
{
    // Dates before the reference give negative times; one minute and 500 ms after it gives 60.5.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(date)) / 1000.0;
}

void SketchSceneModel::setSource(QObject *source)
{
    if (source == m_source)
        return;
    m_source = source;
    if (auto *explainer = qobject_cast<VisualExplainer *>(source)) {
        QPointer<VisualExplainer> guard(explainer);
        // The weak pointer lets the stored function outlive the explainer: once that object is
        // destroyed, ticks get a default frame.
        m_frames = [guard](const QDateTime &at) { return guard ? guard->sketchFrame(at) : SketchFrame{}; };
    } else {
        m_frames = {};
    }
    emit sourceChanged();
    // A new drawing shows at once, paused or not.
    tick();
    updateTimer();
}

void SketchSceneModel::setFrameSource(FrameSource frames)
{
    m_frames = std::move(frames);
    tick();
    updateTimer();
}

void SketchSceneModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void SketchSceneModel::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit runningChanged();
    updateTimer();
}

void SketchSceneModel::setAspect(double aspect)
{
    if (aspect == m_aspect)
        return;
    m_aspect = aspect;
    emit aspectChanged();
    // The picture follows the view's shape even while paused.
    show(m_frame, m_time);
}

void SketchSceneModel::updateTimer()
{
    const bool tickNow = m_running && m_frames;
    // Starting an active QTimer would restart its interval and delay the next tick, hence the
    // check.
    if (tickNow && !m_timer.isActive())
        m_timer.start();
    else if (!tickNow)
        m_timer.stop();
}

void SketchSceneModel::tick()
{
    const QDateTime now = m_clock();
    SketchFrame frame;
    if (m_frames) {
        ++m_requests;
        frame = m_frames(now);
    }
    show(frame, swayTime(now));
}

void SketchSceneModel::show(const SketchFrame &frame, double time)
{
    m_frame = frame;
    m_time = time;
    m_renderer.apply(frame, m_aspect, time);
    sync();
    // Emitted last, so that listeners find the parts, frame() and time() already in step.
    emit frameShown();
}

SketchPartList *SketchSceneModel::listFor(SketchMaterial material) const
{
    switch (material) {
    case SketchMaterial::Tube:
        return m_tubes;
    case SketchMaterial::Cap:
        return m_caps;
    case SketchMaterial::Halo:
        return m_halos;
    case SketchMaterial::Fill:
        return m_fills;
    case SketchMaterial::Solid:
        return m_solids;
    case SketchMaterial::Pen:
        return m_pens;
    }
    // Reached only by a value outside the cases above; without a default label a compiler can warn
    // when an enumerator is left out.
    return m_tubes;
}

void SketchSceneModel::drop(Group &group)
{
    // The group does not record which list took a part, so all six are asked to remove it before
    // its deletion is queued.
    for (SketchPart *part : std::as_const(group.parts)) {
        for (SketchPartList *list : {m_tubes, m_caps, m_halos, m_fills, m_solids, m_pens})
            list->remove(part);
        part->deleteLater();
    }
    group.parts.clear();
}

void SketchSceneModel::sync()
{
    for (const auto &[element, nodes] : m_renderer.strokes()) {
        Group &group = m_groups[element];
        // A different serial means the parts mirror an older set of nodes, so they are rebuilt
        // from nothing. With the same serial, parts and nodes pair by index: 3 parts and 5 nodes
        // update parts 0 to 2 and create 3 and 4.
        if (group.serial != nodes->serial()) {
            drop(group);
            group.serial = nodes->serial();
        }
        const QList<SketchNode> &list = nodes->nodes();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i == group.parts.size()) {
                auto *part = new SketchPart(this);
                part->show(list[i], nodes->visible());
                group.parts.append(part);
                listFor(list[i].material)->append(part);
            } else {
                group.parts[i]->show(list[i], nodes->visible());
            }
        }
    }
    for (const auto &[pen, node] : m_renderer.pens()) {
        // A pen seen for the first time gets a null entry from the map; assigning through the
        // reference stores the new part there.
        SketchPart *&part = m_penParts[pen];
        if (!part) {
            part = new SketchPart(this);
            part->show(node, true);
            m_pens->append(part);
        } else {
            part->show(node, true);
        }
    }
    // Without a camera the last pose stays.
    if (const std::optional<Camera3D> &camera = m_renderer.camera()) {
        const SketchStudio::CameraPose pose = SketchStudio::pose(*camera);
        if (pose.position != m_cameraPosition || pose.rotation != m_cameraRotation) {
            m_cameraPosition = pose.position;
            m_cameraRotation = pose.rotation;
            emit cameraChanged();
        }
    }
}

} // namespace kolu
