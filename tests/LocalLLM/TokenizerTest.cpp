/*
 * Checks the tokenizer stack from raw JSON up to streamed text. BpeTokenizer is tested first,
 * against two kinds of fixture: a small hand-made vocabulary whose splits and ids are known
 * exactly, and generated ones for the Qwen3 and Llama families. PackTokenizer is then compared
 * with a BpeTokenizer loaded from the same folder, so its tests mostly prove agreement and leave
 * the correct values to the earlier ones. StreamingDetokenizer runs on top of a pack tokenizer and
 * takes ids one at a time. Tests set up what they need themselves, and tokenizer files must be on
 * disk before a load.
 */
#include "LocalLLM/BpeTokenizer.h"
#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/PackTokenizer.h"
#include "LocalLLM/StreamingDetokenizer.h"
#include "LocalLLM/TokenizerError.h"

#include "TinyModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Spells an expected token the way the vocabulary stores it, so " cat" becomes "Ġcat". Other bytes
// outside printable ASCII would need the mapping in handTokenizer; a newline, for instance, is
// stored there as U+010A.
QString byteLevel(const QByteArray &bytes)
{
    // Only printable ASCII in these fixtures; a space is Ġ.
    QString out;
    for (const char c : bytes)
        out += c == ' ' ? QChar(0x120) : QChar(c);
    return out;
}

// 256 byte tokens, eight merges and three added tokens, written by hand so
// the expected splits can be worked out on paper.
QJsonObject handTokenizer()
{
    // The id of a single-byte token equals the byte's value. Later tests depend on this when they
    // pass 'a' or 0xF0 straight in as ids.
    QJsonObject vocab;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
        // Bytes in these ranges keep their own character; the other 68 take characters from U+0100
        // upwards in byte order. The space, 0x20, is the 33rd of those, so it gets 256 + 32 =
        // U+0120, the Ġ used in the merges.
        const bool kept = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        vocab.insert(QString(kept ? QChar(b) : QChar(256 + extra++)), b);
    }
    // Position in the list is the merge's rank, and a lower rank is applied first. Reordering or
    // inserting entries changes both the expected splits and the ids given out below.
    const QStringList merges = {"Ġ t", "h e", "Ġt he", "t he", "i n", "Ġ c", "a t", "Ġc at"};
    int id = 256;
    // A merged token is spelled as its two halves without the separating space. Ids run on from
    // the bytes: "Ġt" is 256 and the eighth merge, "Ġcat", is 263.
    for (const QString &m : merges)
        vocab.insert(QString(m).remove(u' '), id++);
    // The added tokens follow the merges as 264, 265 and 266. Only "<think>" is not special, which
    // lets a test tell skipping special tokens from skipping all added ones.
    QJsonArray added;
    for (const auto &[content, special] : {std::pair{"<|im_start|>", true}, {"<|im_end|>", true}, {"<think>", false}})
        added.append(QJsonObject{{"id", id++}, {"content", content}, {"special", special}});
    return QJsonObject{
        {"added_tokens", added},
        {"pre_tokenizer", QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"decoder", QJsonObject{{"type", "ByteLevel"}}},
        {"model", QJsonObject{{"type", "BPE"}, {"vocab", vocab}, {"merges", QJsonArray::fromStringList(merges)}}}};
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The strict hand-made tokenizer, with its end token given as a plain string; the tiny Qwen3
// configuration covers the object form.
std::shared_ptr<const BpeTokenizer> hand()
{
    return BpeTokenizer::fromJson(json(handTokenizer()), json(QJsonObject{{"eos_token", "<|im_end|>"}}), true);
}

// Passing false for withTemplate gives a tokenizer that still encodes and decodes but has no chat
// template to apply.
std::shared_ptr<const BpeTokenizer> tiny(TinyFamily family, bool withTemplate = true)
{
    return BpeTokenizer::fromJson(tinyTokenizerJson(family), tinyTokenizerConfig(family, withTemplate), true);
}

// Turns ids into token spellings so that a failed comparison prints readable text. An id without a
// token shows as "?", which no expected list contains, so it still fails the comparison.
QStringList spellings(const BpeTokenizer &t, const TokenIds &ids)
{
    QStringList out;
    for (const int id : ids)
        out.append(t.token(id).value_or(u"?"_s));
    return out;
}

