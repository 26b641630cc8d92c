#pragma once

#include "SketchPart.h"
#include "Sketch/SketchFrame.h"
#include "VisualBoard/SketchRenderer.h"
#include "VisualBoard/SketchStudio.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQuaternion>
#include <QTimer>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>

namespace kolu {




// The live sketch behind a sketch view: asks its source for the frame of the
// moment at most 60 times a second while running, brings the renderer to it
// and mirrors the renderer's nodes and camera into parts that QML shows.
class SketchSceneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // What to draw: a VisualExplainer (asked for its sketch frame of a date).
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)
    // While false no frame is asked for and the last one stays.
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    // The view's width over its height.
    Q_PROPERTY(double aspect READ aspect WRITE setAspect NOTIFY aspectChanged)
    Q_PROPERTY(QVector3D cameraPosition READ cameraPosition NOTIFY cameraChanged)
    Q_PROPERTY(QQuaternion cameraRotation READ cameraRotation NOTIFY cameraChanged)
    // The studio camera's lens, the one the fit and the labels assume.
    Q_PROPERTY(double fieldOfView READ fieldOfView CONSTANT)
    Q_PROPERTY(double clipNear READ clipNear CONSTANT)
    Q_PROPERTY(double clipFar READ clipFar CONSTANT)
    // The lighting environment's strength.
    Q_PROPERTY(double environmentIntensity READ environmentIntensity CONSTANT)
    Q_PROPERTY(kolu::SketchPartList *tubes READ tubes CONSTANT)
    Q_PROPERTY(kolu::SketchPartList *caps READ caps CONSTANT)
    Q_PROPERTY(kolu::SketchPartList *halos READ halos CONSTANT)
    Q_PROPERTY(kolu::SketchPartList *fills READ fills CONSTANT)
    Q_PROPERTY(kolu::SketchPartList *solids READ solids CONSTANT)
    Q_PROPERTY(kolu::SketchPartList *pens READ pens CONSTANT)

public:
    using FrameSource = std::function<SketchFrame(const QDateTime &)>;
    using Clock = std::function<QDateTime()>;

    static constexpr int tickInterval = 17; // ms: at most 60 frames a second

    explicit SketchSceneModel(QObject *parent = nullptr);
    ~SketchSceneModel() override;

    [[nodiscard]] QObject *source() const { return m_source; }
    void setSource(QObject *source);
    [[nodiscard]] bool running() const { return m_running; }
    void setRunning(bool running);
    [[nodiscard]] double aspect() const { return m_aspect; }
    void setAspect(double aspect);
    [[nodiscard]] QVector3D cameraPosition() const { return m_cameraPosition; }
    [[nodiscard]] QQuaternion cameraRotation() const { return m_cameraRotation; }
    [[nodiscard]] static double fieldOfView() { return SketchStudio::fieldOfView; }
    [[nodiscard]] static double clipNear() { return SketchStudio::nearPlane; }
    [[nodiscard]] static double clipFar() { return SketchStudio::farPlane; }
    [[nodiscard]] static double environmentIntensity() { return SketchStudio::environmentIntensity; }

    [[nodiscard]] SketchPartList *tubes() const { return m_tubes; }
    [[nodiscard]] SketchPartList *caps() const { return m_caps; }
    [[nodiscard]] SketchPartList *halos() const { return m_halos; }
    [[nodiscard]] SketchPartList *fills() const { return m_fills; }
    [[nodiscard]] SketchPartList *solids() const { return m_solids; }
    [[nodiscard]] SketchPartList *pens() const { return m_pens; }

    // Test seams: where frames and dates come from.
    void setFrameSource(FrameSource frames);
    void setClock(Clock clock);

    // One frame now: asks the source for the frame of the clock's date and shows it.
    void tick();
    // Shows this frame at this sway time; the source is not asked.
    void show(const SketchFrame &frame, double time);

    [[nodiscard]] const SketchFrame &frame() const { return m_frame; }
    [[nodiscard]] double time() const { return m_time; }
    [[nodiscard]] const SketchRenderer &renderer() const { return m_renderer; }
    [[nodiscard]] int frameRequests() const { return m_requests; }
    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }

    // Seconds on the sway clock for a date: since 1 January 2001.
    [[nodiscard]] static double swayTime(const QDateTime &date);

signals:
    void sourceChanged();
    void runningChanged();
    void aspectChanged();
    void cameraChanged();
    // A new picture is in the parts and frame(): overlays redraw.
    void frameShown();

private:
    struct Group {
        quint64 serial = 0;
        QList<SketchPart *> parts;
    };

    void sync();
    void drop(Group &group);
    [[nodiscard]] SketchPartList *listFor(SketchMaterial material) const;
    void updateTimer();

    SketchRenderer m_renderer;
    QPointer<QObject> m_source;
    FrameSource m_frames;
    Clock m_clock;
    QTimer m_timer;
    bool m_running = true;
    double m_aspect = 1.6;
    SketchFrame m_frame;
    double m_time = 0;
    int m_requests = 0;
    QVector3D m_cameraPosition;
    QQuaternion m_cameraRotation;
    std::map<int, Group> m_groups;
    std::map<int, SketchPart *> m_penParts;
    SketchPartList *m_tubes;
    SketchPartList *m_caps;
    SketchPartList *m_halos;
    SketchPartList *m_fills;
    SketchPartList *m_solids;
    SketchPartList *m_pens;
};

} // namespace kolu
