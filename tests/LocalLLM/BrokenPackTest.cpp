/*
 * Damages small but otherwise valid model packs in a known way and checks how MLXChatModel refuses
 * to load them. The helpers at the top rewrite one part of a pack on disk: raw bytes, the
 * safetensors header, config.json or tokenizer.json. The test drives them from a table whose rows
 * hold a function that does the damage and the text fragments the resulting error must contain.
 * For a row, the pack is written, then broken, then loaded, and the process's peak memory is
 * compared before and after the load.
 */
#include "LocalLLM/MLXChatModel.h"

#include "TestAsync.h"
#include "TinyModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers cannot tell
// the two apart.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncation matters when the new bytes are fewer than the old, as a tail of the former content
// would stay otherwise. A failed ASSERT returns from this helper only; the caller carries on with
// the test marked as failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Parses, edits and writes back the top-level object. Text that does not parse to an object
// becomes an empty one, so the file would then hold just what the edit adds.
void editJson(const QString &path, const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject o = QJsonDocument::fromJson(readBytes(path)).object();
    edit(o);
    writeBytes(path, QJsonDocument(o).toJson());
}

// Rewrites the header of a safetensors file and keeps its data as it was.
void editHeader(const QString &path, const std::function<void(QJsonObject &)> &edit)
{
    // A safetensors file is an 8-byte little-endian header length, the JSON header and then the
    // tensor data. The file must hold at least those first 8 bytes, since the length is read from
    // them without a size check.
    const QByteArray file = readBytes(path);
    const auto headerSize = qsizetype(qFromLittleEndian<quint64>(file.constData()));
    QJsonObject header = QJsonDocument::fromJson(file.mid(8, headerSize)).object();
    edit(header);
    QByteArray headerBytes = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Spaces are valid after the JSON and keep the data aligned to 8 bytes: a header of 61 bytes
    // gets three of them and becomes 64.
    while (headerBytes.size() % 8)
        headerBytes.append(' ');
    QByteArray length(8, '\0');
    qToLittleEndian<quint64>(quint64(headerBytes.size()), length.data());
    // Tensor offsets count from the start of the data, not of the file, so the header may grow or
    // shrink without any offset having to change.
    writeBytes(path, length + headerBytes + file.mid(8 + headerSize));
}

// The tensor's entry is a copy, so it must be inserted again after the edit. A name the header
// lacks would start as an empty object and end up as a new entry.
void editTensor(const QString &folder, const QString &name, const std::function<void(QJsonObject &)> &edit)
{
    editHeader(folder + u"/model.safetensors"_s, [&](QJsonObject &header) {
        QJsonObject tensor = header.value(name).toObject();
        edit(tensor);
        header.insert(name, tensor);
    });
}

void editConfig(const QString &folder, const std::function<void(QJsonObject &)> &edit)
{
    editJson(folder + u"/config.json"_s, edit);
}

void editTokenizer(const QString &folder, const std::function<void(QJsonObject &)> &edit)
{
    editJson(folder + u"/tokenizer.json"_s, edit);
}

// The two overloads let the template below pick the conversion by type. The pointer argument
// serves overload resolution alone; it is null and must not be dereferenced.
QJsonArray partOf(const QJsonValue &value, QJsonArray *)
{
    return value.toArray();
}

QJsonObject partOf(const QJsonValue &value, QJsonObject *)
{
    return value.toObject();
}

// Edits one array or object of the tokenizer's model ("vocab", "merges").
template<typename Part>
void editTokenizerModel(const QString &folder, const QString &key, const std::function<void(Part &)> &edit)
{
    // Works on copies at two levels, the model object and the part inside it, so both assignments
    // are needed to carry the edit back into the document, the inner one first.
    editTokenizer(folder, [&](QJsonObject &t) {
        QJsonObject model = t[u"model"_s].toObject();
        Part part = partOf(model[key], static_cast<Part *>(nullptr));
        edit(part);
        model[key] = part;
        t[u"model"_s] = model;
    });
}

