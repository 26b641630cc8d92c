/*
 * Builds the application's long-lived objects in one constructor, joins them with callbacks, and
 * runs the start-up, sign-out and quit sequences over them. launch() is the gate: it calls start()
 * at once for a signed-in user and otherwise leaves that to the account's signed-in hook. start()
 * does its work a single time and hands the slow part to the startTask() coroutine. The coroutines
 * hold the container through a QPointer, because it may be destroyed while they are suspended.
 * Construction order matters, since some closures name members that are filled only later.
 */
#include "App/AppServices.h"

#include "App/AppEnvironment.h"
#include "App/AppLogging.h"
#include "App/AppUpdater.h"
#include "App/GoogleSignIn.h"
#include "App/HistoryListModel.h"
#include "App/HistoryRecorder.h"
#include "App/HistoryStore.h"
#include "App/QmlContent.h"
#include "App/ShellActions.h"
#include "App/SingleInstance.h"
#include "App/StageWindow.h"
#include "App/SummonController.h"
#include "App/TalkKeyController.h"
#include "App/WindowRouter.h"
#include "Concurrency/TaskHandle.h"
#include "KOLUKit/Account.h"
#include "KOLUKit/AnswerModes.h"
#include "KOLUKit/AppUpdates.h"
#include "KOLUKit/KOLUServer.h"
#include "KOLUKit/ModelDownloads.h"
#include "KOLUKit/PilotReport.h"
#include "KOLUKit/Preferences.h"
#include "KOLUKit/ReportSender.h"
#include "KOLUKit/SoundNotice.h"
#include "Models/PackDownloader.h"
#include "SpeechEngines/QtAudioSystem.h"
#include "SpeechEngines/SpeechPlayer.h"
#include "UI/Components/ReduceMotion.h"
#include "UI/MenuBar/MenuBarItem.h"
#include "Visual/VisualExplainer.h"

#include <QCoreApplication>
#include <QWindow>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QTimer>

