#pragma once

#include "UI/MenuBar/MenuBarContent.h"

#include <QLoggingCategory>
#include <QObject>

#include <memory>

class QSystemTrayIcon;

Q_DECLARE_LOGGING_CATEGORY(lcTray)

namespace kolu {

// KOLU's permanent presence: the tray icon, its tooltip and its menu. The
// icon follows the phase and the pipeline state alone, so live listening on
// an idle pipeline still shows the idle glyph. Needs a QApplication; main
// thread only.
class MenuBarItem : public QObject {
    Q_OBJECT

public:
    MenuBarItem(AppModel &model, Account *account, AppUpdates *updates, MenuBarContent::Routes routes,
                QObject *parent = nullptr);
    ~MenuBarItem() override;

    // Puts the icon in the tray. Where the desktop has none, KOLU carries on
    // without it (the talk key and the panel still work) and says so once.
    void show();

    [[nodiscard]] QSystemTrayIcon &trayIcon() const { return *m_tray; }
    [[nodiscard]] MenuBarContent &content() const { return *m_content; }

private:
    void refresh();

    AppModel &m_model;
    // Declared before the tray icon, which must go first: it refers to the menu.
    std::unique_ptr<MenuBarContent> m_content;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_reportedNoTray = false;
};

} // namespace kolu
