#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSettings;
class QWindow;

namespace kolu {

// Where KOLU's windows were last left, kept in a small state file of KOLU's
// own (not the settings file), one group per window name ("KOLU.history").
// A window placed from it lands wholly inside the available area of the
// screen it was on; without a saved frame, or when that screen is gone, it
// opens centred on the primary screen. Main thread only.
class WindowFrames : public QObject {
    Q_OBJECT

public:
    // One window's last frame: the screen it was on, its frame with the
    // window manager's decorations and its client area inside them.
    struct Saved {
        QString screen;
        QRect frame;
        QRect client;
    };

    // A screen's name and the part of it windows may cover.
    struct Area {
        QString screen;
        QRect available;
    };

    explicit WindowFrames(const QString &file, QObject *parent = nullptr);
    ~WindowFrames() override;

    // $XDG_STATE_HOME/KOLU/window-frames.ini ($HOME/.local/state when unset,
    // empty or relative).
    [[nodiscard]] static QString
    defaultFile(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // Places `window`, not yet shown, by the frame saved under `name`, and
    // from then on saves its frame there whenever it settles after a move or
    // a resize and when it is hidden. A frame that the window manager's
    // decorations push out of the screen is moved back in once it is shown.
    void keep(QWindow *window, const QString &name);
    // Saves the frames of the kept windows that are on screen now.
    void saveAll();

    // The frame saved under `name`, when one was saved and reads well.
    [[nodiscard]] std::optional<Saved> saved(const QString &name) const;
    void save(const QString &name, const QWindow &window);

    // The client rectangle for a window of `size` (bounded by `minimum` and
    // `maximum`) given its saved frame and the screens there are now: the
    // saved place on its screen, moved and shrunk into that screen's
    // available area, or centred in `primary`'s when there is none to use.
    // A window of fixed size keeps its own size.
    [[nodiscard]] static QRect place(const std::optional<Saved> &saved, QSize size, QSize minimum, QSize maximum,
                                     const QList<Area> &screens, const Area &primary);
    // The screens there are now, and the primary one.
    [[nodiscard]] static QList<Area> screenAreas();
    [[nodiscard]] static Area primaryArea();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void saveLater(const QString &name);
    // Moves an open window back inside its screen when its frame sticks out.
    void pullInside(QWindow *window);

    std::unique_ptr<QSettings> m_file;
    QHash<QString, QPointer<QWindow>> m_windows;
    // Windows shown but whose decorations were not yet looked at.
    QList<QPointer<QWindow>> m_unchecked;
};

// Shows `window` and brings it to the front: a minimised window is restored,
// then it is raised and activated.
void bringToFront(QWindow *window);

} // namespace kolu