namespace kolu {

namespace {

// Quitting waits for the model's clean-up, but never longer than this.
constexpr std::chrono::milliseconds quitLimit{8000};

} // namespace

AppServices::AppServices(QQmlEngine &engine, SingleInstance &instance, QObject *parent)
    : QObject(parent)
{
    const KOLUServer server;

    // 1. Reports.
    m_tokens = AppEnvironment::sessionTokenStore();
    // The account is built further down, so the closure looks at m_account on each call; until it
    // exists, reports get no session token.
    m_reports = std::make_unique<ReportSender>(
        &m_network, PilotReport{server.base(), AppEnvironment::appVersion(), AppEnvironment::osVersion()},
        [this] { return m_account ? m_account->sessionToken() : std::nullopt; });

    // 2. History, in memory when the file cannot be opened.
    m_history = HistoryStore::open(HistoryStore::defaultPath());

    // 3-6. Engines, sound, microphone and the application model.
    auto output = std::make_shared<SpeechPlayer>(std::make_shared<QtAudioSystem>());
    auto voice = AppEnvironment::makeVoiceInput();
    m_model = std::make_unique<AppModel>(AppEnvironment::engineFactory(server.messages(), m_tokens), output, voice,
                                         Preferences(std::make_shared<QSettings>()), HardwareProfile::current(),
                                         [] { return AppEnvironment::scanModels(); },
                                         [] { return QDateTime::currentDateTimeUtc(); });
    // An answer that cannot be heard is said where the user looks.
    m_output = output;
    // The closure keeps a bare pointer to the model, so the handler must be cleared before the
    // model is destroyed; the destructor does this first.
    output->setFailureHandler([model = m_model.get()] { SoundNotice::show(*model); });
    // The history was opened before there was a model to show anything, so a file that was set
    // aside is announced only here.
    if (const std::optional<QString> &kept = m_history->keptAside())
        m_model->show(HistoryListModel::keptAsideNotice(*kept));

    // 7. The account, signing in through the browser.
    m_signIn = std::make_unique<GoogleSignIn>();
    m_signIn->listenTo(instance);
    // Started again while running: show that KOLU is here, ready for a
    // typed question, or at its sign-in when nobody is signed in.
    connect(&instance, &SingleInstance::startedAgain, this, [this] {
        // m_account, m_shell and m_router are all set below this connection and are used without a
        // test, so the signal must not arrive before the constructor has finished.
        if (m_account->isSignedIn())
            m_shell->summonForTyping();
        else
            m_router->showSetup();
    });
    // These become null when their objects are destroyed, so the account's callables can tell that
    // the sign-in or the network has gone.
    QPointer<GoogleSignIn> signIn(m_signIn.get());
    QPointer<QNetworkAccessManager> network(&m_network);
    m_account = std::make_unique<Account>(
        m_tokens, Preferences(std::make_shared<QSettings>()),
        [signIn](QUrl start) -> QCoro::Task<QUrl> {
            // The capture lives in the closure, not in the coroutine's frame, so it is read only
            // before the first suspension. An error thrown here reaches whoever awaits the task.
            if (!signIn)
                throw SignInError::failed();
            co_return co_await signIn->authenticate(std::move(start));
        },
        [network, logout = server.logout()](QString token) {
            return ReportSender::signOut(network, logout, std::move(token));
        },
        server);
    // Cancelling ends the waiting authenticate() with SignInError::cancelled(), which comes back
    // through the task above.
    m_account->setCancelSignIn([signIn] {
        if (signIn)
            signIn->cancel();
    });
    connect(m_signIn.get(), &GoogleSignIn::browserFailed, m_account.get(), &Account::browserFailed);

    // 8. The model's hooks.
    m_model->onTurnCompleted = [this](const QUuid &conversation, const Turn &turn) {
        HistoryRecorder(*m_history).record(conversation, turn);
        // The mode is looked up from the selection at the moment the turn completes; when none is
        // found for it, the turn is reported as Cloud.
        const AnswerMode mode =
            AnswerModes{m_model->catalog()}.mode(m_model->selection().llm).value_or(AnswerMode::Cloud);
        m_reports->turn(turn, conversation, mode);
    };
    m_model->onProblem = [this](const QString &where, const QString &message) { m_reports->problem(where, message); };
    m_model->resumePoint = [this](const QUuid &excluded) {
        return HistoryRecorder(*m_history).latestResumePoint(excluded);
    };

    // 9. The presence.
    SummonController::Options presence;
    QQmlEngine *qml = &engine;
    presence.stageContent = [qml](const std::shared_ptr<VisualExplainer> &explainer) -> QQuickItem * {
        return QmlContent::make<QQuickItem>(*qml, QUrl(QStringLiteral("qrc:/app/kolu/ui/Sketch/FloatingStageView.qml")),
                                            {{QStringLiteral("explainer"),
                                              QVariant::fromValue<QObject *>(explainer.get())}},
                                            QStringLiteral("The stage's content"));
    };
    // The router is made after the presence controller and reset before it, so this may run
    // without one. The fixed frame size is used then, and also when the router has no replay size.
    presence.framedStageSize = [this] {
        const std::optional<QSize> replay = m_router ? m_router->replaySize() : std::nullopt;
        return replay.value_or(StageWindow::framedSize);
    };
    m_summon = std::make_unique<SummonController>(*m_model, engine, std::move(presence));

    // 10. Downloads.
    m_downloads = std::make_unique<ModelDownloads>(
        AppEnvironment::downloadCatalog(), AppEnvironment::modelsDirectory(),
        std::make_shared<PackDownloaderFetcher>(PackDownloader(&m_downloadNetwork)));
    QPointer<AppServices> self(this);
    m_downloads->setOnInstalled([self](const DownloadablePack &pack) {
        if (!self)
            return;
        // Comes before afterInstall(), which may select the new pack by its id.
        self->m_model->refreshCatalog();
        detach(afterInstall(self, pack.kind, pack.id), "Taking a downloaded pack in");
    });
    m_downloads->setOnFailed([self](const DownloadablePack &pack, const QString &message) {
        if (self)
            self->m_reports->problem(QStringLiteral("download ") + pack.id, message);
    });

    // 11. Updates: this build has no updater.
    m_updates = AppUpdater::makeUpdates(AppEnvironment::applicationInfo());

    // The windows, their shell actions and the tray. The views follow the
    // desktop's Reduce Motion setting.
    ReduceMotion::instance()->setSetting(ReduceMotion::desktopSetting());
    // ShellActions receives the container while m_router is still null, so its constructor must
    // not call router().
    m_shell = std::make_unique<ShellActions>(*this);
    m_router = std::make_unique<WindowRouter>(engine, *this);
    MenuBarContent::Routes routes;
    routes.summon = [self] {
        if (self)
            self->m_shell->summonForTyping();
    };
    routes.showSetup = [self] {
        if (self)
            self->m_router->showSetup();
    };
    routes.showHistory = [self] {
        if (self)
            self->m_router->showHistory();
    };
    routes.showSettings = [self] {
        if (self)
            self->m_router->showSettings();
    };
    routes.showAbout = [self] {
        if (self)
            self->m_router->showAbout();
    };
    routes.quit = [self] {
        if (self)
            self->quit();
    };
    m_tray = std::make_unique<MenuBarItem>(*m_model, m_account.get(), m_updates.get(), routes);
    connect(m_summon.get(), &SummonController::setupRequested, this, [self] {
        if (self)
            self->m_router->showSetup();
    });
}

// Members not reset here are destroyed in reverse order of declaration: the account before the
// model, and the model before the history and reports that its hooks use.
AppServices::~AppServices()
{
    // The player may outlive the model it reports to.
    m_output->setFailureHandler({});
    // The windows and the panel read the model: they go first.
    m_tray.reset();
    m_router.reset();
    m_summon.reset();
}

QObject *AppServices::historyList()
{
    // The container is the list's parent, so callers must not delete what they get; later calls
    // return the same object.
    if (!m_historyList)
        m_historyList = new HistoryListModel(*m_history, *m_model, this);
    return m_historyList;
}

void AppServices::launch()
{
    AppEnvironment::removeRetiredProviderKeys();
    m_tray->show();
    QPointer<AppServices> self(this);
    // Set even when somebody is already signed in. After signOut() a new sign-in calls start()
    // again, which returns at once because m_started stays true.
    m_account->setOnSignedIn([self] {
        if (self)
            self->start();
    });
    if (!m_account->isSignedIn()) {
        m_router->showSetup();
        return;
    }
    start();
}

void AppServices::start()
{
    if (m_started)
        return;
    m_started = true;
    // Nothing to begin for the process: Linux does not nap a process that waits.
    m_summon->installHotkey();
    // Handed on to startTask(), so that its own check does not open the setup window a second time
    // on a first launch.
    const bool firstLaunch = m_model->isFirstLaunch();
    if (firstLaunch)
        m_router->showSetup();
    detach(startTask(this, firstLaunch), "Start-up");
}

// Static, with the container passed as a QPointer, so that no hidden this is used after a
// suspension. The task runs at once up to its first suspension, which is why the first use of self
// needs no test.
QCoro::Task<> AppServices::startTask(QPointer<AppServices> self, bool firstLaunch)
{
    co_await self->m_model->start();
    if (!self)
        co_return;
    // Nothing below suspends, so this reference stays valid to the end; a co_await added further
    // down would need a new test of self.
    AppModel &model = *self->m_model;
    self->m_reports->event(QStringLiteral("launch"), QString(),
                           {{QStringLiteral("chip"), model.hardware().chipName},
                            {QStringLiteral("memory_gb"), QString::number(model.hardware().memoryGB)},
                            {QStringLiteral("answers"), model.selection().llm.value_or(QString())},
                            {QStringLiteral("phase"), phaseName(model.phase())}});
    const auto missing = self->m_downloads->missingSpeech(model.catalog());
    // On later launches a ready model is not enough: Ready with one speech pack missing still
    // opens setup, while Ready with none missing leaves it closed.
    if (!firstLaunch && (model.phaseKind() != AppModel::PhaseKind::Ready || !missing.isEmpty()))
        self->m_router->showSetup();
    if (TalkKeyController *keys = self->m_summon->talkKeys())
        keys->refresh();
    // The offer is asked for before the window is looked at, so it is made even when setup is
    // already visible and the talk key page is therefore not opened.
    if (model.offerTalkKeySetupOnce()) {
        QWindow *setup = self->m_router->window(QStringLiteral("setup"));
        if (!setup || !setup->isVisible())
            self->m_router->showTalkKeySetup();
    }
}

// A ready model only switches to the new pack; in any other phase the model is started again
// instead. Nothing touches self after the wait, so it is not tested again.
QCoro::Task<> AppServices::afterInstall(QPointer<AppServices> self, ModelKind kind, QString packID)
{
    if (self->m_model->phaseKind() == AppModel::PhaseKind::Ready)
        co_await self->m_model->select(kind, std::move(packID));
    else
        co_await self->m_model->start();
}

void AppServices::signOut()
{
    m_model->stopSpeaking();
    m_summon->hide(false, true);
    m_account->signOut();
    m_router->close(QStringLiteral("settings"));
    m_router->showSetup();
}

void AppServices::quit()
{
    // The flag is never cleared, so choosing Quit twice in the tray still starts a single
    // quitTask().
    if (m_quitting)
        return;
    m_quitting = true;
    detach(quitTask(this), "Quitting");
}

QCoro::Task<> AppServices::quitTask(QPointer<AppServices> self)
{
    self->m_summon->hide(false, true);
    // prepareToQuit caps its own wait for loads in flight; this cap only
    // guards against anything else that never returns.
    auto done = std::make_shared<bool>(false);
    // Armed before the wait, and tied to the application rather than the container, so it fires
    // even if the container has gone. If the model finishes after 3000 ms, the flag is set and the
    // timer does nothing at 8000 ms; if it is still busy then, the timer quits. The flag is shared
    // because the timer may outlive this coroutine.
    QTimer::singleShot(quitLimit, qApp, [done] {
        if (!*done) {
            qCWarning(lcPresence) << "Quitting without waiting any longer for the model";
            QCoreApplication::quit();
        }
    });
    co_await self->m_model->prepareToQuit();
    *done = true;
    QCoreApplication::quit();
}

QString AppServices::phaseName(const AppModel::Phase &phase)
{
    switch (phase.kind) {
    case AppModel::PhaseKind::Idle:
        return QStringLiteral("idle");
    case AppModel::PhaseKind::WarmingUp:
        return QStringLiteral("warmingUp");
    case AppModel::PhaseKind::Ready:
        return QStringLiteral("ready");
    case AppModel::PhaseKind::NoModels:
        return QStringLiteral("noModels");
    // The one case that leaves the switch, so the quoting below is for failures.
    case AppModel::PhaseKind::Failed:
        break;
    }
    QString quoted = phase.text;
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
    // before each quote would be doubled too. The text no "x" becomes failed("no \"x\"").
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("failed(\"%1\")").arg(quoted);
}

} // namespace kolu