// Opening with WriteOnly truncates, so a second call on the same path replaces the file. The QFile
// closes on return, which puts the bytes on disk before a loader reads them. ASSERT_TRUE needs a
// void function and leaves only this helper, not the calling test.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds messages in the order given, under the keys "role" and "content". Roles are not checked
// here, so tests can pass ones that a template must refuse.
QList<TemplateMessage> conversation(std::initializer_list<std::pair<const char *, QString>> turns)
{
    QList<TemplateMessage> out;
    for (const auto &[role, content] : turns)
        out.append({{u"role"_s, QString::fromLatin1(role)}, {u"content"_s, content}});
    return out;
}

} // namespace

TEST(BpeTokenizer, RoundTripsTextOfEveryScript)
{
    const QStringList texts = {
        u"Hello, world! It's 2024; the answer is 42."_s,
        u"Crème brûlée à la façon de Zoë, naïve señor"_s,
        u"👋🏽 a family 👨‍👩‍👧 and a flag 🇩🇪"_s,
        u"日本語のテキストと中文，한국어"_s,
        u"tabs\tand\nnew lines\r\n  and   spaces  "_s,
        u"<|im_start|>user\nhi<|im_end|> <think>x</think>"_s,
        u"\uFEFFstarts with a byte-order mark, \uFEFF and has one inside"_s,
        u""_s,
    };
    // The texts have to be in composed form already, because the Qwen3 tokenizer composes its
    // input and a decomposed text would not come back unchanged.
    for (const TinyFamily family : {TinyFamily::Qwen3, TinyFamily::Llama}) {
        const auto t = tiny(family);
        for (const QString &text : texts) {
            const TokenIds ids = t->encode(text, false);
            EXPECT_EQ(t->decode(ids, false), text) << nameOf(family) << ": " << text.toStdString();
            for (const int id : ids)
                EXPECT_TRUE(t->token(id).has_value()) << id;
        }
    }
}

TEST(BpeTokenizer, LearnedMergesShortenTheirOwnTexts)
{
    const auto t = tiny(TinyFamily::Qwen3);
    const QString text = u"Answer in short spoken sentences."_s;
    // The sentence is 33 bytes and would take 33 tokens with no merges. 33 / 2 rounds down to 16,
    // so at most 15 tokens pass.
    EXPECT_LT(t->encode(text, false).size(), std::size_t(text.toUtf8().size()) / 2);
}

TEST(BpeTokenizer, MergesApplyByRankWithinEachWord)
{
    struct Case {
        QByteArray text;
        QStringList tokens;
    };
    // Rank decides the " the" case: "Ġ t" (rank 0) gives Ġt h e, "h e" (rank 1) gives Ġt he, and
    // "Ġt he" (rank 2) finishes it. Were "t he" joined before "Ġ t", the result would stick at Ġ
    // and the. In "cat's" the word has no leading space, so "Ġc at" cannot apply and c and at stay
    // apart.
    const QList<Case> cases = {
        {"the cat", {"the", byteLevel(" cat")}},
        {" the", {byteLevel(" the")}},
        {"in at", {"in", byteLevel(" "), "at"}}, // no merge joins Ġ and at
        {"hhe", {"h", "he"}},
        {"cat's", {"c", "at", "'", "s"}}, // the pattern splits off the contraction
    };
    const auto t = hand();
    for (const Case &c : cases)
        EXPECT_EQ(spellings(*t, t->encode(QString::fromUtf8(c.text), false)), c.tokens) << c.text.constData();
}

