/*
 * Decides whether a pack's manifest suits a given cloud engine, and derives a pack for another
 * engine and model from a copy, leaving the one passed in unchanged.
 */
#include "Cloud/CloudPack.h"

using namespace Qt::StringLiterals;

namespace kolu {

// The base class is initialized first, so the message reads packId before the move empties it.
CloudPackError::CloudPackError(QString packId, const QString &provider)
    : Error(u"Pack "_s + packId + u" is not "_s + provider + u" language model pack."_s)
    , m_packId(std::move(packId))
{
}

namespace CloudPack {

bool fits(const ModelManifest &manifest, QLatin1StringView engine)
{
    return manifest.kind == ModelKind::Llm && manifest.engine == engine && manifest.llm && manifest.llm->model
           && !manifest.llm->model->isEmpty();
}

ModelPack retargeted(const ModelPack &pack, QLatin1StringView engine, const QString &model)
{
    ModelManifest manifest = pack.manifest;
    manifest.engine = engine;
    LLMSettings settings = manifest.llm.value_or(LLMSettings());
    settings.model = model;
    manifest.llm = settings;
    return ModelPack(std::move(manifest), pack.directory);
}

} // namespace CloudPack
} // namespace kolu
