/*
 * Loads a byte-level BPE tokenizer from JSON and converts between text and token ids. load() reads
 * the files, and fromJson() has the read helpers fill one BpeTables, which is const from then on
 * and shared by the tokenizer's methods. The vocabulary must be read before the post-processor and
 * the config, which look tokens up in it. encode() cuts the text at added tokens, normalizes and
 * splits what lies between, and merges the bytes of each word; decode() joins the raw bytes of the
 * ids and reads them as UTF-8. Strict loading refuses many settings that loose loading passes
 * over.
 */
#include "LocalLLM/BpeTokenizer.h"

#include "LocalLLM/ChatTemplate.h"
#include "LocalLLM/TokenizerError.h"
#include "Models/PackFile.h"
#include "Text/Regex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <array>
#include <unordered_map>

namespace kolu {
namespace detail {

struct AddedToken {
    QString content;
    int id = 0;
};

// What joining two neighbouring tokens gives: the lowest `rank` in a word is applied first, and
// `merged` is the id that replaces the pair.
struct Merge {
    int rank = 0;
    int merged = 0;
};

// Filled once by BpeTokenizer::fromJson(). ensureId() grows the four vectors indexed by id
// together, so an id inside one is inside all of them; ids the file skips leave empty entries with
// idKnown 0.
struct BpeTables {
    std::vector<std::string> idBytes;  // raw bytes each id stands for
    std::vector<QString> idText;       // the vocabulary's spelling
    std::vector<char> idSpecial;
    std::vector<char> idKnown;
    QHash<QString, int> textToId;
    // Holds vocabulary entries only, not added tokens, and is used for the whole-word lookup when
    // merges may be ignored.
    std::unordered_map<std::string, int> bytesToId;
    // The token of each single byte, or -1 for none. These are the symbols bpe() starts from.
    std::array<int, 256> byteId{};
    // The key packs the pair: left id in the upper 32 bits, right id in the lower.
    std::unordered_map<quint64, Merge> merges;
    bool ignoreMerges = false;
    std::vector<AddedToken> added; // longest content first
    QSet<char16_t> addedFirst;     // first characters of added tokens
    // Null when no pattern is set; encodeText() then treats the whole stretch as one word.
    std::shared_ptr<const Regex> split;
    bool addPrefixSpace = false;
    QList<QString::NormalizationForm> normalizers;
    // Put before and after the text by encode() when special tokens are asked for.
    TokenIds prefixIds;
    TokenIds suffixIds;
    std::optional<int> unknownId;
    std::optional<QString> bos;
    std::optional<QString> eos;
    std::optional<QString> unknown;
    std::optional<QString> chatTemplate;
};

} // namespace detail

namespace {

using detail::BpeTables;

// Cuts "it's 42 ok" into "it", "'s", " 42" and " ok": a word takes one space before it along. The
// lookahead leaves that space over from a longer run, so "a  b" gives "a", " " and " b".
constexpr char16_t kGpt2Pattern[] =
    u"'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

[[noreturn]] void fail(TokenizerError::Kind kind, const QString &text)
{
    throw TokenizerError(kind, text);
}

[[noreturn]] void unsupported(const QString &what)
{
    fail(TokenizerError::Kind::Unsupported, QStringLiteral("The tokenizer uses %1, which is not supported.").arg(what));
}

// GPT-2's reversible map from bytes to printable characters.
const std::array<char16_t, 256> &byteToChar()
{
    // Printable bytes stand for themselves; the rest are numbered from 256 in byte order. Bytes 0
    // to 32 all belong to the rest, so the space, byte 32, becomes 288 (U+0120, "Ġ").
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        int next = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[b] = printable ? char16_t(b) : char16_t(256 + next++);
        }
        return t;
    }();
    return table;
}

const QHash<char16_t, unsigned char> &charToByte()
{
    // The 256 characters are all different, so turning the table round loses nothing.
    static const QHash<char16_t, unsigned char> table = [] {
        QHash<char16_t, unsigned char> t;
        for (int b = 0; b < 256; ++b)
            t.insert(byteToChar()[b], static_cast<unsigned char>(b));
        return t;
    }();
    return table;
}

