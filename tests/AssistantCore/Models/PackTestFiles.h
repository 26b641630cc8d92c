/*
 * Turns a manifest into a file in stages: manifestJson builds the object, manifestBytes makes it
 * compact JSON and writePack stores it through writeFile under a named folder. The remaining
 * helpers read a file back, hash bytes without going through the code under test, and list what a
 * folder holds. They share no state, so a test may call them in whatever order it likes.
 */
#pragma once

// Builds pack folders on disk for the model-pack tests.

#include "Engines/ModelManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

namespace kolu::testing {

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, so the
// calling test runs on.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that can't be opened gives the same empty array as an empty file.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A manifest that passes the scan: the settings block of its kind included.
inline QJsonObject manifestJson(const QString &id, ModelKind kind = ModelKind::Llm, qint64 priority = 0,
                                std::optional<qint64> version = std::nullopt)
{
    QJsonObject o{{"id", id}, {"kind", toString(kind)}, {"displayName", id}, {"engine", "mlx"},
                  {"priority", priority}, {"estimatedMemoryMB", 100}};
    if (version)
        o.insert("version", *version);
    // Each kind other than Llm gets the "speech" block.
    if (kind == ModelKind::Llm)
        o.insert("llm", QJsonObject{});
    else
        o.insert("speech", QJsonObject{});
    return o;
}

inline QByteArray manifestBytes(const QJsonObject &manifest)
{
    return QJsonDocument(manifest).toJson(QJsonDocument::Compact);
}

// folder/name/manifest.json; returns the pack folder.
inline QString writePack(const QString &folder, const QString &name, const QJsonObject &manifest)
{
    const QString packFolder = folder + u'/' + name;
    writeFile(packFolder + QStringLiteral("/manifest.json"), manifestBytes(manifest));
    return packFolder;
}

// Every entry of a folder, hidden ones included, by name.
inline QStringList allEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace kolu::testing
