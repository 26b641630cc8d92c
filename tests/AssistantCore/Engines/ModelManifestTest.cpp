/*
 * Defines by example how a model's JSON manifest is decoded, refused and written back. Tables
 * derive their documents from one minimal manifest by splicing in members, so a row shows just
 * what differs. Accepted rows carry a function that inspects the decoded result, while refused
 * rows name the key path that the thrown JsonDecodeError must report. The remaining tests check
 * which keys are written, that a manifest survives encoding and decoding, and which differences
 * make two values unequal.
 */
#include "Base/JsonReader.h"
#include "Engines/ModelManifest.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Holds the required keys and no others. It must end in the closing brace with nothing after it,
// because withKeys cuts off the last byte.
const QByteArray kMinimal = R"({"id":"p","kind":"llm","displayName":"P","engine":"mlx","estimatedMemoryMB":100})";

// The minimal manifest with `extra` members spliced in (later keys win).
QByteArray withKeys(const QByteArray &extra)
{
    // For example, "kind":"tts" gives {...,"estimatedMemoryMB":100,"kind":"tts"}. The extra text
    // must hold at least one member, since an empty one would leave a trailing comma, which is not
    // valid JSON.
    QByteArray out = kMinimal;
    out.chop(1);
    return out + ',' + extra + '}';
}

} // namespace