// A vocabulary spelling in raw bytes; characters outside the byte alphabet
// stand for their own UTF-8.
std::string rawBytes(const QString &spelling)
{
    // "Ġthe" becomes the four bytes of " the".
    std::string out;
    for (const QChar c : spelling) {
        const auto it = charToByte().constFind(c.unicode());
        if (it != charToByte().constEnd()) {
            out.push_back(char(*it));
        } else {
            const QByteArray utf8 = QString(c).toUtf8();
            out.append(utf8.constData(), std::size_t(utf8.size()));
        }
    }
    return out;
}

QJsonObject parseObject(const QByteArray &bytes, const QString &file)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        fail(TokenizerError::Kind::Unreadable, QStringLiteral("%1 is not a JSON object.").arg(file));
    return doc.object();
}

// A special-token setting: a text, or an object whose "content" is the text.
std::optional<QString> tokenSetting(const QJsonValue &value)
{
    // Any other value, null or a missing key included, counts as not set.
    if (value.isString())
        return value.toString();
    if (value.isObject() && value.toObject().value(QStringLiteral("content")).isString())
        return value.toObject().value(QStringLiteral("content")).toString();
    return std::nullopt;
}

// The unknown token, when the setting names one.
void readUnknown(BpeTables &t, const QJsonValue &setting)
{
    // Called for the model and later for the config, so a token named in the config replaces the
    // model's, and a config that names none leaves it alone.
    if (const auto unk = tokenSetting(setting)) {
        t.unknown = unk;
        if (t.textToId.contains(*unk))
            t.unknownId = t.textToId.value(*unk);
    }
}

// Ids index tables, so each is checked against the number of tokens the
// file lists (vocabulary and added tokens together): real tokenizers number
// their tokens densely, and a stray huge id must not cost its size in memory.
void ensureId(BpeTables &t, qint64 id, qint64 limit, const QString &token, const QString &field)
{
    // With 1000 vocabulary entries and 3 added tokens the limit is 1003, so ids 0 to 1002 pass.
    // This also turns away the -1 that idOf() gives for a bad id.
    if (id < 0 || id >= limit)
        fail(TokenizerError::Kind::Unreadable,
             QStringLiteral("tokenizer.json gives the token \"%1\" in \"%2\" the id %3, outside its %4 tokens.")
                 .arg(token.left(40), field)
                 .arg(id)
                 .arg(limit));
    // Ids may come in any order, so the vectors grow to the largest seen; the entries skipped are
    // marked unknown until their token is read.
    if (std::size_t(id) >= t.idBytes.size()) {
        t.idBytes.resize(std::size_t(id) + 1);
        t.idText.resize(std::size_t(id) + 1);
        t.idSpecial.resize(std::size_t(id) + 1, 0);
        t.idKnown.resize(std::size_t(id) + 1, 0);
    }
}

// A JSON id: a whole number, else -1 (which no check lets through).
qint64 idOf(const QJsonValue &value)
{
    return value.toInteger(-1);
}

