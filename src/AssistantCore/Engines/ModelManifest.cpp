/*
 * Turns manifest JSON into a ModelManifest and back. Decoding runs from bytes through a JsonReader
 * to fromJson(), which fills in defaults for missing optional keys and hands the nested llm and
 * speech objects to their own helpers; encoding goes back through toJson(). The two directions
 * spell out the keys separately, so a new field needs a line in each. The words for a kind come
 * from one switch, which parsing searches too.
 */
#include "Engines/ModelManifest.h"

#include "Base/JsonReader.h"

#include <QJsonDocument>

namespace kolu {

QString toString(ModelKind kind)
{
    switch (kind) {
    case ModelKind::Llm: return QStringLiteral("llm");
    case ModelKind::Stt: return QStringLiteral("stt");
    case ModelKind::Tts: return QStringLiteral("tts");
    }
    return {};
}

std::optional<ModelKind> modelKindFromString(const QString &raw)
{
    // Compares with toString() of each listed kind, so a new kind is recognised only once it is in
    // both the switch and allModelKinds(). "LLM" equals none of the words and gives no kind.
    for (ModelKind k : allModelKinds())
        if (toString(k) == raw)
            return k;
    return std::nullopt;
}

const QList<ModelKind> &allModelKinds()
{
    static const QList<ModelKind> kinds{ModelKind::Llm, ModelKind::Stt, ModelKind::Tts};
    return kinds;
}

ModelManifest ModelManifest::make(QString id, ModelKind kind, QString displayName, QString engine,
                                  qint64 priority, qint64 minRAMGB, qint64 estimatedMemoryMB,
                                  std::optional<QString> license, std::optional<LLMSettings> llm,
                                  std::optional<SpeechSettings> speech)
{
    ModelManifest m;
    m.id = std::move(id);
    m.kind = kind;
    m.displayName = std::move(displayName);
    m.engine = std::move(engine);
    m.priority = priority;
    m.minRAMGB = minRAMGB;
    m.estimatedMemoryMB = estimatedMemoryMB;
    m.license = std::move(license);
    m.llm = std::move(llm);
    m.speech = std::move(speech);
    return m;
}

ModelKind requiredModelKind(const JsonReader &reader, const QString &key)
{
    const QString raw = reader.requiredString(key);
    const auto kind = modelKindFromString(raw);
    // The error carries the path of the key and quotes the text found, so "tss" under kind is
    // reported as not one of the three words.
    if (!kind)
        throw JsonDecodeError(reader.pathOf(key), QStringLiteral("\"%1\" is not one of \"llm\", \"stt\", \"tts\"").arg(raw));
    return *kind;
}

namespace {

LLMSettings llmFromJson(const JsonReader &r)
{
    LLMSettings s;
    s.systemPrompt = r.optionalString(QStringLiteral("systemPrompt")).value_or(QString());
    // Repeats the member's initialiser in LLMSettings; if only one changes, decoded settings and
    // those built in code get different limits.
    s.maxTokens = r.optionalInt(QStringLiteral("maxTokens")).value_or(1024);
    s.model = r.optionalString(QStringLiteral("model"));
    s.speed = r.optionalString(QStringLiteral("speed"));
    s.contextTurns = r.optionalInt(QStringLiteral("contextTurns"));
    s.contextWords = r.optionalInt(QStringLiteral("contextWords"));
    return s;
}

SpeechSettings speechFromJson(const JsonReader &r)
{
    SpeechSettings s;
    s.voice = r.optionalString(QStringLiteral("voice"));
    s.languages = r.optionalStringArray(QStringLiteral("languages")).value_or(QStringList());
    s.model = r.optionalString(QStringLiteral("model"));
    return s;
}

// Serves QString and qint64 alike, since QJsonValue converts from both. An optional holding an
// empty string is still written; only an absent one is skipped.
template<typename T>
void putIfPresent(QJsonObject &o, const QString &key, const std::optional<T> &v)
{
    if (v)
        o.insert(key, *v);
}

} // namespace

ModelManifest ModelManifest::fromJson(const JsonReader &r)
{
    ModelManifest m;
    // Keys are read in this order and the first fault ends decoding: a manifest lacking both id
    // and engine is reported for id.
    m.id = r.requiredString(QStringLiteral("id"));
    m.kind = requiredModelKind(r, QStringLiteral("kind"));
    m.displayName = r.requiredString(QStringLiteral("displayName"));
    m.engine = r.requiredString(QStringLiteral("engine"));
    m.priority = r.optionalInt(QStringLiteral("priority")).value_or(0);
    m.minRAMGB = r.optionalInt(QStringLiteral("minRAMGB")).value_or(8);
    // Has no fallback, unlike priority and minRAMGB: a manifest must state its memory need.
    m.estimatedMemoryMB = r.requiredInt(QStringLiteral("estimatedMemoryMB"));
    m.license = r.optionalString(QStringLiteral("license"));
    m.version = r.optionalInt(QStringLiteral("version"));
    // Read whatever the kind is, so an stt manifest with an llm object keeps those settings.
    if (auto llm = r.optionalObject(QStringLiteral("llm")))
        m.llm = llmFromJson(*llm);
    if (auto speech = r.optionalObject(QStringLiteral("speech")))
        m.speech = speechFromJson(*speech);
    return m;
}

ModelManifest ModelManifest::decode(const QByteArray &bytes)
{
    return fromJson(JsonReader::parse(bytes));
}

QJsonObject ModelManifest::toJson() const
{
    // QJsonObject keeps its keys sorted, so the order of these inserts does not show in the
    // output: displayName is written before id.
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("kind"), toString(kind));
    o.insert(QStringLiteral("displayName"), displayName);
    o.insert(QStringLiteral("engine"), engine);
    o.insert(QStringLiteral("priority"), priority);
    o.insert(QStringLiteral("minRAMGB"), minRAMGB);
    o.insert(QStringLiteral("estimatedMemoryMB"), estimatedMemoryMB);
    putIfPresent(o, QStringLiteral("license"), license);
    putIfPresent(o, QStringLiteral("version"), version);
    if (llm) {
        QJsonObject l;
        l.insert(QStringLiteral("systemPrompt"), llm->systemPrompt);
        l.insert(QStringLiteral("maxTokens"), llm->maxTokens);
        putIfPresent(l, QStringLiteral("model"), llm->model);
        putIfPresent(l, QStringLiteral("speed"), llm->speed);
        putIfPresent(l, QStringLiteral("contextTurns"), llm->contextTurns);
        putIfPresent(l, QStringLiteral("contextWords"), llm->contextWords);
        o.insert(QStringLiteral("llm"), l);
    }
    if (speech) {
        QJsonObject s;
        putIfPresent(s, QStringLiteral("voice"), speech->voice);
        // Written even when empty: settings with no voice, model or languages become {"languages":
        // []}, so the speech object itself is not lost.
        s.insert(QStringLiteral("languages"), QJsonArray::fromStringList(speech->languages));
        putIfPresent(s, QStringLiteral("model"), speech->model);
        o.insert(QStringLiteral("speech"), s);
    }
    return o;
}

QByteArray ModelManifest::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
}

} // namespace kolu