TEST(BpeTokenizer, InvalidUtf8BecomesReplacementCharacters)
{
    const auto t = hand();
    // Text that was invalid UTF-8 arrives with U+FFFD and keeps it.
    const QString fromBadBytes = QString::fromUtf8("ab\xff\xfe" "c\xc3");
    EXPECT_TRUE(fromBadBytes.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(t->decode(t->encode(fromBadBytes, false), false), fromBadBytes);
    // Byte tokens that do not form UTF-8 decode to U+FFFD; complete ones to the character.
    const QString truncated = t->decode({0xF0, 0x9F}, false);
    // all_of is true for an empty string, so this check has to come with it. The number of
    // replacement characters is left open.
    EXPECT_FALSE(truncated.isEmpty());
    EXPECT_TRUE(std::all_of(truncated.begin(), truncated.end(), [](QChar c) { return c == QChar::ReplacementCharacter; }));
    EXPECT_EQ(t->decode({0xF0, 0x9F, 0x91, 0x8B}, false), u"👋"_s);
    EXPECT_EQ(t->decode({'a', 0xFF, 'b'}, false), u"a\uFFFDb"_s);
}

TEST(BpeTokenizer, AddedTokensAreMatchedWholeAndSkippedOnlyWhenSpecial)
{
    const auto t = hand();
    const int start = *t->tokenId(u"<|im_start|>"_s);
    const int end = *t->tokenId(u"<|im_end|>"_s);
    const int think = *t->tokenId(u"<think>"_s);
    // Added tokens cut the text before merging, so "the" and "cat" are merged as separate words.
    // The "cat" after "<think>" has no Ġ and ends as c and at.
    const TokenIds ids = t->encode(u"<|im_start|>the<think>cat<|im_end|>"_s, false);
    EXPECT_EQ(spellings(*t, ids), (QStringList{"<|im_start|>", "the", "<think>", "c", "at", "<|im_end|>"}));
    EXPECT_EQ(ids.front(), start);
    EXPECT_EQ(ids.back(), end);
    EXPECT_EQ(ids[2], think);
    EXPECT_EQ(t->decode(ids, true), u"the<think>cat"_s);
    EXPECT_EQ(t->decode(ids, false), u"<|im_start|>the<think>cat<|im_end|>"_s);
    // A near miss is ordinary text.
    const TokenIds nearMiss = t->encode(u"<|im_start|"_s, false);
    EXPECT_EQ(std::count(nearMiss.begin(), nearMiss.end(), start), 0);
}

TEST(BpeTokenizer, LooksUpTokensBothWaysAndReadsSpecialTokenSettings)
{
    const auto t = hand();
    // 263 is 256 byte tokens plus the index 7 of the last merge.
    EXPECT_EQ(t->tokenId(byteLevel(" cat")), 263);
    EXPECT_EQ(t->token(263), byteLevel(" cat"));
    EXPECT_EQ(t->tokenId(u"nope"_s), std::nullopt);
    EXPECT_EQ(t->token(-1), std::nullopt);
    EXPECT_EQ(t->token(100000), std::nullopt);
    EXPECT_EQ(t->eosToken(), u"<|im_end|>"_s);
    EXPECT_EQ(t->bosToken(), std::nullopt);
    EXPECT_EQ(t->unknownToken(), std::nullopt);

    const auto qwen = tiny(TinyFamily::Qwen3);
    EXPECT_EQ(qwen->eosToken(), u"<|im_end|>"_s); // written as an object with "content"
    EXPECT_EQ(qwen->bosToken(), std::nullopt);    // written as null
}

TEST(BpeTokenizer, PostProcessorAddsTheBeginningTokenOnlyWhenAsked)
{
    const auto t = tiny(TinyFamily::Llama);
    const int bos = tinyAddedTokenId(TinyFamily::Llama, u"<|begin_of_text|>"_s);
    const TokenIds plain = t->encode(u"hi there"_s, false);
    const TokenIds withSpecial = t->encode(u"hi there"_s, true);
    // The size is asserted first because the std::equal below reads plain.size() elements after
    // the first one of withSpecial.
    ASSERT_EQ(withSpecial.size(), plain.size() + 1);
    EXPECT_EQ(withSpecial.front(), bos);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), withSpecial.begin() + 1));
}

TEST(BpeTokenizer, NormalisesToComposedFormBeforeSplitting)
{
    const auto t = tiny(TinyFamily::Qwen3);
    // U+0300 is a combining grave accent, so "e" and the mark are two code points here and come
    // back as the single "è".
    const QString decomposed = u"Cre\u0300me"_s;
    EXPECT_EQ(t->decode(t->encode(decomposed, false), false), u"Crème"_s);
}

