#pragma once

#include <QtGlobal>

#include <limits>

namespace kolu {

// Arithmetic on sizes that come from outside (catalogs, manifests, the
// environment): clamps to the 64-bit range instead of overflowing.
[[nodiscard]] inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r;
    if (!__builtin_add_overflow(a, b, &r))
        return r;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

[[nodiscard]] inline qint64 saturatingSub(qint64 a, qint64 b)
{
    qint64 r;
    if (!__builtin_sub_overflow(a, b, &r))
        return r;
    return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

[[nodiscard]] inline qint64 saturatingMul(qint64 a, qint64 b)
{
    qint64 r;
    if (!__builtin_mul_overflow(a, b, &r))
        return r;
    return (a < 0) == (b < 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace kolu
