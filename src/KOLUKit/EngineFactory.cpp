/*
 * Turns a model pack into a running engine type by looking up a maker function under the engine
 * name in its manifest. There is one table for each kind of model, and the typed make methods
 * share a single template that checks kind, table entry and result in that order. The general make
 * method and the support check choose the table from the pack's own kind. Failures are thrown as
 * errors whose text starts with the pack's display name.
 */
#include "KOLUKit/EngineFactory.h"

#include "SpeechEngines/KokoroVoice.h"
#include "SpeechEngines/ParakeetSTT.h"

namespace kolu {

EngineFactoryError::EngineFactoryError(Kind kind, QString displayName, QString description)
    : Error(std::move(description)), m_kind(kind), m_displayName(std::move(displayName))
{
}

EngineFactoryError EngineFactoryError::unsupported(const QString &displayName)
{
    return EngineFactoryError(Kind::Unsupported, displayName,
                              displayName + QStringLiteral(" is not supported by this version of KOLU."));
}

EngineFactoryError EngineFactoryError::wrongKind(const QString &displayName)
{
    return EngineFactoryError(Kind::WrongKind, displayName,
                              displayName + QStringLiteral(" cannot be used for this part of KOLU."));
}

namespace {

template<typename Engine, typename Maker>
std::shared_ptr<Engine> makeFrom(const QHash<QString, Maker> &table, ModelKind kind, const ModelPack &pack)
{
    const ModelManifest &m = pack.manifest;
    // The kind comes first: a pack of the wrong kind is wrongKind even when its
    // engine is unknown too.
    if (m.kind != kind)
        throw EngineFactoryError::wrongKind(m.displayName);
    const auto maker = table.constFind(m.engine);
    // An entry holding an empty function counts as missing; calling it would throw
    // std::bad_function_call instead of the factory's own error.
    if (maker == table.cend() || !*maker)
        throw EngineFactoryError::unsupported(m.displayName);
    std::shared_ptr<Engine> engine = (*maker)(pack);
    // A maker that hands back nothing has no engine for this pack.
    if (!engine)
        throw EngineFactoryError::unsupported(m.displayName);
    return engine;
}

template<typename Maker>
bool hasMaker(const QHash<QString, Maker> &table, const QString &engine)
{
    const auto maker = table.constFind(engine);
    return maker != table.cend() && bool(*maker);
}

} // namespace

EngineFactory::LanguageModelMaker EngineFactory::cloudThinkerMaker(CloudThinkerSetup cloud)
{
    // The lambda owns its copy of the setup, so the maker stays usable after the caller's setup is
    // gone and can build several engines.
    return [cloud = std::move(cloud)](const ModelPack &pack) -> std::shared_ptr<LanguageModel> {
        Persona persona = cloud.persona ? cloud.persona() : Persona::kolu();
        return std::make_shared<AnthropicLanguageModel>(pack, std::move(persona), cloud.keys, cloud.choice,
                                                        cloud.session, cloud.endpoint, cloud.requestTimeout);
    };
}

EngineFactory EngineFactory::standard(CloudThinkerSetup cloud)
{
    EngineFactory factory;
    // The map key is the name a manifest must carry: a pack with any other spelling ends as
    // unsupported.
    factory.llm.insert(QString(AnthropicLanguageModel::engineName), cloudThinkerMaker(std::move(cloud)));
    factory.stt.insert(ParakeetSTT::engineName, [](const ModelPack &pack) -> std::shared_ptr<SpeechToText> {
        return std::make_shared<ParakeetSTT>(pack);
    });
    factory.tts.insert(KokoroVoice::engineName, [](const ModelPack &pack) -> std::shared_ptr<TextToSpeech> {
        return std::make_shared<KokoroVoice>(pack);
    });
    return factory;
}

std::shared_ptr<LanguageModel> EngineFactory::makeLanguageModel(const ModelPack &pack) const
{
    return makeFrom<LanguageModel>(llm, ModelKind::Llm, pack);
}

std::shared_ptr<SpeechToText> EngineFactory::makeSpeechToText(const ModelPack &pack) const
{
    return makeFrom<SpeechToText>(stt, ModelKind::Stt, pack);
}

std::shared_ptr<TextToSpeech> EngineFactory::makeTextToSpeech(const ModelPack &pack) const
{
    return makeFrom<TextToSpeech>(tts, ModelKind::Tts, pack);
}

std::shared_ptr<ModelEngine> EngineFactory::make(const ModelPack &pack) const
{
    // The typed pointers convert to the common engine base on return, and the kind check inside
    // each typed method passes because the same pack chose the branch.
    switch (pack.kind()) {
    case ModelKind::Llm:
        return makeLanguageModel(pack);
    case ModelKind::Stt:
        return makeSpeechToText(pack);
    case ModelKind::Tts:
        return makeTextToSpeech(pack);
    }
    // Only a kind value outside the three cases gets here.
    throw EngineFactoryError::unsupported(pack.manifest.displayName);
}

// This looks at the table without running a maker, so a true answer does not promise that make
// succeeds: the maker may still throw or return null.
bool EngineFactory::supports(const ModelPack &pack) const
{
    switch (pack.kind()) {
    case ModelKind::Llm:
        return hasMaker(llm, pack.manifest.engine);
    case ModelKind::Stt:
        return hasMaker(stt, pack.manifest.engine);
    case ModelKind::Tts:
        return hasMaker(tts, pack.manifest.engine);
    }
    return false;
}

} // namespace kolu