TEST(BpeTokenizer, StrictModeRefusesWhatItCannotReproduce)
{
    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> change;
    };
    const QList<Case> cases = {
        {"another model type", [](QJsonObject &o) { auto m = o["model"].toObject(); m["type"] = "WordPiece"; o["model"] = m; }},
        {"byte fallback", [](QJsonObject &o) { auto m = o["model"].toObject(); m["byte_fallback"] = true; o["model"] = m; }},
        {"an unknown normalizer", [](QJsonObject &o) { o["normalizer"] = QJsonObject{{"type", "Lowercase"}}; }},
        {"an unknown pre-tokenizer", [](QJsonObject &o) { o["pre_tokenizer"] = QJsonObject{{"type", "Whitespace"}}; }},
        {"a merged split", [](QJsonObject &o) {
             o["pre_tokenizer"] = QJsonObject{{"type", "Split"}, {"pattern", QJsonObject{{"Regex", " "}}}, {"behavior", "MergedWithNext"}};
         }},
        {"another decoder", [](QJsonObject &o) { o["decoder"] = QJsonObject{{"type", "Metaspace"}}; }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next. Within a case,
        // toObject() returns a copy too, so the edited model has to be stored back to take effect.
        QJsonObject o = handTokenizer();
        c.change(o);
        try {
            (void)BpeTokenizer::fromJson(json(o), {}, true);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const TokenizerError &e) {
            // The kind matters as much as the throw: Unsupported says the file was understood but
            // asks for something the tokenizer will not imitate.
            EXPECT_EQ(e.kind(), TokenizerError::Kind::Unsupported) << c.what;
        }
    }
    // The same byte_fallback change as in the strict cases, now loaded with strict off. It must be
    // accepted, which shows that the flag alone decides.
    QJsonObject fallback = handTokenizer();
    auto m = fallback["model"].toObject();
    m["byte_fallback"] = true;
    fallback["model"] = m;
    EXPECT_NO_THROW((void)BpeTokenizer::fromJson(json(fallback), {}, false));
}

TEST(BpeTokenizer, UnreadableFilesAreReported)
{
    QTemporaryDir dir;
    try {
        (void)BpeTokenizer::load(dir.path(), true);
        ADD_FAILURE() << "an empty folder loaded";
    } catch (const TokenizerError &e) {
        EXPECT_EQ(e.kind(), TokenizerError::Kind::Unreadable);
    }
    // Both inputs are valid JSON of the wrong shape: an array at the top level, then a BPE model
    // with neither vocab nor merges.
    EXPECT_THROW((void)BpeTokenizer::fromJson("[1, 2]", {}, true), TokenizerError);
    EXPECT_THROW((void)BpeTokenizer::fromJson(json(QJsonObject{{"model", QJsonObject{{"type", "BPE"}}}}), {}, true),
                 TokenizerError);
}

TEST(ChatTemplate, ChatMLWritesTheQwenFormatWithThinkingSwitchedOff)
{
    const auto t = tiny(TinyFamily::Qwen3);
    const auto messages = conversation({{"system", u"Be brief."_s},
                                        {"user", u"Hi"_s},
                                        {"assistant", u"<think>\nplan\n</think>\n\nHello!"_s},
                                        {"user", u"Why?"_s}});
    const QVariantMap off{{u"enable_thinking"_s, false}};
    // The earlier answer loses its "<think>" block and the blank lines after it, so old reasoning
    // is not fed back. With thinking off, the prompt ends in an empty, closed block, and the model
    // continues straight with its answer.
    EXPECT_EQ(t->decode(t->applyChatTemplate(messages, std::nullopt, off), false),
              u"<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n"
              "<|im_start|>assistant\nHello!<|im_end|>\n<|im_start|>user\nWhy?<|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n"_s);
    // Without the switch the model may think, as the template allows.
    EXPECT_TRUE(t->decode(t->applyChatTemplate(messages, std::nullopt, std::nullopt), false)
                    .endsWith(u"<|im_start|>assistant\n"_s));
}