void readModel(BpeTables &t, const QJsonObject &model, qint64 idLimit, bool strict)
{
    // A model without a type is taken as BPE.
    const QString type = model.value(QStringLiteral("type")).toString(QStringLiteral("BPE"));
    if (type != u"BPE")
        unsupported(QStringLiteral("the model type \"%1\"").arg(type));
    if (strict && model.value(QStringLiteral("byte_fallback")).toBool())
        unsupported(QStringLiteral("byte fallback"));
    t.ignoreMerges = model.value(QStringLiteral("ignore_merges")).toBool();

    const QJsonObject vocab = model.value(QStringLiteral("vocab")).toObject();
    if (vocab.isEmpty())
        fail(TokenizerError::Kind::Unreadable, QStringLiteral("tokenizer.json has no vocabulary."));
    // Has to happen before the loop: the array starts out as zeros, and 0 is a valid id, so bytes
    // without a token would otherwise encode as token 0.
    t.byteId.fill(-1);
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const qint64 id = idOf(it.value());
        ensureId(t, id, idLimit, it.key(), QStringLiteral("model.vocab"));
        const std::string bytes = rawBytes(it.key());
        t.idBytes[std::size_t(id)] = bytes;
        t.idText[std::size_t(id)] = it.key();
        t.idKnown[std::size_t(id)] = 1;
        t.textToId.insert(it.key(), int(id));
        // Two spellings can yield the same bytes, because characters outside the byte alphabet
        // count as their UTF-8. emplace keeps the first one.
        t.bytesToId.emplace(bytes, int(id));
        if (bytes.size() == 1)
            t.byteId[static_cast<unsigned char>(bytes[0])] = int(id);
    }

    // Merges are resolved through textToId, so the whole vocabulary has to be in before this
    // point.
    const QJsonArray merges = model.value(QStringLiteral("merges")).toArray();
    int rank = 0;
    for (const QJsonValue &entry : merges) {
        QString left, right;
        if (entry.isString()) {
            const QString pair = entry.toString();
            // Searching from index 1 keeps the left part from being empty: "Ġ t" splits into "Ġ"
            // and "t", and a space in first place belongs to the left token.
            const qsizetype space = pair.indexOf(u' ', 1);
            if (space < 0)
                fail(TokenizerError::Kind::Unreadable, QStringLiteral("tokenizer.json has a malformed merge."));
            left = pair.left(space);
            right = pair.mid(space + 1);
        } else if (entry.isArray() && entry.toArray().size() == 2) {
            // The array form names the two tokens separately, so either may contain spaces.
            left = entry.toArray().at(0).toString();
            right = entry.toArray().at(1).toString();
        } else {
            fail(TokenizerError::Kind::Unreadable, QStringLiteral("tokenizer.json has a malformed merge."));
        }
        const auto l = t.textToId.constFind(left);
        const auto r = t.textToId.constFind(right);
        // The joined spelling must be a token itself, because its id is what takes the pair's
        // place.
        const auto m = t.textToId.constFind(left + right);
        if (l == t.textToId.constEnd() || r == t.textToId.constEnd() || m == t.textToId.constEnd()) {
            // A merge of or into tokens the vocabulary lacks is a broken file.
            if (strict)
                fail(TokenizerError::Kind::Unreadable,
                     QStringLiteral("tokenizer.json has a merge in \"model.merges\" of tokens it does not list: "
                                    "\"%1 %2\".")
                         .arg(left.left(40), right.left(40)));
            // A skipped merge still uses up its rank, so ranks stay equal to positions in the
            // list.
            ++rank;
            continue; // a merge into nothing can never apply
        }
        // Ids 5 and 7 give 5 * 2^32 + 7; bpe() must build its key the same way. A pair listed
        // twice keeps its first, lower rank, while the counter moves on all the same.
        const quint64 key = (quint64(quint32(*l)) << 32) | quint32(*r);
        t.merges.try_emplace(key, detail::Merge{rank++, *m});
    }
    readUnknown(t, model.value(QStringLiteral("unk_token")));
}

// Runs after readModel(), so an added token that shares its id with a vocabulary entry replaces
// that entry's bytes and spelling.
void readAdded(BpeTables &t, const QJsonArray &added, qint64 idLimit)
{
    for (const QJsonValue &v : added) {
        const QJsonObject o = v.toObject();
        const qint64 id = idOf(o.value(QStringLiteral("id")));
        const QString content = o.value(QStringLiteral("content")).toString();
        if (content.isEmpty())
            continue;
        ensureId(t, id, idLimit, content, QStringLiteral("added_tokens"));
        // Added tokens are written as plain text, not in the byte alphabet, so their bytes are
        // their own UTF-8 and do not go through rawBytes().
        const QByteArray utf8 = content.toUtf8();
        t.idBytes[std::size_t(id)] = std::string(utf8.constData(), std::size_t(utf8.size()));
        t.idText[std::size_t(id)] = content;
        t.idKnown[std::size_t(id)] = 1;
        t.idSpecial[std::size_t(id)] = o.value(QStringLiteral("special")).toBool() ? 1 : 0;
        t.textToId.insert(content, int(id));
        t.added.push_back({content, int(id)});
        t.addedFirst.insert(content.at(0).unicode());
    }
    // encode() takes the first added token that fits, so with "<a>" and "<a><b>" both listed the
    // longer one must come first. Equal lengths keep the order of the file.
    std::stable_sort(t.added.begin(), t.added.end(),
                     [](const auto &a, const auto &b) { return a.content.size() > b.content.size(); });
}

