#pragma once

#include "Base/Error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace kolu {

// A typed JSON document did not have the shape its format requires.
// keyPath names the key at fault ("llm.maxTokens"), empty for the document itself.
class JsonDecodeError : public Error {
public:
    JsonDecodeError(QString keyPath, const QString &problem);
    [[nodiscard]] const QString &keyPath() const { return m_keyPath; }

private:
    QString m_keyPath;
};

// Reads typed fields of one JSON object by the pack formats' rules: for an
// optional key absence and null are the same; a required key that is absent
// or null, or any value of the wrong type, throws JsonDecodeError naming it.
// Integers are JSON numbers without a fraction that fit in 64 bits.
class JsonReader {
public:
    explicit JsonReader(QJsonObject object, QString path = {});

    // Parses bytes that must hold a JSON object.
    [[nodiscard]] static JsonReader parse(const QByteArray &bytes);

    [[nodiscard]] QString requiredString(const QString &key) const;
    [[nodiscard]] std::optional<QString> optionalString(const QString &key) const;
    [[nodiscard]] qint64 requiredInt(const QString &key) const;
    [[nodiscard]] std::optional<qint64> optionalInt(const QString &key) const;
    [[nodiscard]] std::optional<bool> optionalBool(const QString &key) const;
    [[nodiscard]] JsonReader requiredObject(const QString &key) const;
    [[nodiscard]] std::optional<JsonReader> optionalObject(const QString &key) const;
    [[nodiscard]] QJsonArray requiredArray(const QString &key) const;
    [[nodiscard]] std::optional<QJsonArray> optionalArray(const QString &key) const;
    [[nodiscard]] std::optional<QStringList> optionalStringArray(const QString &key) const;

    // Reads the elements of an array that must all be objects.
    [[nodiscard]] QList<JsonReader> objectsOf(const QString &key, const QJsonArray &array) const;

    [[nodiscard]] const QJsonObject &object() const { return m_object; }
    [[nodiscard]] QString pathOf(const QString &key) const;

private:
    [[nodiscard]] std::optional<QJsonValue> present(const QString &key) const;
    [[nodiscard]] QJsonValue required(const QString &key) const;

    QJsonObject m_object;
    QString m_path;
};

// The integer value of a JSON number without a fraction that fits in 64 bits.
[[nodiscard]] std::optional<qint64> jsonInteger(const QJsonValue &value);

} // namespace kolu