TEST(ChatTemplate, Llama3WritesHeadersAfterTheBeginningToken)
{
    const auto t = tiny(TinyFamily::Llama);
    // The system text is padded with spaces to show that the template trims it. The
    // enable_thinking switch leaves no trace in the Llama output.
    const TokenIds ids = t->applyChatTemplate(conversation({{"system", u" Be brief. "_s}, {"user", u"Hi"_s}}),
                                              std::nullopt, QVariantMap{{u"enable_thinking"_s, false}});
    EXPECT_EQ(ids.front(), tinyAddedTokenId(TinyFamily::Llama, u"<|begin_of_text|>"_s));
    EXPECT_EQ(t->decode(ids, false),
              u"<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nBe brief.<|eot_id|>"
              "<|start_header_id|>user<|end_header_id|>\n\nHi<|eot_id|>"
              "<|start_header_id|>assistant<|end_header_id|>\n\n"_s);
}

TEST(ChatTemplate, TemplateErrorsKeepTheirKind)
{
    const auto messages = conversation({{"user", u"Hi"_s}});
    struct Case {
        const char *what;
        std::shared_ptr<const BpeTokenizer> tokenizer;
        QList<TemplateMessage> messages;
        std::optional<QList<QVariantMap>> tools;
        TokenizerError::Kind kind;
    };
    // The configuration does have a template, but not one of a known family. It is reported as
    // MissingChatTemplate, just as if there were none.
    const auto withUnknownTemplate = BpeTokenizer::fromJson(
        tinyTokenizerJson(TinyFamily::Qwen3), json(QJsonObject{{"chat_template", "[INST] {{ messages }} [/INST]"}}), true);
    const QList<Case> cases = {
        {"no template", tiny(TinyFamily::Qwen3, false), messages, std::nullopt, TokenizerError::Kind::MissingChatTemplate},
        {"an unknown family", withUnknownTemplate, messages, std::nullopt, TokenizerError::Kind::MissingChatTemplate},
        {"a tool role", tiny(TinyFamily::Qwen3), conversation({{"tool", u"x"_s}}), std::nullopt,
         TokenizerError::Kind::TemplateFailure},
        {"tools", tiny(TinyFamily::Qwen3), messages, QList<QVariantMap>{{{u"name"_s, u"f"_s}}},
         TokenizerError::Kind::TemplateFailure},
    };
    // A tool role or a tools list fails although the template is known, so callers can tell a
    // refused conversation from an absent template.
    for (const Case &c : cases) {
        try {
            (void)c.tokenizer->applyChatTemplate(c.messages, c.tools, std::nullopt);
            ADD_FAILURE() << c.what << " rendered";
        } catch (const TokenizerError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
        }
    }
}

TEST(PackTokenizer, PassesEveryOperationThroughUnchanged)
{
    QTemporaryDir dir;
    write(dir.filePath(u"tokenizer.json"_s), tinyTokenizerJson(TinyFamily::Llama));
    write(dir.filePath(u"tokenizer_config.json"_s), tinyTokenizerConfig(TinyFamily::Llama, true));
    // Both tokenizers read the same two files, so any difference in the results below comes from
    // the wrapper.
    const auto pack = PackTokenizerLoader().load(dir.path());
    const auto upstream = BpeTokenizer::load(dir.path(), true);
    const QString text = u"<|begin_of_text|>Zoë says 👋"_s;
    EXPECT_EQ(pack->encode(text, true), upstream->encode(text, true));
    EXPECT_EQ(pack->encode(text, false), upstream->encode(text, false));
    const TokenIds ids = upstream->encode(text, false);
    EXPECT_EQ(pack->decode(ids, true), upstream->decode(ids, true));
    EXPECT_EQ(pack->decode(ids, false), upstream->decode(ids, false));
    for (const QString &token : {u"<|eot_id|>"_s, u"missing"_s})
        EXPECT_EQ(pack->tokenId(token), upstream->tokenId(token));
    // The ids include a negative one, and the names above a missing one, so that failed lookups
    // are passed through as well as successful ones.
    for (const int id : {0, 300, -5, 99999})
        EXPECT_EQ(pack->token(id), upstream->token(id));
    EXPECT_EQ(pack->bosToken(), upstream->bosToken());
    EXPECT_EQ(pack->eosToken(), upstream->eosToken());
    EXPECT_EQ(pack->unknownToken(), upstream->unknownToken());
    const auto messages = conversation({{"user", u"Hi"_s}});
    EXPECT_EQ(pack->applyChatTemplate(messages, std::nullopt, std::nullopt),
              upstream->applyChatTemplate(messages, std::nullopt, std::nullopt));
}

