#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

class JsonReader;

// Which engine role a pack serves.
enum class ModelKind { Llm, Stt, Tts };

[[nodiscard]] QString toString(ModelKind kind); // "llm", "stt", "tts"
[[nodiscard]] std::optional<ModelKind> modelKindFromString(const QString &raw); // exact, case-sensitive
[[nodiscard]] const QList<ModelKind> &allModelKinds(); // llm, stt, tts
// The kind under `key`, required; throws JsonDecodeError for any other text.
[[nodiscard]] ModelKind requiredModelKind(const JsonReader &reader, const QString &key);

// Settings of a Thinker pack.
struct LLMSettings {
    QString systemPrompt;
    qint64 maxTokens = 1024;
    std::optional<QString> model;
    std::optional<QString> speed;
    std::optional<qint64> contextTurns;
    std::optional<qint64> contextWords;

    bool operator==(const LLMSettings &) const = default;
};

// Settings of a Listener or Speaker pack.
struct SpeechSettings {
    std::optional<QString> voice;
    QStringList languages;
    std::optional<QString> model;

    bool operator==(const SpeechSettings &) const = default;
};

// The decoded manifest.json of a model pack.
struct ModelManifest {
    QString id;
    ModelKind kind = ModelKind::Llm;
    QString displayName;
    QString engine;
    qint64 priority = 0;
    qint64 minRAMGB = 8;
    qint64 estimatedMemoryMB = 0;
    std::optional<QString> license;
    std::optional<qint64> version;
    std::optional<LLMSettings> llm;
    std::optional<SpeechSettings> speech;

    // Built in code; version stays absent.
    static ModelManifest make(QString id, ModelKind kind, QString displayName, QString engine,
                              qint64 priority, qint64 minRAMGB, qint64 estimatedMemoryMB,
                              std::optional<QString> license = {},
                              std::optional<LLMSettings> llm = {},
                              std::optional<SpeechSettings> speech = {});

    // Decodes manifest.json bytes; throws JsonDecodeError naming the key at fault.
    [[nodiscard]] static ModelManifest decode(const QByteArray &bytes);
    [[nodiscard]] static ModelManifest fromJson(const JsonReader &reader);

    // Absent optionals are left out; every other field is written, defaults included.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] QByteArray encode() const;

    bool operator==(const ModelManifest &) const = default;
};

} // namespace kolu
