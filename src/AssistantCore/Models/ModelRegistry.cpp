/*
 * Finds the model packs in a folder and sorts out those that cannot be used. scan() lists the
 * subfolders by name and gives each to inspect(), which returns either a pack or the reason it was
 * refused. Duplicates are judged in scan(), since inspect() sees one folder at a time. The packs
 * are put in catalog order at the end, while the problems stay in folder-name order.
 */
#include "Models/ModelRegistry.h"

#include "Base/Error.h"
#include "Base/XdgFolder.h"
#include "Models/PackFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kolu::ModelRegistry {
namespace {

// Manifests are a few hundred bytes; anything this large is not one and is
// never read into memory.
constexpr qint64 kMaxManifestBytes = 16 * 1024 * 1024;

bool hasSettingsOfItsKind(const ModelManifest &m)
{
    return m.kind == ModelKind::Llm ? m.llm.has_value() : m.speech.has_value();
}

// Ids and folder names are compared as canonically equivalent texts: two
// spellings of one name in different Unicode forms look alike and are one id.
bool sameId(const QString &a, const QString &b)
{
    // Plain equality is tried first, which spares the usual case two normalized copies.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

QString defaultDirectory(const QString &appSupportName, const QProcessEnvironment &environment)
{
    return QDir::cleanPath(xdgFolder(environment, "XDG_DATA_HOME", QStringLiteral("/.local/share")) + u'/'
                           + appSupportName + QStringLiteral("/Models"));
}

std::variant<ModelPack, PackProblem::Reason> inspect(const QString &packFolder)
{
    const QFileInfo folder(packFolder);
    PackFile file = PackFile::open(folder.absoluteFilePath(), QStringLiteral("manifest.json"), kMaxManifestBytes);
    const QByteArray bytes = file.readAll();
    // Tested before isOpen(), so that an oversized manifest is reported as invalid and not as
    // missing.
    if (file.problem() == PackFile::Problem::TooLarge)
        return PackProblem::InvalidJSON{QStringLiteral("manifest.json is larger than %1 bytes").arg(kMaxManifestBytes)};
    if (!file.isOpen())
        return PackProblem::MissingManifest{};

    ModelManifest manifest;
    try {
        manifest = ModelManifest::decode(bytes);
    } catch (const Error &e) {
        return PackProblem::InvalidJSON{e.description()};
    }
    // fileName() is empty for a path that ends in a slash, so callers must pass the folder without
    // one. The checks from here on run in a fixed order, and only the first failure is reported.
    if (!sameId(manifest.id, folder.fileName()))
        return PackProblem::IdDoesNotMatchFolder{manifest.id};
    if (manifest.estimatedMemoryMB < 1)
        return PackProblem::InvalidMemoryEstimate{};
    if (!hasSettingsOfItsKind(manifest))
        return PackProblem::MissingSettings{manifest.kind};
    return ModelPack(std::move(manifest), QDir::cleanPath(folder.absoluteFilePath()));
}

ModelCatalog scan(const QString &folder)
{
    // Hidden entries (staging folders, .downloads) are not listed at all.
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    // The listing comes unsorted. Sorting by name settles which of two duplicates is kept: the
    // earlier folder name.
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });

    ModelCatalog catalog;
    for (const QFileInfo &entry : entries) {
        // Loose files are passed over without being listed as problems.
        if (!entry.isDir())
            continue;
        const QString name = entry.fileName();
        auto result = inspect(entry.absoluteFilePath());
        if (auto *reason = std::get_if<PackProblem::Reason>(&result)) {
            catalog.problems.append(PackProblem{name, std::move(*reason)});
            continue;
        }
        ModelPack pack = std::get<ModelPack>(std::move(result));
        // An accepted id matches its folder name, so two packs clash only when their folder names
        // are the same text in different Unicode forms.
        const bool duplicate = std::any_of(catalog.packs.cbegin(), catalog.packs.cend(),
                                           [&](const ModelPack &p) { return sameId(p.id(), pack.id()); });
        if (duplicate) {
            catalog.problems.append(PackProblem{name, PackProblem::DuplicateID{}});
            continue;
        }
        catalog.packs.append(std::move(pack));
    }

    std::stable_sort(catalog.packs.begin(), catalog.packs.end(), [](const ModelPack &a, const ModelPack &b) {
        // Kinds are ordered by their text, not by their enum value, so renaming a kind can move
        // its packs.
        if (a.kind() != b.kind())
            return toString(a.kind()) < toString(b.kind());
        if (a.manifest.priority != b.manifest.priority)
            return a.manifest.priority > b.manifest.priority;
        // Ids settle equal priorities: "a" and "b" at priority 5 come in that order, and both come
        // before a pack of the same kind at priority 1.
        return a.id() < b.id();
    });
    return catalog;
}

} // namespace kolu::ModelRegistry
