#pragma once

#include "KOLUKit/AppModel.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;

namespace kolu {

class Account;
class AppUpdates;
class GoogleSignIn;
class HistoryStore;
class MenuBarItem;
class ModelDownloads;
class ReportSender;
class ShellActions;
class SingleInstance;
class SpeechPlayer;
class SummonController;
class TokenStore;
class WindowRouter;

// Everything that lives as long as KOLU runs, built once in a fixed order
// and wired through the objects' hooks: the history, the application model
// with its engines, the account and its sign-in, the presence controller,
// the downloads, the update state, the windows and the tray. Main thread only.
class AppServices : public QObject {
    Q_OBJECT

public:
    // `engine` makes every window; `instance` receives the sign-in callbacks
    // and the starts of KOLU while it runs.
    AppServices(QQmlEngine &engine, SingleInstance &instance, QObject *parent = nullptr);
    ~AppServices() override;

    [[nodiscard]] AppModel &model() { return *m_model; }
    [[nodiscard]] Account &account() { return *m_account; }
    [[nodiscard]] SummonController &summon() { return *m_summon; }
    [[nodiscard]] ModelDownloads &downloads() { return *m_downloads; }
    [[nodiscard]] AppUpdates &updates() { return *m_updates; }
    [[nodiscard]] WindowRouter &router() { return *m_router; }
    [[nodiscard]] ShellActions &shell() { return *m_shell; }
    // The stored conversations as a list for the history window, made when
    // first asked for: until then no answer rereads the history for it.
    [[nodiscard]] QObject *historyList();

    // After the event loop runs: the start-up gate. Without a signed-in
    // account the setup window opens and start-up waits for the sign-in.
    void launch();
    // Stops speaking, hides the panel, signs out and shows the setup window.
    void signOut();
    // Hides the panel, lets the model wind down (never longer than it
    // allows) and then quits the event loop.
    void quit();

    // The launch report's "phase": the case name, or failed("...") with the
    // message quoted.
    [[nodiscard]] static QString phaseName(const AppModel::Phase &phase);

private:
    void start();
    static QCoro::Task<> startTask(QPointer<AppServices> self, bool firstLaunch);
    static QCoro::Task<> quitTask(QPointer<AppServices> self);
    static QCoro::Task<> afterInstall(QPointer<AppServices> self, ModelKind kind, QString packID);

    QNetworkAccessManager m_network;
    QNetworkAccessManager m_downloadNetwork;
    std::unique_ptr<ReportSender> m_reports;
    std::unique_ptr<HistoryStore> m_history;
    std::shared_ptr<TokenStore> m_tokens;
    std::unique_ptr<GoogleSignIn> m_signIn;
    std::shared_ptr<SpeechPlayer> m_output;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<SummonController> m_summon;
    std::unique_ptr<ModelDownloads> m_downloads;
    std::unique_ptr<AppUpdates> m_updates;
    std::unique_ptr<ShellActions> m_shell;
    std::unique_ptr<WindowRouter> m_router;
    std::unique_ptr<MenuBarItem> m_tray;
    QObject *m_historyList = nullptr;
    bool m_started = false;
    bool m_quitting = false;
};

} // namespace kolu
