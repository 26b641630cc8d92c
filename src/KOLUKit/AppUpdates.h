#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kolu {

// The update backend as the application model sees it. Used on the main
// thread only; an implementation calls onChange there after any of the three
// values changed.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;

    // A check can start now.
    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    // The backend checks on its own schedule.
    [[nodiscard]] virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    // Of the last completed check.
    [[nodiscard]] virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    [[nodiscard]] virtual std::function<void()> onChange() const = 0;
    virtual void setOnChange(std::function<void()> callback) = 0;
    // A check the user asked for, with the backend's own user interface.
    virtual void checkForUpdates() = 0;
};

// What the settings and the tray menu show of updates. Main thread only.
// Change signals fire only when a value really changes.
class AppUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY
                   checksAutomaticallyChanged)
    Q_PROPERTY(QDateTime lastCheck READ lastCheckOrNull NOTIFY lastCheckChanged)

public:
    // The key of `info` that holds the application's short version text.
    static constexpr QLatin1StringView shortVersionKey{"CFBundleShortVersionString"};

    // `info` describes the application; without a text under
    // shortVersionKey the version reads as unknown. Without an updater the
    // object says that updates are not available.
    AppUpdates(std::shared_ptr<SoftwareUpdater> updater, const QVariantMap &info, QObject *parent = nullptr);

    [[nodiscard]] const QString &versionText() const { return m_versionText; }
    [[nodiscard]] bool isAvailable() const { return m_updater != nullptr; }
    [[nodiscard]] bool canCheck() const { return m_canCheck; }
    [[nodiscard]] const std::optional<QDateTime> &lastCheck() const { return m_lastCheck; }
    [[nodiscard]] const std::shared_ptr<SoftwareUpdater> &updater() const { return m_updater; }
    [[nodiscard]] bool checksAutomatically() const { return m_checksAutomatically; }
    // Also written to the updater on every assignment, changed or not.
    void setChecksAutomatically(bool enabled);

    // Starts the updater's own check when it can check now.
    Q_INVOKABLE void checkNow();
    // One line on the last check, relative to `now`, in the user's locale.
    [[nodiscard]] Q_INVOKABLE QString lastCheckedText(const QDateTime &now) const;

signals:
    void canCheckChanged();
    void lastCheckChanged();
    void checksAutomaticallyChanged();

private:
    void refresh();
    void setCanCheck(bool value);
    void setLastCheck(const std::optional<QDateTime> &value);
    [[nodiscard]] QDateTime lastCheckOrNull() const { return m_lastCheck.value_or(QDateTime()); }

    QString m_versionText;
    bool m_canCheck = false;
    std::optional<QDateTime> m_lastCheck;
    std::shared_ptr<SoftwareUpdater> m_updater;
    bool m_checksAutomatically = false;
};

} // namespace kolu
