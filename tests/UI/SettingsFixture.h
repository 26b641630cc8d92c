#pragma once

// The objects the settings window reads, over fakes: the setup window's
// account, model and downloads (a real settings file, fake engines, fetches
// the test ends), an update backend the test sets, and a shell with a login
// item the test can make refuse.

#include "KOLUKit/AppUpdates.h"
#include "Models/PackDownloadError.h"

#include "FakeUpdater.h"
#include "SetupFixture.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kolu::testing {

// The app shell as the settings window calls it. Its login item is a flag;
// `refuse` makes every change fail, `staysOff` makes turning it on succeed
// without the item ending up on (as a desktop may still hold it back).
class SettingsShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canRelaunch MEMBER canRelaunch CONSTANT)
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY launchesAtLoginChanged)
    Q_PROPERTY(QString loginItemProblem MEMBER loginItemProblem NOTIFY launchesAtLoginChanged)

public:
    [[nodiscard]] bool launchesAtLogin() const { return loginItem; }
    Q_INVOKABLE bool setLaunchAtLogin(bool enabled)
    {
        calls << (enabled ? QStringLiteral("setLaunchAtLogin(true)") : QStringLiteral("setLaunchAtLogin(false)"));
        if (refuse) {
            loginItemProblem = QStringLiteral("cannot write /home/u/.config/autostart: Permission denied");
            return false;
        }
        loginItemProblem.clear();
        loginItem = enabled && !staysOff;
        emit launchesAtLoginChanged();
        return true;
    }
    Q_INVOKABLE void signOut() { calls << QStringLiteral("signOut"); }
    Q_INVOKABLE void showSetup() { calls << QStringLiteral("showSetup"); }
    Q_INVOKABLE void requestInputMonitoring() { calls << QStringLiteral("requestInputMonitoring"); }
    Q_INVOKABLE void relaunch() { calls << QStringLiteral("relaunch"); }
    Q_INVOKABLE void openKeyboardSettings() { calls << QStringLiteral("openKeyboardSettings"); }

    QStringList calls;
    bool canRelaunch = true;
    bool loginItem = false;
    bool refuse = false;
    bool staysOff = false;
    QString loginItemProblem;

signals:
    void launchesAtLoginChanged();
};

class SettingsFixture : public SetupFixture {
protected:

    void SetUp() override
    {
        // Set before the model is made from the factory: the cloud Thinker.
        factory.llm.insert(QStringLiteral("anthropic"), [this](const ModelPack &) { return cloudLlm; });
        SetupFixture::SetUp();
        updater->automatic = false;
        updates = std::make_unique<AppUpdates>(
            updater, QVariantMap{{QString(AppUpdates::shortVersionKey), QStringLiteral("1.4.2")}});
    }

    void TearDown() override
    {
        updates.reset();
        SetupFixture::TearDown();
    }

    // Installs a pack with a manifest of its own and rescans.
    void installPack(const QString &id, ModelKind kind, const QString &displayName,
                     const QString &engine = QStringLiteral("fake"), qint64 priority = 0, qint64 minRAMGB = 8,
                     qint64 estimatedMB = 1000)
    {
        installed.packs << ModelPack(
            ModelManifest::make(id, kind, displayName, engine, priority, minRAMGB, estimatedMB));
        model->refreshCatalog();
    }
    // A stored choice of packs, as an earlier run would have left it.
    void storeSelection(const Selection &selection) { Preferences(settings).setSelection(selection); }
    // Speech installed and the engines warmed up with the stored choice.
    void startReady()
    {
        installSpeech();
        startModel();
        ASSERT_EQ(model->phase(), AppModel::Phase::ready());
    }

    std::shared_ptr<HeldLanguageModel> cloudLlm = std::make_shared<HeldLanguageModel>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::unique_ptr<AppUpdates> updates;
    SettingsShell settingsShell;
};

} // namespace kolu::testing