TEST(ModelManifest, DecodesByTheFormatsRules)
{
    struct Case {
        const char *name;
        QByteArray json;
        std::function<void(const ModelManifest &)> check;
    };
    // For optional members null means the same as absent: priority falls back to 0 and minRAMGB to
    // 8. A member given twice takes its later value, which is how the "tts" row overrides "llm".
    const QList<Case> cases = {
        {"minimal form takes defaults", kMinimal, [](const ModelManifest &m) {
             EXPECT_EQ(m.id, u"p"_s);
             EXPECT_EQ(m.kind, ModelKind::Llm);
             EXPECT_EQ(m.priority, 0);
             EXPECT_EQ(m.minRAMGB, 8);
             EXPECT_EQ(m.estimatedMemoryMB, 100);
             EXPECT_FALSE(m.license || m.version || m.llm || m.speech);
         }},
        {"null optionals give defaults", withKeys(R"("priority":null,"minRAMGB":null,"license":null,"llm":null)"),
         [](const ModelManifest &m) {
             EXPECT_EQ(m.priority, 0);
             EXPECT_EQ(m.minRAMGB, 8);
             EXPECT_FALSE(m.license || m.llm);
         }},
        {"kind tts", withKeys(R"("kind":"tts")"), [](const ModelManifest &m) { EXPECT_EQ(m.kind, ModelKind::Tts); }},
        {"numeric version", withKeys(R"("version":3)"), [](const ModelManifest &m) { EXPECT_EQ(m.version, 3); }},
        {"empty llm block", withKeys(R"("llm":{})"), [](const ModelManifest &m) {
             // A failed ASSERT leaves just this lambda, which is enough to keep the next line from
             // reading an empty optional.
             ASSERT_TRUE(m.llm);
             // An empty block is not the same as none: it creates settings with an empty prompt,
             // 1024 tokens and the rest unset.
             EXPECT_EQ(*m.llm, (LLMSettings{QString(), 1024, {}, {}, {}, {}}));
         }},
        {"maxTokens 0 decodes", withKeys(R"("llm":{"maxTokens":0})"), [](const ModelManifest &m) { EXPECT_EQ(m.llm->maxTokens, 0); }},
        {"full llm block", withKeys(R"("llm":{"systemPrompt":"s","maxTokens":5,"model":"m","speed":"fast","contextTurns":2,"contextWords":90})"),
         [](const ModelManifest &m) {
             EXPECT_EQ(*m.llm, (LLMSettings{u"s"_s, 5, u"m"_s, u"fast"_s, 2, 90}));
         }},
        {"null languages", withKeys(R"("speech":{"languages":null,"voice":"v"})"), [](const ModelManifest &m) {
             ASSERT_TRUE(m.speech);
             EXPECT_TRUE(m.speech->languages.isEmpty());
             EXPECT_EQ(m.speech->voice, u"v"_s);
         }},
        {"unknown keys ignored", withKeys(R"("extra":[1,2],"llm":{"other":true})"), [](const ModelManifest &m) { EXPECT_TRUE(m.llm); }},
        {"negative priority and zero memory decode", withKeys(R"("priority":-4,"estimatedMemoryMB":0)"),
         [](const ModelManifest &m) {
             // Decoding checks types, not sensible ranges, so code that uses these numbers cannot
             // rely on them being positive.
             EXPECT_EQ(m.priority, -4);
             EXPECT_EQ(m.estimatedMemoryMB, 0);
         }},
        {"largest 64-bit integer", withKeys(R"("priority":9223372036854775807)"),
         [](const ModelManifest &m) { EXPECT_EQ(m.priority, std::numeric_limits<qint64>::max()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the macro, so the decoded value is still there for the check.
        ModelManifest m;
        ASSERT_NO_THROW(m = ModelManifest::decode(c.json)) << c.json.constData();
        c.check(m);
    }
}

TEST(ModelManifest, RejectsBadDocumentsNamingTheKey)
{
    struct Case {
        QByteArray json;
        QString keyPath;
    };
    // The path is empty when the document as a whole is unusable. Nested keys are joined by dots
    // and list entries counted from zero, so the 1 in ["en",1] is reported as speech.languages[1].
    // Null is refused for a required key. 9223372036854775808 is one more than the largest 64-bit
    // integer and must fail, not be rounded or wrapped.
    const QList<Case> cases = {
        {"not json", {}},
        {"[1]", {}},
        {withKeys(R"("estimatedMemoryMB":null)"), u"estimatedMemoryMB"_s},
        {R"({"kind":"llm","displayName":"P","engine":"e","estimatedMemoryMB":1})", u"id"_s},
        {withKeys(R"("kind":"LLM")"), u"kind"_s},
        {withKeys(R"("kind":"vision")"), u"kind"_s},
        {withKeys(R"("version":"3")"), u"version"_s},
        {withKeys(R"("priority":1.5)"), u"priority"_s},
        {withKeys(R"("priority":9223372036854775808)"), u"priority"_s},
        {withKeys(R"("id":5)"), u"id"_s},
        {withKeys(R"("llm":[])"), u"llm"_s},
        {withKeys(R"("llm":{"maxTokens":"many"})"), u"llm.maxTokens"_s},
        {withKeys(R"("speech":{"languages":"en"})"), u"speech.languages"_s},
        {withKeys(R"("speech":{"languages":["en",1]})"), u"speech.languages[1]"_s},
    };
    for (const auto &c : cases) {
        try {
            (void)ModelManifest::decode(c.json);
            // Reached when decode returns normally. The failure is recorded and the loop goes on,
            // so one run reports all rows that are wrongly accepted.
            ADD_FAILURE() << "decoded: " << c.json.constData();
        } catch (const JsonDecodeError &e) {
            EXPECT_EQ(e.keyPath(), c.keyPath) << c.json.constData();
            // Whole-document errors have no key to name, so the message is checked just for rows
            // with a path.
            if (!c.keyPath.isEmpty()) {
                EXPECT_TRUE(e.description().contains(c.keyPath)) << e.description().toStdString();
            }
        }
    }
}

TEST(ModelManifest, EncodesDefaultsAndLeavesAbsentOptionalsOut)
{
    const ModelManifest minimal = ModelManifest::decode(kMinimal);
    const QJsonObject o = minimal.toJson();
    // QJsonObject::keys() returns sorted names, so the expected list is alphabetical whatever the
    // order of writing. minRAMGB and priority appear although the input lacked them: defaults are
    // written out.
    EXPECT_EQ(o.keys(), (QStringList{u"displayName"_s, u"engine"_s, u"estimatedMemoryMB"_s, u"id"_s,
                                     u"kind"_s, u"minRAMGB"_s, u"priority"_s}));
    EXPECT_EQ(o.value(u"priority"_s).toInteger(), 0);
    EXPECT_EQ(o.value(u"minRAMGB"_s).toInteger(), 8);

    ModelManifest full = minimal;
    full.license = u"MIT"_s;
    full.version = 7;
    // The model and the context turns are left unset, and their keys must be missing from the
    // output below.
    full.llm = LLMSettings{u"p"_s, 10, {}, u"fast"_s, {}, 300};
    full.speech = SpeechSettings{{}, {}, u"large"_s};
    const QJsonObject f = full.toJson();
    EXPECT_EQ(f.value(u"llm"_s).toObject().keys(), (QStringList{u"contextWords"_s, u"maxTokens"_s, u"speed"_s, u"systemPrompt"_s}));
    // An empty language list is still written, whereas the unset voice is left out.
    EXPECT_EQ(f.value(u"speech"_s).toObject().keys(), (QStringList{u"languages"_s, u"model"_s}));
    // Leaving keys out loses nothing: members that were unset before encoding are unset again
    // after decoding.
    EXPECT_EQ(ModelManifest::decode(full.encode()), full);
}

TEST(ModelManifest, EqualityCoversEveryField)
{
    const ModelManifest a = ModelManifest::decode(kMinimal);
    ModelManifest b = a;
    b.license = u"x"_s;
    EXPECT_NE(a, b);
    // The same two languages in a different order count as a different setting.
    SpeechSettings s1{{}, {u"en"_s, u"de"_s}, {}};
    SpeechSettings s2{{}, {u"de"_s, u"en"_s}, {}};
    EXPECT_NE(s1, s2);
    EXPECT_EQ(modelKindFromString(u"stt"_s), ModelKind::Stt);
    // Kinds are matched by exact case, as the refused "LLM" row shows for whole manifests.
    EXPECT_FALSE(modelKindFromString(u"Stt"_s));
    // make takes no version here and leaves it unset, not zero.
    EXPECT_EQ(ModelManifest::make(u"x"_s, ModelKind::Stt, u"X"_s, u"unavailable"_s, 0, 8, 1).version, std::nullopt);
}
