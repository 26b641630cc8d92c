#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kolu {

// Lenient reads of untyped JSON from cloud providers: a missing key and a
// value of another type are the same thing, absence.
namespace JsonFields {

[[nodiscard]] std::optional<QString> string(const QJsonObject &object, QLatin1StringView key);
[[nodiscard]] std::optional<QJsonObject> object(const QJsonObject &object, QLatin1StringView key);
[[nodiscard]] std::optional<QJsonArray> array(const QJsonObject &object, QLatin1StringView key);
// A list whose elements are all objects; a list holding anything else
// counts as no list at all.
[[nodiscard]] std::optional<QList<QJsonObject>> objects(const QJsonObject &object, QLatin1StringView key);
// A number that converts exactly to a 64-bit integer.
[[nodiscard]] std::optional<qint64> integer(const QJsonObject &object, QLatin1StringView key);

} // namespace JsonFields
} // namespace kolu
