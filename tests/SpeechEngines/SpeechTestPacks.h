#pragma once

// Speech packs for the Listener and Speaker tests: packs built in code over
// a temporary folder, and the built-in packs the build puts beside the tests.

#include "Models/BundledPacks.h"
#include "Models/ModelPack.h"
#include "Models/ModelRegistry.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace kolu::testing {

inline ModelPack speechPack(const QString &id, ModelKind kind, const QString &engine,
                            std::optional<SpeechSettings> speech, std::optional<QString> folder)
{
    return ModelPack(ModelManifest::make(id, kind, id, engine, 0, 1, 10, std::nullopt, std::nullopt, std::move(speech)),
                     std::move(folder));
}

inline void writeTextFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The built-in pack with this id, as the build installed it for the tests.
inline std::optional<ModelPack> builtInPack(const QString &id)
{
    for (const ModelPack &pack : ModelRegistry::scan(BundledPacks::defaultDirectory()).packs)
        if (pack.id() == id)
            return pack;
    return std::nullopt;
}

inline const QString listenerPackId = QStringLiteral("listener-en-us");
inline const QString speakerPackId = QStringLiteral("speaker-en-us");

} // namespace kolu::testing
