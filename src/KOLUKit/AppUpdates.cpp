/*
 * Keeps a bindable copy of an updater's state and turns it into short English status lines. The
 * constructor reads the version text once, copies the automatic-check setting, runs a first
 * refresh and then registers a callback, so later backend changes arrive through the same refresh.
 * Refresh passes each value through a setter that compares before it emits. With no updater, the
 * object stays unable to check and has no last check date.
 */
#include "KOLUKit/AppUpdates.h"

#include <QLocale>
#include <QPointer>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

namespace kolu {
namespace {

// "2 hours ago": the largest whole unit of the time since `then`, the way the
// platform's relative formatter words it in its full style.
QString relativeText(const QDateTime &then, const QDateTime &now)
{
    // The one caller handles anything under 60 seconds itself, so the amount picked here is at
    // least 1.
    const qint64 seconds = then.secsTo(now);
    const qint64 days = seconds / 86400;
    struct Pick {
        qint64 amount;
        URelativeDateTimeUnit unit;
    };
    // Each division drops the remainder: 5400 seconds gives 1 hour, 13 days give 13 / 7 = 1 week
    // and 364 days give 364 / 30 = 12 months.
    const Pick pick = seconds < 3600   ? Pick{seconds / 60, UDAT_REL_UNIT_MINUTE}
                      : seconds < 86400 ? Pick{seconds / 3600, UDAT_REL_UNIT_HOUR}
                      : days < 7        ? Pick{days, UDAT_REL_UNIT_DAY}
                      : days < 30       ? Pick{days / 7, UDAT_REL_UNIT_WEEK}
                      : days < 365      ? Pick{days / 30, UDAT_REL_UNIT_MONTH}
                                        : Pick{days / 365, UDAT_REL_UNIT_YEAR};

    UErrorCode status = U_ZERO_ERROR;
    // The C locale has no wording of its own in ICU; English stands in for it.
    const QLocale user;
    const icu::Locale locale(user.language() == QLocale::C ? "en" : user.name().toUtf8().constData());
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    icu::UnicodeString text;
    // A negative amount means the past to the formatter, so -2 with the hour unit reads as "2
    // hours ago".
    if (U_SUCCESS(status))
        formatter.formatNumeric(-static_cast<double>(pick.amount), pick.unit, text, status);
    // If the formatter cannot be built or writes nothing, the full date in the user's locale takes
    // its place.
    if (U_FAILURE(status) || text.isEmpty())
        return user.toString(then, QLocale::LongFormat);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

AppUpdates::AppUpdates(std::shared_ptr<SoftwareUpdater> updater, const QVariantMap &info, QObject *parent)
    : QObject(parent), m_updater(std::move(updater))
{
    const QVariant version = info.value(QString(shortVersionKey));
    m_versionText = version.typeId() == QMetaType::QString ? QStringLiteral("Version ") + version.toString()
                                                            : QStringLiteral("Version unknown");
    if (!m_updater) {
        refresh();
        return;
    }
    // An initial copy: the updater's setting is not written back here.
    m_checksAutomatically = m_updater->automaticallyChecksForUpdates();
    refresh();
    // The updater is shared and may outlive this object, so the callback holds a guarded pointer
    // and does nothing once the object is gone.
    m_updater->setOnChange([self = QPointer<AppUpdates>(this)] {
        if (self)
            self->refresh();
    });
}

void AppUpdates::setChecksAutomatically(bool enabled)
{
    // The field changes before the updater is told, so a refresh set off by that write compares
    // against the new value.
    if (m_checksAutomatically != enabled) {
        m_checksAutomatically = enabled;
        emit checksAutomaticallyChanged();
    }
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(enabled);
}

void AppUpdates::checkNow()
{
    if (m_updater && m_updater->canCheckForUpdates())
        m_updater->checkForUpdates();
}

QString AppUpdates::lastCheckedText(const QDateTime &now) const
{
    if (!m_updater)
        return QStringLiteral("Updates are not available in this build");
    if (!m_lastCheck)
        return QStringLiteral("Not checked yet");
    // A check dated in the future (a clock set back) counts as just now.
    if (m_lastCheck->secsTo(now) < 60)
        return QStringLiteral("Last checked just now");
    return QStringLiteral("Last checked ") + relativeText(*m_lastCheck, now);
}

void AppUpdates::refresh()
{
    setCanCheck(m_updater && m_updater->canCheckForUpdates());
    if (!m_updater) {
        setLastCheck(std::nullopt);
        return;
    }
    setLastCheck(m_updater->lastUpdateCheckDate());
    const bool automatic = m_updater->automaticallyChecksForUpdates();
    // The setter writes to the updater again, so calling it only on a difference keeps a change
    // callback from repeating that write endlessly.
    if (automatic != m_checksAutomatically)
        setChecksAutomatically(automatic);
}

void AppUpdates::setCanCheck(bool value)
{
    if (m_canCheck == value)
        return;
    m_canCheck = value;
    emit canCheckChanged();
}

void AppUpdates::setLastCheck(const std::optional<QDateTime> &value)
{
    if (m_lastCheck == value)
        return;
    m_lastCheck = value;
    emit lastCheckChanged();
}

} // namespace kolu
