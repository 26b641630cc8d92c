/*
 * Remembers where named windows stood and puts them back on a screen that exists now. keep()
 * computes a client rectangle with place(), then connects the window's change signals to a
 * settling timer that saves into one INI file. Placement works on whole frames, client plus
 * decorations, and takes the decorations off at the end, because setGeometry() positions the
 * client area. The real decorations are known only after showing, so an event filter checks a
 * window at its first exposure after each showing and lets pullInside() correct it.
 */
#include "App/WindowFrames.h"

#include "App/AppLogging.h"
#include "App/QmlContent.h"
#include "Base/XdgFolder.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace kolu {

namespace {

// Frames are written once a move or a resize has settled.
constexpr int settleMs = 400;
// Anything larger is no frame of a real screen.
constexpr int largest = 100000;

// A window at 100,80 of size 900x600 becomes "100,80,900,600", the form rectFrom() reads back.
QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Takes exactly four whole numbers, none beyond `largest` either way, with a positive width and
// height; anything else counts as nothing saved. "12,40,800" fails for its three parts, while
// "-1200,40,800,600" passes, since a screen to the left of the primary one has negative
// coordinates.
std::optional<QRect> rectFrom(const QVariant &value)
{
    // Read back unquoted, a text with commas comes as a list.
    const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(u',') : value.toString();
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || std::abs(numbers[i]) > largest)
            return std::nullopt;
    }
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// Shrinks `frame` to fit `area` (the client never below `minimum`) and
// moves it inside; `margins` are the decorations around the client.
QRect fitted(QRect frame, const QMargins &margins, QSize minimum, const QRect &area)
{
    // The minimum is given for the client, so the decorations are added before comparing frames:
    // 400x300 with margins of 1, 30, 1 and 1 makes 402x331. It is applied after the area's limit
    // and so wins when the area is smaller.
    const QSize smallest = minimum.grownBy(margins);
    frame.setWidth(std::max(std::min(frame.width(), area.width()), smallest.width()));
    frame.setHeight(std::max(std::min(frame.height(), area.height()), smallest.height()));
    // A frame larger than the area keeps its top-left corner (and title bar) on screen.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    // QRect::bottom() is top + height - 1, hence the + 1. In an area from 0 to 1079, a frame 600
    // high can have its top at 1079 - 600 + 1 = 480 at most.
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    return frame;
}

QMargins decorations(const QRect &frame, const QRect &client)
{
    // A frame at 100,100 of 802x631 around a client at 101,130 of 800x600 gives 1 left, 30 top, 1
    // right and 1 bottom. A side above 200 pixels is discarded like a negative one.
    const QMargins m(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                     frame.bottom() - client.bottom());
    // A frame that does not hold its client says nothing about decorations.
    if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0 || m.top() > 200 || m.left() > 200
        || m.right() > 200 || m.bottom() > 200)
        return {};
    return m;
}

QString groupOf(const QString &name)
{
    return QStringLiteral("KOLU.") + name;
}

