/*
 * Keeps a tray icon, its tooltip and its context menu in step with the model. Construction builds
 * the menu, attaches it to the icon and connects three model signals to one refresh, which works
 * out icon and tooltip afresh from the model's current values, so the order in which the signals
 * arrive does not matter. The icon stays hidden until show is called.
 */
#include "UI/MenuBar/MenuBarItem.h"

#include "KOLUKit/AppModel.h"
#include "KOLUKit/Branding.h"
#include "KOLUKit/Presence.h"
#include "UI/MenuBar/MenuGlyphImage.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcTray, "kolu.tray")

namespace kolu {

MenuBarItem::MenuBarItem(AppModel &model, Account *account, AppUpdates *updates, MenuBarContent::Routes routes,
                         QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_content(std::make_unique<MenuBarContent>(model, account, updates, std::move(routes)))
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    m_tray->setContextMenu(m_content->menu());
    // A plain click opens the same menu: the item has nothing else to do.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_content->menu()->popup(QCursor::pos());
    });
    connect(&m_model, &AppModel::phaseChanged, this, &MenuBarItem::refresh);
    connect(&m_model, &AppModel::stateChanged, this, &MenuBarItem::refresh);
    connect(&m_model, &AppModel::noticeChanged, this, &MenuBarItem::refresh);
    // The signals only report later changes, so the starting icon and tooltip are set here.
    refresh();
}

MenuBarItem::~MenuBarItem() = default;

void MenuBarItem::show()
{
    // Asked on each call, so a later call can still succeed; the flag silences only the repeated
    // log line.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_reportedNoTray) {
            m_reportedNoTray = true;
            qCInfo(lcTray) << "the desktop has no system tray; KOLU runs without a tray icon";
        }
        return;
    }
    m_tray->show();
}

void MenuBarItem::refresh()
{
    const AppPhase phase = m_model.appPhase();
    const PipelineState state = m_model.state();
    m_tray->setIcon(MenuGlyphImage::icon(presenceMode(phase, state)));
    // A notice says what went wrong where the state alone would not.
    const QString tooltip = m_model.hasNotice() ? QStringLiteral("KOLU: ") + m_model.noticeText()
                                                : BrandingCopy::tooltip(phase, state);
    // Compared before the tooltip is replaced, so a refresh that leaves the notice text as it was
    // logs nothing.
    if (tooltip != m_tray->toolTip() && m_model.hasNotice())
        qCInfo(lcTray).noquote() << "tooltip:" << tooltip;
    m_tray->setToolTip(tooltip);
}

} // namespace kolu
