// Writes arbitrary bytes as the manifest.json of one pack folder, beside a
// valid reference pack, and scans the models folder. The scan must not
// throw, must account for both folders, must keep the reference pack
// whatever its neighbour holds, and must list the fuzzed folder as a pack
// exactly when its manifest decodes and passes the checks. The input's
// length picks the folder's name: the manifest's id as it is, the id in
// decomposed Unicode form (one id to the scan), or a fixed name.

#include "Base/JsonReader.h"
#include "Models/ModelRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>

using namespace kolu;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const QString kReference = QStringLiteral("reference");

struct Models {
    // In memory where there is such a folder: a million writes need not touch a disk.
    QTemporaryDir root{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/kolu-pack-scan-XXXXXX")
                                                                  : QDir::tempPath() + QStringLiteral("/kolu-pack-scan-XXXXXX")};
    QString path = root.path();
    ModelManifest reference = ModelManifest::make(kReference, ModelKind::Stt, QStringLiteral("Reference"),
                                                  QStringLiteral("whisper"), 5, 4, 300, std::nullopt, std::nullopt,
                                                  SpeechSettings{std::nullopt, {QStringLiteral("en")}, std::nullopt});

    Models()
    {
        if (!root.isValid() || !QDir().mkdir(path + u'/' + kReference) || !write(path + u'/' + kReference, reference.encode()))
            std::abort();
    }

    static bool write(const QString &folder, const QByteArray &bytes)
    {
        QFile file(folder + QStringLiteral("/manifest.json"));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Everything but the reference pack goes.
    void clear() const
    {
        for (const QString &name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (name != kReference && !QDir(path + u'/' + name).removeRecursively())
                QFile::remove(path + u'/' + name);
    }
};

// A name the scan lists and reads back as written: not hidden, one path piece,
// and encodable as a file name without loss.
bool usableFolderName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(QChar(0)))
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    return encoded.size() <= 255 && QFile::decodeName(encoded) == name
        && name.normalized(QString::NormalizationForm_C) != kReference;
}

bool before(const ModelPack &a, const ModelPack &b)
{
    if (a.kind() != b.kind())
        return toString(a.kind()) < toString(b.kind());
    if (a.manifest.priority != b.manifest.priority)
        return a.manifest.priority > b.manifest.priority;
    return a.id() <= b.id();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Models models;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    std::optional<ModelManifest> decoded;
    QString decodeError;
    try {
        decoded = ModelManifest::decode(bytes);
    } catch (const JsonDecodeError &e) {
        decodeError = e.description();
    }
    QString name = QStringLiteral("pack");
    if (decoded && size % 3 != 2) {
        const QString id = size % 3 == 0 ? decoded->id : decoded->id.normalized(QString::NormalizationForm_D);
        if (usableFolderName(id))
            name = id;
    }

    models.clear();
    const QString folder = models.path + u'/' + name;
    // Whole paths: QDir takes a bare name starting with ':' for a resource.
    require(QDir().mkdir(folder) && Models::write(folder, bytes));

    ModelCatalog catalog;
    try {
        catalog = ModelRegistry::scan(models.path);
    } catch (...) {
        require(false);
    }
    require(catalog.packs.size() + catalog.problems.size() == 2);
    require(catalog.pack(kReference) == ModelPack(models.reference, models.path + u'/' + kReference));
    if (catalog.packs.size() == 2)
        require(before(catalog.packs[0], catalog.packs[1]));

    const auto fuzzed = std::find_if(catalog.packs.cbegin(), catalog.packs.cend(),
                                     [&](const ModelPack &p) { return p.directory == folder; });
    if (fuzzed != catalog.packs.cend()) {
        require(decoded && fuzzed->manifest == *decoded);
        require(fuzzed->manifest.estimatedMemoryMB >= 1);
        require(decoded->kind == ModelKind::Llm ? decoded->llm.has_value() : decoded->speech.has_value());
        require(name.normalized(QString::NormalizationForm_C) == decoded->id.normalized(QString::NormalizationForm_C));
        return 0;
    }
    require(catalog.problems.size() == 1 && catalog.problems[0].folder == name);
    const PackProblem::Reason &reason = catalog.problems[0].reason;
    if (!decoded) {
        const auto *invalid = std::get_if<PackProblem::InvalidJSON>(&reason);
        require(invalid && invalid->description == decodeError);
    } else if (const auto *mismatch = std::get_if<PackProblem::IdDoesNotMatchFolder>(&reason)) {
        require(mismatch->id == decoded->id);
        require(name.normalized(QString::NormalizationForm_C) != decoded->id.normalized(QString::NormalizationForm_C));
    } else if (std::holds_alternative<PackProblem::InvalidMemoryEstimate>(reason)) {
        require(decoded->estimatedMemoryMB < 1);
    } else {
        const auto *missing = std::get_if<PackProblem::MissingSettings>(&reason);
        require(missing && missing->kind == decoded->kind);
        require(decoded->kind == ModelKind::Llm ? !decoded->llm : !decoded->speech);
    }
    return 0;
}