TEST(PackTokenizer, TurnsOnlyTheMissingTemplateIntoTheModelError)
{
    QTemporaryDir dir;
    write(dir.filePath(u"tokenizer.json"_s), tinyTokenizerJson(TinyFamily::Qwen3));
    write(dir.filePath(u"tokenizer_config.json"_s), tinyTokenizerConfig(TinyFamily::Qwen3, false));
    const auto pack = PackTokenizerLoader().load(dir.path()); // loading does not need the template
    try {
        (void)pack->applyChatTemplate(conversation({{"user", u"Hi"_s}}), std::nullopt, std::nullopt);
        ADD_FAILURE() << "rendered without a template";
    } catch (const LocalModelError &e) {
        EXPECT_EQ(e.kind(), LocalModelError::Kind::MissingChatTemplate);
    }

    write(dir.filePath(u"tokenizer_config.json"_s), tinyTokenizerConfig(TinyFamily::Qwen3, true));
    // The configuration has been replaced on disk, so a new load is made to pick up the template.
    // The unknown role then has to arrive as a TokenizerError, not be turned into a
    // LocalModelError.
    const auto withTemplate = PackTokenizerLoader().load(dir.path());
    try {
        (void)withTemplate->applyChatTemplate(conversation({{"narrator", u"Hi"_s}}), std::nullopt, std::nullopt);
        ADD_FAILURE() << "rendered an unknown role";
    } catch (const TokenizerError &e) {
        EXPECT_EQ(e.kind(), TokenizerError::Kind::TemplateFailure);
    }
}

TEST(PackTokenizer, AFolderWithoutTokenizerFailsToLoad)
{
    QTemporaryDir dir;
    EXPECT_THROW((void)PackTokenizerLoader().load(dir.path()), TokenizerError);
}

TEST(StreamingDetokenizer, HoldsPartialCharactersAndJoinsToTheWholeText)
{
    const auto upstream = hand();
    QTemporaryDir dir;
    // Only tokenizer.json is written, so this load also has to succeed without
    // tokenizer_config.json.
    write(dir.filePath(u"tokenizer.json"_s), json(handTokenizer()));
    const auto tokenizer = PackTokenizerLoader().load(dir.path());
    // "a👋b\nc" as single bytes: the emoji's four bytes arrive one by one.
    const TokenIds ids = {'a', 0xF0, 0x9F, 0x91, 0x8B, 'b', '\n', 'c'};
    StreamingDetokenizer detokenizer(*tokenizer);
    QStringList pieces;
    // next() is asked after every id and gives nothing while a character is incomplete. The ids
    // 0xF0, 0x9F and 0x91 add no piece; 0x8B completes the emoji, so eight ids make five pieces.
    for (const int id : ids) {
        detokenizer.append(id);
        if (const auto piece = detokenizer.next())
            pieces.append(*piece);
    }
    EXPECT_EQ(pieces, (QStringList{u"a"_s, u"👋"_s, u"b"_s, u"\n"_s, u"c"_s}));
    EXPECT_EQ(pieces.join(QString()), upstream->decode(ids, false));

    // A U+FEFF that opens the answer, or a line after a break, is kept.
    StreamingDetokenizer fresh(*tokenizer);
    QString text;
    // 0xEF 0xBB 0xBF is U+FEFF in UTF-8. QString::fromUtf8 drops that sequence at the start of its
    // input, so a piece decoded that way on its own would lose the character. The second one
    // follows a newline to cover a restart in mid-answer.
    for (const int id : TokenIds{0xEF, 0xBB, 0xBF, 'x', '\n', 0xEF, 0xBB, 0xBF, 'y'}) {
        fresh.append(id);
        if (const auto piece = fresh.next())
            text += *piece;
    }
    EXPECT_EQ(text, u"\uFEFFx\n\uFEFFy"_s);
}
