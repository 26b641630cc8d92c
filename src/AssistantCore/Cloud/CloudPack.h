#pragma once

#include "Base/Error.h"
#include "Models/ModelPack.h"

#include <QLatin1StringView>
#include <QString>

namespace kolu {

// A pack that a cloud Thinker cannot be built from. The description reads
// "Pack <id> is not <article and provider> language model pack.".
class CloudPackError : public Error {
public:
    [[nodiscard]] const QString &packId() const { return m_packId; }

protected:
    // `provider` with its article: "a cloud", "a Gemini", "an OpenAI".
    CloudPackError(QString packId, const QString &provider);

private:
    QString m_packId;
};

// The packs of the cloud Thinkers.
namespace CloudPack {

// A language-model pack of exactly this engine whose settings name a model.
[[nodiscard]] bool fits(const ModelManifest &manifest, QLatin1StringView engine);

// `pack` made into one of `engine` answering with `model`: only the engine
// and the settings' model change (settings default when the pack has none);
// the folder stays.
[[nodiscard]] ModelPack retargeted(const ModelPack &pack, QLatin1StringView engine, const QString &model);

} // namespace CloudPack
} // namespace kolu