void readNormalizer(BpeTables &t, const QJsonValue &value, bool strict)
{
    if (value.isNull() || value.isUndefined())
        return;
    const QJsonObject o = value.toObject();
    const QString type = o.value(QStringLiteral("type")).toString();
    static const QHash<QString, QString::NormalizationForm> kForms = {
        {QStringLiteral("NFC"), QString::NormalizationForm_C},
        {QStringLiteral("NFD"), QString::NormalizationForm_D},
        {QStringLiteral("NFKC"), QString::NormalizationForm_KC},
        {QStringLiteral("NFKD"), QString::NormalizationForm_KD},
    };
    if (type == u"Sequence") {
        // Inner normalizers are appended in list order, which is the order encodeText() applies
        // them in.
        for (const QJsonValue &inner : o.value(QStringLiteral("normalizers")).toArray())
            readNormalizer(t, inner, strict);
    } else if (kForms.contains(type)) {
        t.normalizers.append(kForms.value(type));
    } else if (strict) {
        unsupported(QStringLiteral("the normalizer \"%1\"").arg(type));
    }
}

// Text of the kinds a split pattern meets, with long runs of each, on which
// a pattern that backtracks without bound runs out of its search budget.
const QString &probeText()
{
    static const QString text = [] {
        QString t = QStringLiteral("Hello, world! It's the 2nd of May, 1999... \"Quoted\" text\twith\ttabs\r\n"
                                   "Ça coûte 12,50 €; 東京は晴れ 😀 — done?\n\n");
        for (const QString &run : {QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("9"), QStringLiteral("\n"),
                                   QStringLiteral("é"), QStringLiteral("!"), QStringLiteral("a "), QStringLiteral("'s")})
            t += run.repeated(256) + QStringLiteral("x!\n");
        return t;
    }();
    return text;
}

// Takes no strict flag: a pattern that does not compile or cannot finish the probe text is refused
// in loose loading as well. The tables get the pattern only after both checks.
void compileSplit(BpeTables &t, const QString &pattern)
{
    auto compiled = std::make_shared<const Regex>(pattern);
    if (!compiled->isValid())
        unsupported(QStringLiteral("a split pattern that does not compile"));
    // Encoding runs the pattern over every prompt: one that cannot get
    // through ordinary text within the search limits would stall or cut
    // every answer, so it is refused here.
    bool finished = false;
    (void)compiled->spans(probeText(), &finished);
    if (!finished)
        unsupported(QStringLiteral("a split pattern in \"pre_tokenizer\" that exceeds the search limits on ordinary text"));
    t.split = std::move(compiled);
}

