#pragma once

#include "Engines/ModelManifest.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kolu {

class JsonReader;

// One pack of the download catalog: what to fetch and how to check it.
struct DownloadablePack {
    struct File {
        QString path;   // inside the pack folder, pieces separated by "/"
        qint64 size = 0; // exact length in bytes
        QString sha256; // 64 lower-case hexadecimal digits

        bool operator==(const File &) const = default;
    };

    QString id;
    ModelKind kind = ModelKind::Llm;
    QString displayName;
    QList<File> files;

    // The sum of the files' sizes (saturating, as the sizes come from outside).
    [[nodiscard]] qint64 totalBytes() const;

    [[nodiscard]] static DownloadablePack fromJson(const JsonReader &reader);
    [[nodiscard]] QJsonObject toJson() const;

    bool operator==(const DownloadablePack &) const = default;
};

} // namespace kolu