// Creating a link fails while something still has that name, hence the removal first. The target
// may be a device or lie outside the pack.
void replaceWithLink(const QString &path, const QString &target)
{
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(target, path));
}

// The largest resident size the process has reached so far, which Linux gives in kilobytes. It
// never falls, so a difference between two readings shows only growth beyond all earlier peaks.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The manifest itself is acceptable, so the constructor lets the pack through and the failure
// comes from what load() finds in the folder.
ModelPack packAt(const QString &folder)
{
    return ModelPack(ModelManifest::make(u"tiny-qwen"_s, ModelKind::Llm, u"Tiny"_s, u"mlx"_s, 1, 8, 10, std::nullopt,
                                         LLMSettings{}),
                     folder);
}

} // namespace

// Every pack is a valid tiny 4-bit pack with one thing broken. Loading it
// must end, without a crash, in the model's "could not be loaded" error
// whose sentence names the file and the field at fault, and without
// allocating what the broken numbers ask for.
TEST(BrokenPacks, EachEndsInAnErrorNamingTheFileAndTheField)
{
    // Holds a proper tokenizer, so the row that links to it tests where the file lies and not what
    // it contains. The row captures this directory by reference, which is why it is declared
    // before the table.
    QTemporaryDir outside;
    writeBytes(outside.filePath(u"tokenizer.json"_s), tinyTokenizerJson(TinyFamily::Qwen3));

    struct Case {
        const char *what;
        std::function<void(const QString &)> breakIt;
        QStringList named; // fragments the error's text must hold
    };
    const QString norm = u"model.norm.weight"_s;
    // Fragments are chosen to tell apart checks that could reject the same pack. The row with
    // 2147483647 layers, for instance, expects a complaint about model.layers.2., so loading has
    // to stop at the first layer without tensors instead of preparing for all the layers claimed.
    const QList<Case> cases = {
        {"truncated weights",
         [](const QString &d) {
             const QString path = d + u"/model.safetensors"_s;
             // The header still describes the full data, so tensors stored in the last 4000 bytes
             // now end past the end of the file.
             writeBytes(path, readBytes(path).chopped(4000));
         },
         {u"model.safetensors"_s, u"outside the file"_s}},
        {"a header length larger than the file",
         [](const QString &d) {
             const QString path = d + u"/model.safetensors"_s;
             QByteArray bytes = readBytes(path);
             // The header starts at byte 8, so a length equal to the whole file size ends 8 bytes
             // too far: a file of 20000 bytes would need 20008.
             qToLittleEndian<quint64>(quint64(bytes.size()), bytes.data());
             writeBytes(path, bytes);
         },
         {u"model.safetensors"_s, u"header longer than the file"_s}},
        {"offsets past the data",
         [&](const QString &d) {
             editTensor(d, norm, [](QJsonObject &t) {
                 const QJsonArray offsets = t.value(u"data_offsets"_s).toArray();
                 // Both ends move by the same amount, so the byte count still fits the shape and
                 // only the comparison with the file's size can fail.
                 t[u"data_offsets"_s] = QJsonArray{offsets.at(0).toInteger() + 1'000'000, offsets.at(1).toInteger() + 1'000'000};
             });
         },
         {u"model.safetensors"_s, u"outside the file for model.norm.weight"_s}},
        {"offsets near 2^63 that match the shape",
         [&](const QString &d) {
             editTensor(d, norm, [](QJsonObject &t) {
                 // 256 values of 4 bytes are 1024 bytes, exactly the distance between the two
                 // offsets, so the size check passes. The end is 2^63 - 1024, where adding the
                 // position of the data can overflow a signed 64-bit number; the bounds check has
                 // to hold without such a sum.
                 t[u"dtype"_s] = u"F32"_s;
                 t[u"shape"_s] = QJsonArray{256};
                 t[u"data_offsets"_s] = QJsonArray{qint64(9223372036854773760), qint64(9223372036854774784)};
             });
         },
         {u"model.safetensors"_s, u"outside the file for model.norm.weight"_s}},
        {"a shape the config does not imply",
         [&](const QString &d) {
             // 32 x 2 is 64 elements, as many as in [64], so the byte size still agrees and only
             // the comparison with the configuration can notice.
             editTensor(d, norm, [](QJsonObject &t) { t[u"shape"_s] = QJsonArray{32, 2}; });
         },
         {u"model.norm.weight in model.safetensors"_s, u"[32, 2]"_s, u"config.json implies [64]"_s}},
        {"a dtype that is no float",
         [&](const QString &d) { editTensor(d, norm, [](QJsonObject &t) { t[u"dtype"_s] = u"F64"_s; }); },
         {u"model.norm.weight in model.safetensors"_s, u"not a float tensor"_s}},
        {"a dtype whose size does not match the data",
         [&](const QString &d) {
             editTensor(d, norm, [](QJsonObject &t) {
                 // Whichever of the two types the pack uses, the other is put in while the offsets
                 // stay: 64 elements take 256 bytes as F32 but 128 as F16.
                 t[u"dtype"_s] = t[u"dtype"_s].toString() == u"F32"_s ? u"F16"_s : u"F32"_s;
             });
         },
         {u"model.safetensors"_s, u"does not match the shape of model.norm.weight"_s}},
        {"dimensions whose product overflows",
         [&](const QString &d) {
             // 2^32 times 2^32 is 2^64, which wraps to 0 in 64 bits, so an unchecked product would
             // make the tensor look empty.
             editTensor(d, norm, [](QJsonObject &t) { t[u"shape"_s] = QJsonArray{qint64(1) << 32, qint64(1) << 32}; });
         },
         {u"model.safetensors"_s, u"too large"_s, u"model.norm.weight"_s}},
        {"4-bit weights without their scales",
         [](const QString &d) {
             editHeader(d + u"/model.safetensors"_s,
                        [](QJsonObject &h) { h.remove(u"model.layers.0.mlp.up_proj.scales"_s); });
         },
         {u"model.layers.0.mlp.up_proj.weight in model.safetensors"_s, u"model.layers.0.mlp.up_proj.scales"_s}},
        {"no layers", [](const QString &d) { editConfig(d, [](QJsonObject &c) { c[u"num_hidden_layers"_s] = 0; }); },
         {u"config.json"_s, u"num_hidden_layers"_s}},
        {"a huge layer count",
         [](const QString &d) { editConfig(d, [](QJsonObject &c) { c[u"num_hidden_layers"_s] = 2147483647; }); },
         {u"no tensor model.layers.2."_s}},
        {"a layer count beyond an int",
         [](const QString &d) { editConfig(d, [](QJsonObject &c) { c[u"num_hidden_layers"_s] = qint64(1) << 40; }); },
         {u"config.json"_s, u"num_hidden_layers"_s}},
        {"no heads", [](const QString &d) { editConfig(d, [](QJsonObject &c) { c[u"num_attention_heads"_s] = 0; }); },
         {u"config.json"_s, u"num_attention_heads"_s}},
        {"heads whose width overflows",
         [](const QString &d) {
             editConfig(d, [](QJsonObject &c) {
                 // 134217729 is 2^27 + 1, and times 32 it gives 2^32 + 32, which wraps to a
                 // harmless-looking 32 in 32 bits. The key-value heads get the same number so that
                 // the divisibility rule is met and cannot hide the overflow.
                 c[u"num_attention_heads"_s] = 134217729;
                 c[u"num_key_value_heads"_s] = 134217729;
                 c[u"head_dim"_s] = 32;
             });
         },
         {u"config.json"_s, u"num_attention_heads"_s, u"head_dim"_s}},
        {"key-value heads that do not divide the heads",
         [](const QString &d) { editConfig(d, [](QJsonObject &c) { c[u"num_key_value_heads"_s] = 3; }); },
         {u"config.json"_s, u"key-value heads"_s}},
        {"an end-of-text id outside the vocabulary",
         [](const QString &d) { editConfig(d, [](QJsonObject &c) { c[u"eos_token_id"_s] = 10'000'000; }); },
         {u"config.json"_s, u"eos_token_id"_s}},
        {"a FIFO as config.json",
         [](const QString &d) {
             QFile::remove(d + u"/config.json"_s);
             // Opening a FIFO for reading blocks until a writer appears, so a loader that opened
             // it before looking at its type would hang the test instead of failing it.
             ASSERT_EQ(::mkfifo(QFile::encodeName(d + u"/config.json"_s).constData(), 0600), 0);
         },
         {u"config.json is not a regular file"_s}},
        {"a device as config.json",
         [](const QString &d) { replaceWithLink(d + u"/config.json"_s, u"/dev/zero"_s); },
         {u"config.json is not a regular file"_s}},
        {"an oversized config.json",
         [](const QString &d) {
             QFile f(d + u"/config.json"_s);
             // ReadWrite keeps the valid JSON at the start, and the resize adds zeros up to 64
             // MiB, so the size is what the error must report.
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.resize(qint64(64) << 20)); // sparse: no disk is used
         },
         {u"config.json is larger than"_s}},
        {"a tokenizer linked from outside the folder",
         [&](const QString &d) { replaceWithLink(d + u"/tokenizer.json"_s, outside.filePath(u"tokenizer.json"_s)); },
         {u"tokenizer.json leads out of the pack folder"_s}},
        {"merges naming unknown tokens",
         [](const QString &d) {
             editTokenizerModel<QJsonArray>(d, u"merges"_s, [](QJsonArray &merges) { merges.append(u"zqzqzq qzqzqz"_s); });
         },
         {u"tokenizer.json"_s, u"model.merges"_s, u"zqzqzq qzqzqz"_s}},
        {"a split pattern that backtracks",
         [](const QString &d) {
             editTokenizer(d, [](QJsonObject &t) {
                 t[u"pre_tokenizer"_s] = QJsonObject{{u"type"_s, u"Split"_s},
                                                     {u"pattern"_s, QJsonObject{{u"Regex"_s, u"(a|aa)+$"_s}}},
                                                     {u"behavior"_s, u"Isolated"_s},
                                                     {u"invert"_s, false}};
             });
         },
         {u"pre_tokenizer"_s, u"search limits"_s}},
        {"a huge token id",
         [](const QString &d) {
             // A single entry is enough: a table indexed by token id would need ten million slots
             // for it.
             editTokenizerModel<QJsonObject>(d, u"vocab"_s, [](QJsonObject &vocab) { vocab[u"far"_s] = 10'000'000; });
         },
         {u"tokenizer.json"_s, u"model.vocab"_s, u"10000000"_s}},
        {"a huge added token id",
         [](const QString &d) {
             editTokenizer(d, [](QJsonObject &t) {
                 QJsonArray added = t[u"added_tokens"_s].toArray();
                 added.append(QJsonObject{{u"id"_s, 10'000'000}, {u"content"_s, u"<far>"_s}, {u"special"_s, true}});
                 t[u"added_tokens"_s] = added;
             });
         },
         {u"tokenizer.json"_s, u"added_tokens"_s, u"10000000"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder and pack for each row keep the damage of one row out of the next.
        QTemporaryDir dir;
        TinySpec spec;
        spec.format = TinyFormat::Q4G64;
        (void)writeTinyModel(dir.path(), spec);
        c.breakIt(dir.path());
        // Read after the pack is written and broken, so that work is not charged to the load.
        const long before = peakKilobytes();
        MLXChatModel model(packAt(dir.path()), Persona::kolu());
        try {
            runSync(model.load());
            ADD_FAILURE() << "loaded";
        } catch (const MLXChatError &e) {
            // Only MLXChatError is caught; another exception type would escape and fail the test.
            EXPECT_EQ(e.kind(), MLXChatError::Kind::Unreadable);
            for (const QString &fragment : c.named)
                EXPECT_TRUE(e.description().contains(fragment)) << e.description().toStdString();
        }
        EXPECT_FALSE(model.isLoaded());
        // The tiny pack needs a few megabytes; what the broken numbers ask
        // for would be hundreds.
        EXPECT_LT(peakKilobytes() - before, 128 * 1024);
    }
}