void readPreTokenizer(BpeTables &t, const QJsonValue &value, bool strict)
{
    if (value.isNull() || value.isUndefined())
        return;
    const QJsonObject o = value.toObject();
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == u"Sequence") {
        // A sequence may pair a Split with a ByteLevel whose use_regex is false. The first then
        // supplies the pattern and the second only the prefix-space setting, as the byte mapping
        // is already built into the vocabulary tables.
        for (const QJsonValue &inner : o.value(QStringLiteral("pretokenizers")).toArray())
            readPreTokenizer(t, inner, strict);
    } else if (type == u"ByteLevel") {
        t.addPrefixSpace = o.value(QStringLiteral("add_prefix_space")).toBool();
        // Without the key the built-in pattern is used. In loose loading a second pattern replaces
        // the first rather than being refused.
        if (o.value(QStringLiteral("use_regex")).toBool(true)) {
            if (t.split && strict)
                unsupported(QStringLiteral("two split patterns"));
            compileSplit(t, QString::fromUtf16(kGpt2Pattern));
        }
    } else if (type == u"Split") {
        const QString behavior = o.value(QStringLiteral("behavior")).toString();
        const QJsonObject pattern = o.value(QStringLiteral("pattern")).toObject();
        // encodeText() keeps each match as a word and each gap between matches as another, which
        // is what Isolated means. Other behaviours drop a match or join it to a neighbour, and
        // inverting swaps matches and gaps.
        if (strict && (behavior != u"Isolated" || o.value(QStringLiteral("invert")).toBool()
                       || !pattern.value(QStringLiteral("Regex")).isString() || t.split))
            unsupported(QStringLiteral("a split other than one isolating regular expression"));
        compileSplit(t, pattern.value(QStringLiteral("Regex")).toString());
    } else if (strict) {
        unsupported(QStringLiteral("the pre-tokenizer \"%1\"").arg(type));
    }
}

// Nothing is stored, because decode() always joins raw bytes, which is what ByteLevel asks for.
// The check only keeps a strict load from accepting a tokenizer that decodes in another way.
void readDecoder(const QJsonValue &value, bool strict)
{
    if (!strict || value.isNull() || value.isUndefined())
        return;
    const QString type = value.toObject().value(QStringLiteral("type")).toString();
    if (type != u"ByteLevel")
        unsupported(QStringLiteral("the decoder \"%1\"").arg(type));
}

// Special tokens the post-processor puts around a single sequence.
void readPostProcessor(BpeTables &t, const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    if (o.value(QStringLiteral("type")).toString() == u"Sequence") {
        for (const QJsonValue &inner : o.value(QStringLiteral("processors")).toArray())
            readPostProcessor(t, inner);
        return;
    }
    if (o.value(QStringLiteral("type")).toString() != u"TemplateProcessing")
        return;
    // Pieces before the text go to the prefix and those after it to the suffix: "<s>", Sequence,
    // "</s>" puts "<s>" in prefixIds and "</s>" in suffixIds.
    bool afterSequence = false;
    for (const QJsonValue &piece : o.value(QStringLiteral("single")).toArray()) {
        const QJsonObject p = piece.toObject();
        if (p.contains(QStringLiteral("Sequence"))) {
            afterSequence = true;
            continue;
        }
        const QString name = p.value(QStringLiteral("SpecialToken")).toObject().value(QStringLiteral("id")).toString();
        // A name without an id cannot be put into the output, so it is passed over.
        if (!t.textToId.contains(name))
            continue;
        (afterSequence ? t.suffixIds : t.prefixIds).push_back(t.textToId.value(name));
    }
}

// Must run after the model, the added tokens and the post-processor, since it looks names up in
// textToId and checks whether prefixIds is still empty.
void readConfig(BpeTables &t, const QJsonObject &config)
{
    t.bos = tokenSetting(config.value(QStringLiteral("bos_token")));
    t.eos = tokenSetting(config.value(QStringLiteral("eos_token")));
    readUnknown(t, config.value(QStringLiteral("unk_token")));
    const QJsonValue chat = config.value(QStringLiteral("chat_template"));
    if (chat.isString()) {
        t.chatTemplate = chat.toString();
    } else if (chat.isArray()) {
        // The first template is taken for want of a better one, and one named "default" replaces
        // it. Whether "default" stands first or last in the list, it wins.
        for (const QJsonValue &entry : chat.toArray()) {
            const QJsonObject named = entry.toObject();
            if (named.value(QStringLiteral("name")).toString() == u"default" || !t.chatTemplate)
                t.chatTemplate = named.value(QStringLiteral("template")).toString();
        }
    }
    // Only when the post-processor has set no prefix; otherwise the beginning token could be put
    // in front twice.
    if (config.value(QStringLiteral("add_bos_token")).toBool() && t.bos && t.textToId.contains(*t.bos)
        && t.prefixIds.empty())
        t.prefixIds.push_back(t.textToId.value(*t.bos));
}

