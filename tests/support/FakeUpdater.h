#pragma once

#include "KOLUKit/AppUpdates.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

namespace kolu::testing {

// An updater whose values the test sets; it records what it is asked to do.
class FakeUpdater : public SoftwareUpdater {
public:
    bool canCheck = true;
    bool automatic = true;
    std::optional<QDateTime> lastCheck;
    QList<bool> automaticWrites;
    int checks = 0;
    std::function<void()> callback;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        automatic = enabled;
        automaticWrites.append(enabled);
    }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    std::function<void()> onChange() const override { return callback; }
    void setOnChange(std::function<void()> c) override { callback = std::move(c); }
    void checkForUpdates() override { ++checks; }

    // What the backend does after one of its values changed.
    void changed()
    {
        if (callback)
            callback();
    }
};

} // namespace kolu::testing
