/*
 * Builds the app's platform-bound objects from the folder, address and store passed in. The models
 * folder links two paths: scanModels installs packs into it before cataloguing it, and the voice
 * detector is later looked up in it. Cloud models also share one path, since both makeCloudModel
 * and engineFactory go through cloudThinkerSetup and so get the same persona, choice and timeout.
 * The version helpers reduce free-form system text to three numbers.
 */
#include "App/AppEnvironment.h"

#include "App/AppLogging.h"
#include "Cloud/AnthropicLanguageModel.h"
#include "Cloud/GeminiLanguageModel.h"
#include "LocalLLM/MLXChatModel.h"
#include "Cloud/OpenAILanguageModel.h"
#include "Keychain/KeychainTokenStore.h"
#include "KOLUKit/AppUpdates.h"
#include "Models/ModelRegistry.h"
#include "Models/Persona.h"
#include "SpeechEngines/QtAudioSystem.h"
#include "SpeechEngines/SileroSpeechDetector.h"
#include "SpeechEngines/VoiceInputError.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace kolu::AppEnvironment {
namespace {

const QString kSessionAccount = QStringLiteral("kolu-session");
const QString kSessionLabel = QStringLiteral("KOLU: sign-in");

// The leading "a.b.c" of `text` as three plain decimal numbers, or nothing
// when it does not start with a digit.
std::optional<QString> leadingVersion(const QString &text)
{
    // Finished parts go to `parts`, while `digits` holds the one being read. For
    // "6.8.0-45-generic" the dots store "6" and "8", and the hyphen stops the loop with "0" still
    // pending.
    QStringList parts;
    QString digits;
    for (const QChar c : text.trimmed()) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
            continue;
        }
        // A dot with no digits before it also ends the number, so "12..5" yields only "12".
        if (c != u'.' || digits.isEmpty())
            break;
        parts.append(digits);
        digits.clear();
        if (parts.size() == 3)
            break;
    }
    // The last number usually has no dot after it and is still pending here, as "04" is for
    // "24.04".
    if (!digits.isEmpty() && parts.size() < 3)
        parts.append(digits);
    if (parts.isEmpty())
        return std::nullopt;
    for (QString &part : parts) {
        // "04" is 4; the digits themselves are kept, so no number can overflow.
        while (part.size() > 1 && part.front() == u'0')
            part.remove(0, 1);
    }
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return parts.join(u'.');
}

} // namespace

QString modelsDirectory(const QProcessEnvironment &environment)
{
    return ModelRegistry::defaultDirectory(QStringLiteral("KOLU"), environment);
}

ModelCatalog scanModels(const QString &builtInPacks, const QProcessEnvironment &environment)
{
    // Catching everything here keeps a failed install from hiding packs already in the folder. The
    // scan is outside the try, so anything it throws reaches the caller.
    try {
        const QStringList installed = BundledPacks::install(builtInPacks, modelsDirectory(environment));
        if (!installed.isEmpty()) {
            QStringList quoted;
            for (const QString &id : installed)
                quoted.append(u'"' + id + u'"');
            qCInfo(lcAppPacks, "Installed built-in packs: %s",
                   qUtf8Printable(u'[' + quoted.join(QStringLiteral(", ")) + u']'));
        }
    } catch (...) {
        qCCritical(lcAppPacks, "Could not install built-in packs: %s",
                   qUtf8Printable(describe(std::current_exception())));
    }
    // Read again: the scan uses the folder as chosen now.
    return ModelRegistry::scan(modelsDirectory(environment));
}

DownloadCatalog downloadCatalog(const QString &file)
{
    return DownloadCatalog::loadOrEmpty(file);
}

MicrophoneVoiceInput::DetectorFactory speechDetectorFactory(const QString &modelsFolder)
{
    // The folder is captured by value because the factory outlives this call. The lookup runs on
    // each call, so a pack added to that folder later can still be found.
    return [modelsFolder]() -> std::shared_ptr<SileroSpeechDetector> {
        const std::optional<QString> file = SileroSpeechDetector::locate(modelsFolder);
        if (!file)
            throw VoiceInputError::noSpeechDetector();
        return std::make_shared<SileroSpeechDetector>(*file);
    };
}

