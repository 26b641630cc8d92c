#pragma once

#include "Base/Error.h"
#include "Cloud/AnthropicLanguageModel.h"
#include "Engines/LanguageModel.h"
#include "Engines/SpeechToText.h"
#include "Engines/TextToSpeech.h"
#include "Models/ModelPack.h"
#include "Models/Persona.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace kolu {

class TokenStore;

// Why the factory cannot make an engine from a pack. The description is the
// sentence shown to the user: the pack's display name and the reason.
class EngineFactoryError : public Error {
public:
    enum class Kind {
        Unsupported, // no maker for the pack's engine in the table of its kind
        WrongKind,   // a pack of another kind handed to a maker operation
    };

    [[nodiscard]] static EngineFactoryError unsupported(const QString &displayName);
    [[nodiscard]] static EngineFactoryError wrongKind(const QString &displayName);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &displayName() const { return m_displayName; }

    bool operator==(const EngineFactoryError &other) const
    {
        return m_kind == other.m_kind && m_displayName == other.m_displayName;
    }

private:
    EngineFactoryError(Kind kind, QString displayName, QString description);

    Kind m_kind;
    QString m_displayName;
};

// What the cloud Thinker's maker needs from the app shell.
struct CloudThinkerSetup {
    // Read at every make, so that its error fails that make; empty means Persona::kolu().
    std::function<Persona()> persona;
    std::shared_ptr<TokenStore> keys;
    AnthropicLanguageModel::ChoiceProvider choice;
    std::shared_ptr<QNetworkAccessManager> session;
    QUrl endpoint;
    double requestTimeout = 60.0;
};

// Builds every engine from a pack by the engine name in its manifest, so the
// application model never names a concrete engine type. A plain value: filled
// once, then copied and only read, so any thread may use it.
struct EngineFactory {
    // Makers run synchronously on the caller's thread and must be thread-safe;
    // the heavy work belongs in the engine's load(). They may throw.
    using LanguageModelMaker = std::function<std::shared_ptr<LanguageModel>(const ModelPack &)>;
    using SpeechToTextMaker = std::function<std::shared_ptr<SpeechToText>(const ModelPack &)>;
    using TextToSpeechMaker = std::function<std::shared_ptr<TextToSpeech>(const ModelPack &)>;

    // Keyed by the manifest's engine name, compared exactly.
    QHash<QString, LanguageModelMaker> llm;
    QHash<QString, SpeechToTextMaker> stt;
    QHash<QString, TextToSpeechMaker> tts;

    // The engines this build has: the cloud Thinker ("anthropic"), the
    // Listener ("sonvale-parakeet") and the Speaker ("sonvale-kokoro"). The
    // on-device Thinker ("mlx") is registered by the caller that has one.
    [[nodiscard]] static EngineFactory standard(CloudThinkerSetup cloud);
    // The "anthropic" maker alone.
    [[nodiscard]] static LanguageModelMaker cloudThinkerMaker(CloudThinkerSetup cloud);

    // Each checks the pack's kind first (EngineFactoryError::wrongKind), then
    // looks up its engine (EngineFactoryError::unsupported), then calls the
    // maker, whose own error passes through unchanged.
    [[nodiscard]] std::shared_ptr<LanguageModel> makeLanguageModel(const ModelPack &pack) const;
    [[nodiscard]] std::shared_ptr<SpeechToText> makeSpeechToText(const ModelPack &pack) const;
    [[nodiscard]] std::shared_ptr<TextToSpeech> makeTextToSpeech(const ModelPack &pack) const;
    // The operation of the pack's own kind.
    [[nodiscard]] std::shared_ptr<ModelEngine> make(const ModelPack &pack) const;

    // Whether the table of the pack's own kind has a maker for its engine.
    [[nodiscard]] bool supports(const ModelPack &pack) const;
};

} // namespace kolu