// An optional file of the folder: empty when it is not there.
QByteArray readFile(const QString &folder, const QString &name, qint64 maxBytes)
{
    PackFile file = PackFile::open(folder, name, maxBytes);
    const QByteArray bytes = file.readAll();
    // A missing file is told apart first and comes back as empty bytes, leaving it to load()
    // whether that matters. A file that is not open for another reason throws instead of passing
    // for absent.
    if (file.problem() == PackFile::Problem::Missing)
        return {};
    if (!file.isOpen())
        fail(TokenizerError::Kind::Unreadable, QStringLiteral("The model folder's %1").arg(file.describe()));
    return bytes;
}

// Appends the ids of one word, given as raw bytes. It starts with one symbol per byte and keeps
// applying the lowest-ranked merge present. For "low" with the merges l+o at rank 0 and lo+w at
// rank 5, the symbols go from l, o, w to lo, w and then to low, one id.
void bpe(const BpeTables &t, const std::string &word, TokenIds &out)
{
    // A word that is a token as a whole skips the merges; one that is not still goes through them
    // below.
    if (t.ignoreMerges) {
        if (const auto whole = t.bytesToId.find(word); whole != t.bytesToId.end()) {
            out.push_back(whole->second);
            return;
        }
    }
    std::vector<int> symbols;
    symbols.reserve(word.size());
    for (const char c : word) {
        // A byte without a token becomes the unknown token, one for each such byte; with no
        // unknown token set it adds nothing.
        const int id = t.byteId[static_cast<unsigned char>(c)];
        if (id >= 0)
            symbols.push_back(id);
        else if (t.unknownId)
            symbols.push_back(*t.unknownId);
    }
    // Each pass that finds a merge shortens the list by at least one symbol, so the loop ends.
    while (symbols.size() > 1) {
        int bestRank = std::numeric_limits<int>::max();
        int bestMerged = -1;
        int bestLeft = -1, bestRight = -1;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const quint64 key = (quint64(quint32(symbols[i])) << 32) | quint32(symbols[i + 1]);
            const auto it = t.merges.find(key);
            // Different pairs have different ranks, so a tie can only be the same pair again, and
            // it does not matter which occurrence is kept.
            if (it != t.merges.end() && it->second.rank < bestRank) {
                bestRank = it->second.rank;
                bestMerged = it->second.merged;
                bestLeft = symbols[i];
                bestRight = symbols[i + 1];
            }
        }
        if (bestMerged < 0)
            break;
        std::vector<int> next;
        next.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            // Replaces every occurrence of the pair in one pass, from left to right and without
            // overlap: three a's with the merge a+a become aa, a. Skipping the right half keeps it
            // from being used twice.
            if (i + 1 < symbols.size() && symbols[i] == bestLeft && symbols[i + 1] == bestRight) {
                next.push_back(bestMerged);
                ++i;
            } else {
                next.push_back(symbols[i]);
            }
        }
        symbols.swap(next);
    }
    out.insert(out.end(), symbols.begin(), symbols.end());
}

void encodeWord(const BpeTables &t, const QString &word, TokenIds &out)
{
    if (word.isEmpty())
        return;
    const QByteArray utf8 = word.toUtf8();
    bpe(t, std::string(utf8.constData(), std::size_t(utf8.size())), out);
}