std::shared_ptr<MicrophoneVoiceInput> makeVoiceInput(std::shared_ptr<AudioSystem> audio,
                                                     const QProcessEnvironment &environment)
{
    if (!audio)
        audio = std::make_shared<QtAudioSystem>();
    // The folder is fixed here: the detector is looked for where packs were
    // installed when the microphone was made.
    return std::make_shared<MicrophoneVoiceInput>(std::move(audio),
                                                  speechDetectorFactory(modelsDirectory(environment)));
}

CloudChoice defaultCloudChoice()
{
    return CloudChoice::defaultChoice();
}

std::shared_ptr<TokenStore> sessionTokenStore()
{
    return std::make_shared<KeychainTokenStore>(QString(KeychainTokenStore::appService), kSessionAccount,
                                                kSessionLabel);
}

CloudThinkerSetup cloudThinkerSetup(const QUrl &messagesEndpoint, std::shared_ptr<TokenStore> session)
{
    CloudThinkerSetup setup;
    // Persona and choice are stored as functions, so each is worked out when called and not when
    // the setup is built.
    setup.persona = [] { return Persona::kolu(); };
    setup.keys = session ? std::move(session) : sessionTokenStore();
    setup.choice = [] { return defaultCloudChoice().validated(); };
    setup.session = AnthropicLanguageModel::makeSession();
    setup.endpoint = messagesEndpoint;
    setup.requestTimeout = 60.0;
    return setup;
}

std::shared_ptr<LanguageModel> makeCloudModel(const ModelPack &pack, const QUrl &messagesEndpoint,
                                              std::shared_ptr<TokenStore> session)
{
    // The maker is built and used at once, so each model made this way gets its own setup and
    // network session.
    return EngineFactory::cloudThinkerMaker(cloudThinkerSetup(messagesEndpoint, std::move(session)))(pack);
}

EngineFactory engineFactory(const QUrl &messagesEndpoint, std::shared_ptr<TokenStore> session)
{
    EngineFactory factory = EngineFactory::standard(cloudThinkerSetup(messagesEndpoint, std::move(session)));
    // The persona is read afresh for every on-device Thinker made.
    factory.llm.insert(QString(MLXChatModel::engineName), [](const ModelPack &pack) -> std::shared_ptr<LanguageModel> {
        return std::make_shared<MLXChatModel>(pack, Persona::kolu(), MLXChatModel::standardSampling());
    });
    return factory;
}

const QStringList &retiredProviderKeyAccounts()
{
    // Built on first use and kept until exit, so the returned reference stays valid.
    static const QStringList accounts{QString(AnthropicLanguageModel::keyAccount),
                                      QString(OpenAILanguageModel::keyAccount),
                                      QString(GeminiLanguageModel::keyAccount)};
    return accounts;
}

void removeRetiredProviderKeys(const StoreForAccount &storeFor)
{
    for (const QString &account : retiredProviderKeyAccounts()) {
        try {
            const std::unique_ptr<TokenStore> store =
                storeFor ? storeFor(account)
                         : std::make_unique<KeychainTokenStore>(QString(KeychainTokenStore::appService), account,
                                                                QString());
            // A caller's function may return null for an account, which is then skipped.
            if (store)
                store->remove();
        } catch (...) {
            // Nothing depends on these items being gone; the next launch tries again.
        }
    }
}

QVariantMap applicationInfo()
{
    QVariantMap info;
    // With no version set the key is left out, and appVersion then returns an empty string.
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty())
        info.insert(QString(AppUpdates::shortVersionKey), version);
    return info;
}

QString appVersion(const QVariantMap &info)
{
    const QVariant version = info.value(QString(AppUpdates::shortVersionKey));
    // The type is checked because toString would also convert a number: an int 12 gives an empty
    // string here, not "12".
    return version.typeId() == QMetaType::QString ? version.toString() : QString();
}

QString osVersion()
{
    return systemVersion(QSysInfo::productVersion(), QSysInfo::kernelVersion());
}

QString systemVersion(const QString &productVersion, const QString &kernelVersion)
{
    // Text such as "unknown" has no leading digit, so the kernel version decides:
    // "6.8.0-45-generic" gives "6.8.0".
    if (const auto v = leadingVersion(productVersion))
        return *v;
    return leadingVersion(kernelVersion).value_or(QStringLiteral("0.0.0"));
}

} // namespace kolu::AppEnvironment
