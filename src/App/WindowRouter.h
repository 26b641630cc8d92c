#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "App/WindowFrames.h"

#include <optional>

class QQmlEngine;
class QWindow;

namespace kolu {

class AppServices;

// Opens KOLU's windows on demand, one per name, and brings an open one to the
// front instead of making a second. A window's content is a QML component of
// the views' module whose root is a Window. Each window's frame is kept under
// "KOLU.<name>" in `framesFile`. Main thread only.
class WindowRouter : public QObject {
    Q_OBJECT

public:
    WindowRouter(QQmlEngine &engine, AppServices &services, const QString &framesFile = WindowFrames::defaultFile(),
                 QObject *parent = nullptr);
    ~WindowRouter() override;

    void showSetup();
    void showTalkKeySetup();
    void showHistory();
    void showSettings();
    // Replaces any open replay: asks the model for an explainer of `script`
    // and opens it; nothing opens when the model has none to give.
    void showReplay(const QString &script, const QString &question);
    void showAbout();

    // The open window under `name` ("setup", ...), or null.
    [[nodiscard]] QWindow *window(const QString &name) const;
    // Closes the window under `name`, if any. The setup and replay windows
    // are forgotten then; the others stay, with their state, for the next show.
    void close(const QString &name);
    // The size the replay window had when it was last closed, at least its
    // smallest; the framed stage opens at it so a drawing looks the same
    // live and replayed.
    [[nodiscard]] std::optional<QSize> replaySize() const;
    static constexpr QSize replayMinimum{720, 500}; // as VisualReplayWindow.qml sets it

private:
    // Shows the window under `name`, building it from `qmlFile` (relative to
    // the module's folder) with `properties` when there is none. A window
    // closed by the user is forgotten when `forgetOnClose`, so the next call
    // builds a fresh one.
    QWindow *show(const QString &name, const QString &qmlFile, const QVariantMap &properties, bool forgetOnClose);

    QQmlEngine &m_engine;
    AppServices &m_services;
    WindowFrames m_frames;
    QHash<QString, QPointer<QWindow>> m_windows;
    QPointer<QWindow> m_replayWindow;
};

} // namespace kolu
