#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

class VisualExplainer;

// What the stage and the sketch board make of a drawn explanation: whether
// the drawing holds still, the hint over the board, when the replay button
// shows, and the click and replay actions.
class SketchBoardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A VisualExplainer.
    Q_PROPERTY(QObject *explainer READ explainer WRITE setExplainer NOTIFY explainerChanged)
    // Whether the pointer is over the board; the view reports it.
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    // Ready, paused and stopped drawings do not move.
    Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY stateChanged)
    Q_PROPERTY(bool showReplay READ showReplay NOTIFY showReplayChanged)

public:
    static const QString pausedHint;
    static const QString sketchingHint;

    explicit SketchBoardModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *explainer() const;
    void setExplainer(QObject *explainer);
    [[nodiscard]] bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);

    [[nodiscard]] bool paused() const;
    [[nodiscard]] QString hint() const;
    [[nodiscard]] bool showReplay() const;

    // A click on the board: continues a paused explanation, else pauses it
    // (which only acts while it is being written or played).
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void replay();

signals:
    void explainerChanged();
    void hoveringChanged();
    // The status or the narration step changed.
    void stateChanged();
    void showReplayChanged();

private:
    [[nodiscard]] VisualExplainer *visual() const;
    void refresh();

    QPointer<QObject> m_explainer;
    QList<QMetaObject::Connection> m_connections;
    bool m_hovering = false;
    bool m_showReplay = false;
};

} // namespace kolu
