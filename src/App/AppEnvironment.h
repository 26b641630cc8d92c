#pragma once

#include "Cloud/CloudChoice.h"
#include "KOLUKit/EngineFactory.h"
#include "Models/BundledPacks.h"
#include "Models/DownloadCatalog.h"
#include "Models/ModelCatalog.h"
#include "SpeechEngines/MicrophoneVoiceInput.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kolu {

class AudioSystem;
class LanguageModel;
class TokenStore;

// Where things live and how the platform-bound objects are made. Holds no
// state: every member works out its result when called. What a member reads
// (environment, folders, files, stores) comes in as arguments whose defaults
// are the running process's, so tests point it at temporary folders.
namespace AppEnvironment {

// $XDG_DATA_HOME/KOLU/Models ($HOME/.local/share when unset, empty or
// relative), worked out afresh on every call.
[[nodiscard]] QString modelsDirectory(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Installs the built-in packs of `builtInPacks` into the models folder, then
// scans the models folder. A failed install is logged and the scan still runs.
[[nodiscard]] ModelCatalog scanModels(const QString &builtInPacks = BundledPacks::defaultDirectory(),
                                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The catalog of `file`; a missing, unreadable or malformed file gives an
// empty catalog under a never-resolving address, and no error.
[[nodiscard]] DownloadCatalog downloadCatalog(const QString &file = DownloadCatalog::bundledLocation());

// The voice-activity detector of the first pack in `modelsFolder` that holds
// one, made when called; throws VoiceInputError::noSpeechDetector when none
// does, or the detector's loading error.
[[nodiscard]] MicrophoneVoiceInput::DetectorFactory speechDetectorFactory(const QString &modelsFolder);
// The microphone over `audio` (the desktop's sound server when null), whose
// detector comes from the models folder as it is now.
[[nodiscard]] std::shared_ptr<MicrophoneVoiceInput>
makeVoiceInput(std::shared_ptr<AudioSystem> audio = nullptr,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Opus at low effort, fast, thinking on, Haiku for spoken answers.
[[nodiscard]] CloudChoice defaultCloudChoice();
// The sign-in's session token in the Secret Service: the same item sign-in writes.
[[nodiscard]] std::shared_ptr<TokenStore> sessionTokenStore();
// What the cloud Thinker is made with: the persona, `session` (the Secret
// Service item when null), the default choice made consistent with the cloud
// catalog, a fresh network session, `messagesEndpoint`, a 60 s timeout.
[[nodiscard]] CloudThinkerSetup cloudThinkerSetup(const QUrl &messagesEndpoint,
                                                  std::shared_ptr<TokenStore> session = nullptr);
// The cloud Thinker for `pack`; throws the persona's error or the pack's.
[[nodiscard]] std::shared_ptr<LanguageModel> makeCloudModel(const ModelPack &pack, const QUrl &messagesEndpoint,
                                                            std::shared_ptr<TokenStore> session = nullptr);
// The engine tables of this build, with the cloud Thinker made as above.
[[nodiscard]] EngineFactory engineFactory(const QUrl &messagesEndpoint, std::shared_ptr<TokenStore> session = nullptr);

// The Secret Service accounts of the retired bring-your-own-key credentials,
// in the order they are removed.
[[nodiscard]] const QStringList &retiredProviderKeyAccounts();
// The store of one account; the default is a Secret Service item of KOLU's
// service with that account and an empty label.
using StoreForAccount = std::function<std::unique_ptr<TokenStore>(const QString &account)>;
// Removes every retired credential; each failure is ignored and the next is tried.
void removeRetiredProviderKeys(const StoreForAccount &storeFor = {});

// The application's description: its short version (the Qt application
// version, when set) under AppUpdates::shortVersionKey.
[[nodiscard]] QVariantMap applicationInfo();
// The short version of `info` when it is a text; otherwise empty.
[[nodiscard]] QString appVersion(const QVariantMap &info = applicationInfo());

// The running system's version as major.minor.patch.
[[nodiscard]] QString osVersion();
// The distribution's version (os-release VERSION_ID) when it starts with a
// number, else the kernel's; missing parts are 0 ("12" gives "12.0.0").
// "0.0.0" when neither has a number.
[[nodiscard]] QString systemVersion(const QString &productVersion, const QString &kernelVersion);

} // namespace AppEnvironment

} // namespace kolu