// Encodes a stretch that holds no added token. `first` is true only for text with no added token
// before it, the one place where a prefix space may be put.
void encodeText(const BpeTables &t, QString text, bool first, TokenIds &out)
{
    // Added tokens were already cut out of the raw text, so normalizing cannot alter them. It has
    // to come before the split, whose offsets refer to the normalized text.
    for (const auto form : t.normalizers)
        text = text.normalized(form);
    if (t.addPrefixSpace && first && !text.startsWith(u' '))
        text.prepend(u' ');
    if (!t.split) {
        encodeWord(t, text, out);
        return;
    }
    // A search that runs out of its limits leaves the rest as one word:
    // still every byte, only split less finely.
    qsizetype done = 0;
    // Text between matches is encoded as words of its own, so nothing is lost. If a pattern
    // matches only letters, "ab--cd" gives the spans 0-2 and 4-6, and the words "ab", "--" and
    // "cd".
    for (const Regex::Span &match : t.split->spans(text)) {
        if (match.start > done)
            encodeWord(t, text.mid(done, match.start - done), out);
        encodeWord(t, text.mid(match.start, match.end - match.start), out);
        done = match.end;
    }
    if (done < text.size())
        encodeWord(t, text.mid(done), out);
}

} // namespace

BpeTokenizer::BpeTokenizer(std::shared_ptr<const detail::BpeTables> tables)
    : m_tables(std::move(tables))
{
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const QString &folder, bool strict)
{
    // Real vocabularies take ten to thirty megabytes; the others are
    // settings and a template.
    const QByteArray tokenizer = readFile(folder, QStringLiteral("tokenizer.json"), 128 << 20);
    // An absent tokenizer.json and an empty one both arrive as empty bytes and are refused alike;
    // the two files read after it may be absent.
    if (tokenizer.isEmpty())
        fail(TokenizerError::Kind::Unreadable, QStringLiteral("The model folder has no readable tokenizer.json."));
    const QByteArray config = readFile(folder, QStringLiteral("tokenizer_config.json"), 16 << 20);
    const QByteArray jinja = readFile(folder, QStringLiteral("chat_template.jinja"), 4 << 20);
    return fromJson(tokenizer, config, strict, QString::fromUtf8(jinja));
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::fromJson(const QByteArray &tokenizerJson,
                                                           const QByteArray &configJson, bool strict,
                                                           const QString &chatTemplateFile)
{
    // Filled in while still private to this function and handed over as const at the end, so no
    // half-read tokenizer can be seen if a step throws.
    auto t = std::make_shared<BpeTables>();
    const QJsonObject root = parseObject(tokenizerJson, QStringLiteral("tokenizer.json"));
    const QJsonObject model = root.value(QStringLiteral("model")).toObject();
    const QJsonArray added = root.value(QStringLiteral("added_tokens")).toArray();
    // Both counts are needed, as added tokens may be numbered on from the end of the vocabulary. A
    // token listed in both is counted twice, which only makes the limit a little wider.
    const qint64 idLimit = qint64(model.value(QStringLiteral("vocab")).toObject().size()) + added.size();
    readModel(*t, model, idLimit, strict);
    readAdded(*t, added, idLimit);
    readNormalizer(*t, root.value(QStringLiteral("normalizer")), strict);
    readPreTokenizer(*t, root.value(QStringLiteral("pre_tokenizer")), strict);
    readDecoder(root.value(QStringLiteral("decoder")), strict);
    readPostProcessor(*t, root.value(QStringLiteral("post_processor")));
    if (!configJson.isEmpty())
        readConfig(*t, parseObject(configJson, QStringLiteral("tokenizer_config.json")));
    // A template in the config wins over the separate file.
    if (!t->chatTemplate && !chatTemplateFile.isEmpty())
        t->chatTemplate = chatTemplateFile;
    return std::make_shared<const BpeTokenizer>(std::move(t));
}

// Scans for added tokens and encodes the stretches between them. With "<s>" added, "Hi<s>yo" gives
// the ids of "Hi", the id of "<s>", then the ids of "yo". [textStart, pos) is the stretch seen but
// not yet encoded.
TokenIds BpeTokenizer::encode(const QString &text, bool addSpecialTokens) const
{
    const BpeTables &t = *m_tables;
    TokenIds out;
    if (addSpecialTokens)
        out = t.prefixIds;
    qsizetype pos = 0;
    qsizetype textStart = 0;
    bool first = true;
    while (pos < text.size()) {
        const detail::AddedToken *hit = nullptr;
        // A quick test that spares the walk through all added tokens where none can start.
        if (!t.addedFirst.contains(text.at(pos).unicode())) {
            ++pos;
            continue;
        }
        // Longest first, so the first hit is also the longest one at this place.
        for (const auto &a : t.added) {
            if (QStringView(text).mid(pos).startsWith(a.content)) {
                hit = &a;
                break;
            }
        }
        // Only the first character fitted, so it stays part of the pending stretch.
        if (!hit) {
            ++pos;
            continue;
        }
        // False when two added tokens touch or the text starts with one; there is nothing to
        // encode between them.
        if (pos > textStart)
            encodeText(t, text.mid(textStart, pos - textStart), first, out);
        // Cleared even when no text came before the token, so text after an added token gets no
        // prefix space.
        first = false;
        out.push_back(hit->id);
        pos += hit->content.size();
        textStart = pos;
    }
    if (textStart < text.size())
        encodeText(t, text.mid(textStart), first, out);
    if (addSpecialTokens)
        out.insert(out.end(), t.suffixIds.begin(), t.suffixIds.end());
    return out;
}

QString BpeTokenizer::decode(const TokenIds &ids, bool skipSpecialTokens) const
{
    const BpeTables &t = *m_tables;
    // The bytes are collected first and decoded once, because a character may be spread over
    // tokens: "é" is the two bytes C3 A9, which can come from two ids.
    QByteArray bytes;
    for (const int id : ids) {
        // Ids out of range and ids the file never listed add nothing to the text.
        if (id < 0 || std::size_t(id) >= t.idBytes.size() || !t.idKnown[std::size_t(id)])
            continue;
        if (skipSpecialTokens && t.idSpecial[std::size_t(id)])
            continue;
        const std::string &b = t.idBytes[std::size_t(id)];
        bytes.append(b.data(), qsizetype(b.size()));
    }
    // A leading U+FEFF is text the model wrote, not a byte-order mark to drop.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(bytes);
}

// Finds vocabulary entries by their spelling in the file, so " the" has to be asked for as "Ġthe";
// added tokens are found by their plain text.
std::optional<int> BpeTokenizer::tokenId(const QString &token) const
{
    const auto it = m_tables->textToId.constFind(token);
    if (it == m_tables->textToId.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> BpeTokenizer::token(int id) const
{
    if (id < 0 || std::size_t(id) >= m_tables->idText.size() || !m_tables->idKnown[std::size_t(id)])
        return std::nullopt;
    // The spelling as the file has it, "Ġthe" rather than " the"; decode() gives readable text.
    return m_tables->idText[std::size_t(id)];
}

// Comes from the config alone, as does the end token: without one there is no value, even if the
// vocabulary lists such a token.
std::optional<QString> BpeTokenizer::bosToken() const
{
    return m_tables->bos;
}

std::optional<QString> BpeTokenizer::eosToken() const
{
    return m_tables->eos;
}

// Can name a token the vocabulary lacks; encoding uses the separate id, not this text.
std::optional<QString> BpeTokenizer::unknownToken() const
{
    return m_tables->unknown;
}

TokenIds BpeTokenizer::applyChatTemplate(const QList<TemplateMessage> &messages,
                                         const std::optional<QList<QVariantMap>> &tools,
                                         const std::optional<QVariantMap> &context) const
{
    if (!m_tables->chatTemplate)
        throw TokenizerError::missingChatTemplate();
    const auto family = ChatTemplate::family(*m_tables->chatTemplate);
    // A template of no known family is reported just like a missing one, so callers see a single
    // kind of failure.
    if (!family)
        throw TokenizerError::missingChatTemplate();
    const QString text = ChatTemplate::render(*family, *m_tables->chatTemplate, messages, tools, context,
                                              m_tables->bos.value_or(QString()));
    // No special tokens are added here: the template is given the beginning token and writes its
    // own markers into the text, where encode() finds the added ones. Adding the prefix as well
    // could double it.
    return encode(text, false);
}

} // namespace kolu
