/*
 * Supplies the out-of-line parts of the vector types: normalization, JSON conversion in both
 * directions, and hashing that agrees with their equality.
 */
#include "Sketch/Vec3.h"

#include "Base/JsonReader.h"

#include <QHashFunctions>

namespace kolu {

Vec3 Vec3::normalized() const
{
    const double l = length();
    // Keeps the division away from zero; a NaN length also fails the test and yields the fallback.
    if (l > 1e-12)
        return *this / l;
    return {0, 0, 1};
}

QJsonObject Vec3::toJson() const
{
    return QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("z"), z}};
}

Vec3 Vec3::fromJson(const QJsonObject &object)
{
    const auto number = [&](const QString &key) {
        const QJsonValue v = object.value(key);
        if (!v.isDouble())
            throw JsonDecodeError(key, QStringLiteral("must be a number"));
        return v.toDouble();
    };
    return {number(QStringLiteral("x")), number(QStringLiteral("y")), number(QStringLiteral("z"))};
}

size_t qHash(const Vec2 &v, size_t seed)
{
    // Adding 0.0 turns -0.0 into +0.0 and changes no other value.
    return qHashMulti(seed, v.x + 0.0, v.y + 0.0);
}

size_t qHash(const Vec3 &v, size_t seed)
{
    return qHashMulti(seed, v.x + 0.0, v.y + 0.0, v.z + 0.0);
}

} // namespace kolu
