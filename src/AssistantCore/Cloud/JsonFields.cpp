/*
 * Reads single fields out of a JSON object by checking the value's type before converting it, so a
 * wrong type gives nullopt and not a default such as an empty string or zero.
 */
#include "Cloud/JsonFields.h"

#include "Base/JsonReader.h"

namespace kolu::JsonFields {

std::optional<QString> string(const QJsonObject &object, QLatin1StringView key)
{
    // A missing key gives an undefined value, which fails the type test just as null or a number
    // does; an empty string passes.
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<QJsonObject> object(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}

std::optional<QJsonArray> array(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
}

std::optional<QList<QJsonObject>> objects(const QJsonObject &object, QLatin1StringView key)
{
    const std::optional<QJsonArray> list = array(object, key);
    if (!list)
        return std::nullopt;
    QList<QJsonObject> out;
    out.reserve(list->size());
    for (const QJsonValue &element : *list) {
        // One stray element discards the whole list: [{}, 1] gives nullopt, while [] gives an
        // empty list.
        if (!element.isObject())
            return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

std::optional<qint64> integer(const QJsonObject &object, QLatin1StringView key)
{
    return jsonInteger(object.value(key));
}

} // namespace kolu::JsonFields
