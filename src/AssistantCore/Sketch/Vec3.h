#pragma once

#include <QJsonObject>
#include <QtGlobal>

#include <cmath>

namespace kolu {

// A point in the sketch's plane.
struct Vec2 {
    double x = 0;
    double y = 0;

    constexpr Vec2 operator+(const Vec2 &o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(const Vec2 &o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(double s) const { return {x * s, y * s}; }
    constexpr Vec2 operator/(double s) const { return {x / s, y / s}; }

    [[nodiscard]] double length() const { return std::sqrt(x * x + y * y); }
    [[nodiscard]] double distance(const Vec2 &to) const { return (*this - to).length(); }

    bool operator==(const Vec2 &) const = default;
};

// A point or vector in sketch space.
struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;

    static const Vec3 zero;
    static const Vec3 up;

    constexpr Vec3 operator+(const Vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(const Vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(double s) const { return {x / s, y / s, z / s}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }

    [[nodiscard]] constexpr double dot(const Vec3 &o) const { return x * o.x + y * o.y + z * o.z; }
    [[nodiscard]] constexpr Vec3 cross(const Vec3 &o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    [[nodiscard]] double length() const { return std::sqrt(x * x + y * y + z * z); }
    [[nodiscard]] double distance(const Vec3 &to) const { return (*this - to).length(); }
    // Unit vector; (0, 0, 1) for anything too short to have a direction.
    [[nodiscard]] Vec3 normalized() const;
    // Not clamped: t outside 0…1 extrapolates.
    [[nodiscard]] constexpr Vec3 lerp(const Vec3 &to, double t) const { return *this + (to - *this) * t; }

    // {"x": …, "y": …, "z": …}
    [[nodiscard]] QJsonObject toJson() const;
    // Throws JsonDecodeError naming the missing or non-numeric key.
    [[nodiscard]] static Vec3 fromJson(const QJsonObject &object);

    bool operator==(const Vec3 &) const = default;
};

inline constexpr Vec3 Vec3::zero{0, 0, 0};
inline constexpr Vec3 Vec3::up{0, 1, 0};

constexpr Vec3 operator*(double s, const Vec3 &v) { return v * s; }

// Zeros of either sign hash alike, as they compare equal.
size_t qHash(const Vec2 &v, size_t seed = 0);
size_t qHash(const Vec3 &v, size_t seed = 0);

} // namespace kolu
