#pragma once

// An application model that never warms up: fakes for the output and the
// microphone, no packs, settings in `folder`, a fixed clock. For app-shell
// tests that only need the model's state and notices.

#include "KOLUKit/AppModel.h"
#include "KOLUKit/EngineFactory.h"
#include "KOLUKit/Preferences.h"

#include "FakeEngines.h"

#include <QDate>
#include <QSettings>
#include <QTemporaryDir>
#include <QTime>

#include <memory>

namespace kolu::testing {

inline std::unique_ptr<AppModel> makeIdleAppModel(const QTemporaryDir &folder)
{
    return std::make_unique<AppModel>(
        EngineFactory{}, std::make_shared<FakeAudioOutput>(), std::make_shared<FakeVoiceInput>(),
        Preferences(std::make_shared<QSettings>(folder.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat)),
        HardwareProfile{QStringLiteral("Test CPU"), 16, false}, [] { return ModelCatalog{}; },
        [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC); });
}

} // namespace kolu::testing
