/*
 * Opens windows by name, with at most one tracked for each name. Most show methods hand a QML file
 * and the service objects it needs to show(), which brings the existing window forward or builds
 * one, has WindowFrames place it and tracks it in m_windows. Some windows are deleted once hidden,
 * others stay and are shown again. The replay also depends on an explainer that the model holds
 * until closeReplay(), so hiding its window has to lead to that call.
 */
#include "App/WindowRouter.h"

#include "App/AppLogging.h"
#include "App/AppServices.h"
#include "App/QmlContent.h"
#include "App/ShellActions.h"
#include "KOLUKit/Account.h"
#include "KOLUKit/AppUpdates.h"
#include "KOLUKit/Branding.h"
#include "KOLUKit/ModelDownloads.h"
#include "Visual/VisualExplainer.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QQmlEngine>
#include <QQuickWindow>

namespace kolu {

namespace {

// Written as QFile takes it; show() puts "qrc" in front to form the URL, as in
// qrc:/app/kolu/ui/Setup/SetupWindow.qml.
const QString moduleFolder = QStringLiteral(":/app/kolu/ui/");

} // namespace

WindowRouter::WindowRouter(QQmlEngine &engine, AppServices &services, const QString &framesFile, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_services(services)
    , m_frames(framesFile)
{
}

WindowRouter::~WindowRouter()
{
    // Saved while the windows still exist, since saveAll() skips those already deleted.
    m_frames.saveAll();
    for (const QPointer<QWindow> &window : std::as_const(m_windows))
        delete window.data();
}

namespace {

// A window that wants to act each time it comes up defines appear(): QML's
// own visible signal does not fire for a show from C++.
void tellAppeared(QWindow *window)
{
    // Looked up first because invokeMethod() logs a warning when the method does not exist.
    if (window->metaObject()->indexOfMethod("appear()") >= 0)
        QMetaObject::invokeMethod(window, "appear");
}

} // namespace

QWindow *WindowRouter::window(const QString &name) const
{
    // Null both for a name never shown and for a window deleted elsewhere, as the map holds
    // QPointers.
    return m_windows.value(name).data();
}

std::optional<QSize> WindowRouter::replaySize() const
{
    const std::optional<WindowFrames::Saved> saved = m_frames.saved(QStringLiteral("replay"));
    if (!saved)
        return std::nullopt;
    // Width and height are raised to replayMinimum separately, so a saved size that is too narrow
    // keeps its height.
    return saved->client.size().expandedTo(replayMinimum);
}

void WindowRouter::close(const QString &name)
{
    if (QWindow *open = window(name))
        open->close();
}

QWindow *WindowRouter::show(const QString &name, const QString &qmlFile, const QVariantMap &properties,
                            bool forgetOnClose)
{
    // An open or hidden window is reused as it is: `properties` and `qmlFile` are ignored then.
    // showReplay() therefore has to remove the old window before it can show another sketch.
    if (QWindow *open = window(name)) {
        bringToFront(open);
        tellAppeared(open);
        return open;
    }
    const QString path = moduleFolder + qmlFile;
    if (!QFile::exists(path)) {
        qCWarning(lcPresence) << "No window content at" << path;
        return nullptr;
    }
    auto *window = QmlContent::make<QQuickWindow>(m_engine, QUrl(QStringLiteral("qrc") + path), properties,
                                                  QStringLiteral("The %1 window").arg(name));
    if (!window)
        return nullptr;
    m_windows.insert(name, window);
    if (forgetOnClose) {
        QPointer<WindowRouter> self(this);
        connect(window, &QWindow::visibleChanged, this, [self, name, window](bool visible) {
            // The entry is compared with this window because the name may by now belong to a newer
            // one, which must stay tracked.
            if (visible || !self || self->m_windows.value(name) != window)
                return;
            self->m_windows.remove(name);
            // Deferred, because the window is still sending this signal and the handler that
            // keep() connects below has yet to save the frame from it.
            window->deleteLater();
        });
    }
    // Comes before bringToFront(), or the window would appear in one place and then jump to its
    // saved one.
    m_frames.keep(window, name);
    bringToFront(window);
    tellAppeared(window);
    return window;
}

void WindowRouter::showSetup()
{
    // Forgotten on closing, so each opening after that builds the window anew with fresh QML
    // state.
    show(QStringLiteral("setup"), QStringLiteral("Setup/SetupWindow.qml"),
         {{QStringLiteral("account"), QVariant::fromValue<QObject *>(&m_services.account())},
          {QStringLiteral("model"), QVariant::fromValue<QObject *>(&m_services.model())},
          {QStringLiteral("downloads"), QVariant::fromValue<QObject *>(&m_services.downloads())},
          {QStringLiteral("shell"), QVariant::fromValue<QObject *>(&m_services.shell())}},
         true);
}

void WindowRouter::showTalkKeySetup()
{
    show(QStringLiteral("talk-key"), QStringLiteral("TalkKey/TalkKeySetupWindow.qml"),
         {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&m_services.model())},
          {QStringLiteral("shell"), QVariant::fromValue<QObject *>(&m_services.shell())}},
         false);
}