// Whether the window stands in a frame of its own choosing: not minimised,
// maximised or full-screen.
bool settled(const QWindow &window)
{
    return !(window.windowStates() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

} // namespace

WindowFrames::WindowFrames(const QString &file, QObject *parent)
    : QObject(parent)
    , m_file(std::make_unique<QSettings>(file, QSettings::IniFormat))
{
}

WindowFrames::~WindowFrames() = default;

QString WindowFrames::defaultFile(const QProcessEnvironment &environment)
{
    return xdgFolder(environment, "XDG_STATE_HOME", QStringLiteral("/.local/state"))
           + QStringLiteral("/KOLU/window-frames.ini");
}

std::optional<WindowFrames::Saved> WindowFrames::saved(const QString &name) const
{
    m_file->beginGroup(groupOf(name));
    const QString screen = m_file->value(QStringLiteral("screen")).toString();
    const std::optional<QRect> frame = rectFrom(m_file->value(QStringLiteral("frame")));
    const std::optional<QRect> client = rectFrom(m_file->value(QStringLiteral("client")));
    // The group is closed before the early return; left open, the next beginGroup() would nest
    // inside it and address other keys.
    m_file->endGroup();
    if (!frame || !client)
        return std::nullopt;
    return Saved{screen, *frame, *client};
}

void WindowFrames::save(const QString &name, const QWindow &window)
{
    // A minimised, maximised or full-screen window says nothing about where
    // it stands when it is shown normally.
    if (!settled(window) || !window.screen())
        return;
    m_file->beginGroup(groupOf(name));
    m_file->setValue(QStringLiteral("screen"), window.screen()->name());
    m_file->setValue(QStringLiteral("frame"), rectText(window.frameGeometry()));
    m_file->setValue(QStringLiteral("client"), rectText(window.geometry()));
    m_file->endGroup();
    // Writes now instead of at a later turn of the event loop, so that status() below tells about
    // this save.
    m_file->sync();
    if (m_file->status() != QSettings::NoError)
        qCWarning(lcPresence).noquote() << "Could not save the window frames in" << m_file->fileName();
}

QRect WindowFrames::place(const std::optional<Saved> &saved, QSize size, QSize minimum, QSize maximum,
                          const QList<Area> &screens, const Area &primary)
{
    const bool resizable = minimum != maximum;
    const QMargins margins = saved ? decorations(saved->frame, saved->client) : QMargins();
    // The maximum is applied first and the minimum last. A saved 300x900 with a minimum of 400x300
    // and a maximum of 800x800 becomes 400x800.
    const QSize clientSize = resizable && saved ? saved->client.size().boundedTo(maximum).expandedTo(minimum) : size;
    if (saved) {
        const auto on = std::find_if(screens.begin(), screens.end(),
                                     [&](const Area &a) { return a.screen == saved->screen; });
        if (on != screens.end()) {
            // Rebuilt from the client and the checked margins and not taken from saved->frame, so
            // that a changed client size or discarded margins carry through.
            const QRect frame(saved->client.topLeft() - QPoint(margins.left(), margins.top()),
                              clientSize.grownBy(margins));
            // A fixed-size window passes its own size as the minimum, which keeps fitted() from
            // shrinking it.
            return fitted(frame, margins, resizable ? minimum : size, on->available).marginsRemoved(margins);
        }
    }
    // Without its old screen a resizable window still keeps its saved size; only the position is
    // given up.
    QRect frame(QPoint(), clientSize.grownBy(margins));
    frame.moveCenter(primary.available.center());
    return fitted(frame, margins, resizable ? minimum : size, primary.available).marginsRemoved(margins);
}

QList<WindowFrames::Area> WindowFrames::screenAreas()
{
    QList<Area> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append({screen->name(), screen->availableGeometry()});
    return areas;
}

WindowFrames::Area WindowFrames::primaryArea()
{
    const QScreen *screen = mainScreen();
    // The made-up area gives place() something to centre in when there is no screen at all.
    return screen ? Area{screen->name(), screen->availableGeometry()} : Area{QString(), QRect(0, 0, 1024, 768)};
}

void WindowFrames::keep(QWindow *window, const QString &name)
{
    if (!window)
        return;
    // Done before the signals are connected below, so that this placement does not itself set off
    // a save.
    window->setGeometry(place(saved(name), window->size(), window->minimumSize(), window->maximumSize(),
                              screenAreas(), primaryArea()));
    m_windows.insert(name, window);
    window->installEventFilter(this);

    // The timer is a child of the window and goes with it. Each move or resize restarts it, so a
    // long drag leads to one write, 400 ms after its last step.
    auto *settle = new QTimer(window);
    settle->setSingleShot(true);
    settle->setInterval(settleMs);
    QPointer<QWindow> guarded(window);
    connect(settle, &QTimer::timeout, this, [this, guarded, name] {
        if (guarded && guarded->isVisible())
            save(name, *guarded);
    });
    const auto moved = [guarded, settle] {
        if (guarded && guarded->isVisible())
            settle->start();
    };
    connect(window, &QWindow::xChanged, settle, moved);
    connect(window, &QWindow::yChanged, settle, moved);
    connect(window, &QWindow::widthChanged, settle, moved);
    connect(window, &QWindow::heightChanged, settle, moved);
    connect(window, &QWindow::visibleChanged, this, [this, guarded, name, settle](bool visible) {
        if (!guarded)
            return;
        if (visible) {
            // Queued at each showing; eventFilter() takes it from the list at the next exposure.
            m_unchecked.append(guarded);
            return;
        }
        // The timer would find the window hidden and save nothing, so the frame is saved here at
        // once.
        settle->stop();
        save(name, *guarded);
    });
    // A window that is already visible sends no visibleChanged for it, so it is queued here.
    if (window->isVisible())
        m_unchecked.append(guarded);
}

void WindowFrames::saveAll()
{
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it.value() && it.value()->isVisible())
            save(it.key(), *it.value());
    }
}

bool WindowFrames::eventFilter(QObject *watched, QEvent *event)
{
    // The decorations are known once the window manager has framed and
    // shown the window.
    if (event->type() == QEvent::Expose) {
        auto *window = qobject_cast<QWindow *>(watched);
        // removeAll() tests and clears the entry in one step, so later exposures do not pull back
        // a window the user has since dragged partly off the screen.
        if (window && window->isExposed() && m_unchecked.removeAll(window) > 0)
            pullInside(window);
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrames::pullInside(QWindow *window)
{
    const QScreen *screen = window->screen();
    if (!screen || !settled(*window))
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (area.contains(frame))
        return;
    const QMargins margins = decorations(frame, window->geometry());
    // With a 30 pixel title bar, a frame whose top is at -30 on a screen starting at 0 moves to 0,
    // which puts the client at 30.
    window->setGeometry(fitted(frame, margins, window->minimumSize(), area).marginsRemoved(margins));
}

void bringToFront(QWindow *window)
{
    if (!window)
        return;
    // Only the minimised flag is cleared, so a maximised flag set along with it stays.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace kolu
