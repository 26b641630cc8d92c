/*
 * Turns JSON bytes into typed values and reports a fault by the path of its key. Getters build on
 * each other: a required one fetches the value, checks its type and throws, while an optional one
 * returns nothing for an absent or null key and otherwise applies the same type check, so a wrong
 * type throws there too. Readers for nested objects carry the path that led to them, so an error
 * deep inside still names the whole route from the top.
 */
#include "Base/JsonReader.h"

#include <QCborValue>
#include <QJsonDocument>

#include <cmath>

namespace kolu {

JsonDecodeError::JsonDecodeError(QString keyPath, const QString &problem)
    : Error(keyPath.isEmpty() ? problem : QStringLiteral("\"%1\": %2").arg(keyPath, problem))
    , m_keyPath(std::move(keyPath))
{
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // QCborValue hands over whole numbers exactly. Going through a double would round above 2^53:
    // 9007199254740993 would become 9007199254740992.
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return cbor.toInteger();
    // A number held as a double still counts when it has no fraction: 1000.0 gives 1000, while 1.5
    // fails because trunc makes it 1. The range test must come before the cast, which is undefined
    // for a double outside qint64.
    const double d = value.toDouble();
    // -2^63 <= d < 2^63: both bounds are exact doubles.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return qint64(d);
    return std::nullopt;
}

JsonReader::JsonReader(QJsonObject object, QString path)
    : m_object(std::move(object)), m_path(std::move(path))
{
}

JsonReader JsonReader::parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError({}, QStringLiteral("not valid JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        throw JsonDecodeError({}, QStringLiteral("the top level is not a JSON object"));
    return JsonReader(doc.object());
}

QString JsonReader::pathOf(const QString &key) const
{
    // A reader at "llm" asked for "maxTokens" gives "llm.maxTokens"; the top-level reader has an
    // empty path and adds no dot.
    return m_path.isEmpty() ? key : m_path + u'.' + key;
}

std::optional<QJsonValue> JsonReader::present(const QString &key) const
{
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v;
}

QJsonValue JsonReader::required(const QString &key) const
{
    auto v = present(key);
    if (!v)
        throw JsonDecodeError(pathOf(key), QStringLiteral("required key is missing or null"));
    return *v;
}

QString JsonReader::requiredString(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        throw JsonDecodeError(pathOf(key), QStringLiteral("expected a string"));
    return v.toString();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredString(key);
}

qint64 JsonReader::requiredInt(const QString &key) const
{
    const QJsonValue v = required(key);
    // Two checks give two messages: a string fails here, while 1.5 or 2^70 is a number and fails
    // at the next one.
    if (!v.isDouble())
        throw JsonDecodeError(pathOf(key), QStringLiteral("expected an integer"));
    auto i = jsonInteger(v);
    if (!i)
        throw JsonDecodeError(pathOf(key), QStringLiteral("expected an integer that fits in 64 bits"));
    return *i;
}

std::optional<qint64> JsonReader::optionalInt(const QString &key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredInt(key);
}

std::optional<bool> JsonReader::optionalBool(const QString &key) const
{
    auto v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool())
        throw JsonDecodeError(pathOf(key), QStringLiteral("expected true or false"));
    return v->toBool();
}

JsonReader JsonReader::requiredObject(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isObject())
        throw JsonDecodeError(pathOf(key), QStringLiteral("expected an object"));
    return JsonReader(v.toObject(), pathOf(key));
}

std::optional<JsonReader> JsonReader::optionalObject(const QString &key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredObject(key);
}

QJsonArray JsonReader::requiredArray(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        throw JsonDecodeError(pathOf(key), QStringLiteral("expected an array"));
    return v.toArray();
}

std::optional<QJsonArray> JsonReader::optionalArray(const QString &key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredArray(key);
}

std::optional<QStringList> JsonReader::optionalStringArray(const QString &key) const
{
    auto array = optionalArray(key);
    if (!array)
        return std::nullopt;
    QStringList out;
    out.reserve(array->size());
    for (qsizetype i = 0; i < array->size(); ++i) {
        const QJsonValue v = array->at(i);
        // The first element of a wrong type ends the whole read. A number in third place under
        // "tags" is reported as "tags[2]". An empty array gives an empty list, which callers can
        // tell from an absent key.
        if (!v.isString())
            throw JsonDecodeError(QStringLiteral("%1[%2]").arg(pathOf(key)).arg(i), QStringLiteral("expected a string"));
        out.append(v.toString());
    }
    return out;
}

// The key only serves to build paths and is not looked up, so the caller must pass the one the
// array came from. Otherwise errors would point to the wrong place.
QList<JsonReader> JsonReader::objectsOf(const QString &key, const QJsonArray &array) const
{
    QList<JsonReader> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("%1[%2]").arg(pathOf(key)).arg(i);
        if (!array.at(i).isObject())
            throw JsonDecodeError(path, QStringLiteral("expected an object"));
        out.append(JsonReader(array.at(i).toObject(), path));
    }
    return out;
}

} // namespace kolu