void WindowRouter::showHistory()
{
    show(QStringLiteral("history"), QStringLiteral("History/HistoryWindow.qml"),
         {{QStringLiteral("history"), QVariant::fromValue<QObject *>(m_services.historyList())},
          {QStringLiteral("shell"), QVariant::fromValue<QObject *>(&m_services.shell())}},
         false);
}

void WindowRouter::showSettings()
{
    // These objects are handed over once, when the window is built. Closing only hides it, so they
    // must stay valid for as long as the router keeps the window.
    show(QStringLiteral("settings"), QStringLiteral("Settings/SettingsWindow.qml"),
         {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&m_services.model())},
          {QStringLiteral("account"), QVariant::fromValue<QObject *>(&m_services.account())},
          {QStringLiteral("downloads"), QVariant::fromValue<QObject *>(&m_services.downloads())},
          {QStringLiteral("updates"), QVariant::fromValue<QObject *>(&m_services.updates())},
          {QStringLiteral("shell"), QVariant::fromValue<QObject *>(&m_services.shell())}},
         false);
}

void WindowRouter::showReplay(const QString &script, const QString &question)
{
    // The old replay has to be gone before the model is asked for the new one: its closing calls
    // closeReplay(), which after replayVisual() would end the new replay.
    close(QStringLiteral("replay"));
    // One that never showed is not forgotten by its closing.
    if (QWindow *left = m_windows.take(QStringLiteral("replay")).data())
        left->deleteLater();
    const std::shared_ptr<VisualExplainer> explainer = m_services.model().replayVisual(script);
    if (!explainer)
        return;
    QWindow *window = show(QStringLiteral("replay"), QStringLiteral("Sketch/VisualReplayWindow.qml"),
                           {{QStringLiteral("explainer"), QVariant::fromValue<QObject *>(explainer.get())},
                            {QStringLiteral("question"), question}},
                           true);
    // With no window there is no hiding to trigger closeReplay(), so the model is told here.
    if (!window) {
        m_services.model().closeReplay();
        return;
    }
    // The explainer lives as long as the model keeps it: until this window closes.
    QPointer<WindowRouter> self(this);
    connect(window, &QWindow::visibleChanged, this, [self, window](bool visible) {
        // The comparison keeps the late hiding of an earlier replay window from ending the current
        // replay.
        if (!visible && self && self->m_replayWindow == window) {
            self->m_replayWindow = nullptr;
            self->m_services.model().closeReplay();
        }
    });
    m_replayWindow = window;
}

void WindowRouter::showAbout()
{
    // The desktop's own About box: the name, the version and the credits.
    QString credits = BrandingCopy::aboutCredits().toHtmlEscaped();
    // Escaping comes first; the other way round, the <br> tags would be escaped too and show up as
    // text.
    credits.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
    // Both texts go into one arg() call, so a percent sign with a digit in the first is not taken
    // for the second's place.
    const QString text = QStringLiteral("<h3>KOLU</h3><p>%1</p><p><small>%2</small></p>")
                             .arg(m_services.updates().versionText().toHtmlEscaped(), credits);
    // Returns only once the box is dismissed; a nested event loop keeps the other windows
    // responsive meanwhile.
    QMessageBox::about(nullptr, QStringLiteral("About KOLU"), text);
}

} // namespace kolu
