#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace kolu {

class Account;
class AppModel;
class AppUpdates;

// The tray menu: KOLU's name and tagline, a status line, the talk hint and the
// commands. Keeps the menu in step with the model's phase, the sign-in state
// and whether the updater can check. Main thread only.
class MenuBarContent : public QObject {
    Q_OBJECT

public:
    // Where the commands lead. A command whose route is empty is left out of
    // the menu, so no entry promises a window that does not exist; "Sign In..."
    // needs showSetup. Without quit, "Quit KOLU" quits the application.
    struct Routes {
        // Shows the presence panel with its text field focused.
        std::function<void()> summon;
        std::function<void()> showSetup;
        std::function<void()> showHistory;
        std::function<void()> showSettings;
        std::function<void()> showAbout;
        std::function<void()> quit;
    };

    // Without an account nobody is signed in; without updates "Check for
    // Updates..." stays disabled.
    MenuBarContent(AppModel &model, Account *account, AppUpdates *updates, Routes routes,
                   QObject *parent = nullptr);
    ~MenuBarContent() override;

    // The menu; it lives as long as this object.
    [[nodiscard]] QMenu *menu() const { return m_menu.get(); }

private:
    void refresh();
    QAction *addLine(const QString &text);
    QAction *addCommand(const QString &text, std::function<void()> run);

    AppModel &m_model;
    QPointer<Account> m_account;
    QPointer<AppUpdates> m_updates;
    std::unique_ptr<QMenu> m_menu;

    QAction *m_status = nullptr;
    QAction *m_talkHint = nullptr;
    QAction *m_ask = nullptr;    // only with a summon route
    QAction *m_signIn = nullptr; // only with a setup route
    QAction *m_checkForUpdates = nullptr;
};

} // namespace kolu
