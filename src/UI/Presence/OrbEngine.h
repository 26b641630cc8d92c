#pragma once

#include "KOLUKit/Orb.h"
#include "KOLUKit/Presence.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

class QPainter;

namespace kolu {

// A point of the ring set in units of the ring radius: up grows upward, a
// negative depth lies behind the core.
struct Point3 {
    double across = 0;
    double up = 0;
    double depth = 0;

    bool operator==(const Point3 &) const = default;
};

namespace OrbDial {

inline constexpr int tickCount = 96;

// The ticks lit by the level meter: an arc that grows from the bottom of the
// dial up both sides, the whole dial when `dialMeter` · `level` reaches 1.
[[nodiscard]] std::bitset<tickCount> litTicks(double dialMeter, double level);

// How strongly the rotating sweep marks `tick`: full at the sweep's angle,
// fading over the ticks counter-clockwise behind it, 0 elsewhere.
[[nodiscard]] double sweepStrength(int tick, double sweep, double dialSweep);

} // namespace OrbDial

// The orb's animation state from frame to frame, and the drawing of one frame.
class OrbEngine {
public:
    struct Ripple {
        double age = 0; // seconds
        double strength = 0;

        bool operator==(const Ripple &) const = default;
    };

    OrbEngine();

    // Advances to `time` (seconds, any steady origin). `still` freezes the
    // motion and shows the mode's look at once.
    void step(double time, PresenceMode mode, float mic, float output, bool still);

    // Draws one frame into the largest square centred in `size`; what lies
    // outside the orb stays untouched.
    void draw(QPainter &painter, const QSizeF &size) const;

    // Where the point at `theta` on `ring` (0, 1 or 2) lies for the current
    // aperture and yaw, swollen by `swell`.
    [[nodiscard]] Point3 point(int ring, double theta, double swell) const;
    [[nodiscard]] static Point3 point(int ring, double theta, double swell, double aperture, double yaw);

    [[nodiscard]] const OrbParameters &params() const { return m_params; }
    [[nodiscard]] double level() const { return m_level; }
    [[nodiscard]] std::optional<double> lastTime() const { return m_lastTime; }
    [[nodiscard]] double yaw() const { return m_yaw; }
    [[nodiscard]] const std::array<double, 3> &probes() const { return m_probes; }
    [[nodiscard]] double breath() const { return m_breath; }
    [[nodiscard]] double sweep() const { return m_sweep; }
    [[nodiscard]] const std::vector<Ripple> &ripples() const { return m_ripples; }
    [[nodiscard]] double sinceRipple() const { return m_sinceRipple; }

private:
    static constexpr std::array<double, 3> armillaryRadii{1.0, 0.93, 0.86};
    static constexpr std::array<double, 3> tilts{1.3, 1.05, 0.42};
    static constexpr std::array<double, 3> azimuths{0.0, 1.05, -0.75};
    static constexpr std::array<double, 3> apertureRadii{1.0, 0.74, 0.5};
    static constexpr std::array<double, 3> probeSpeeds{1.0, -1.35, 0.8};
    static constexpr std::array<double, 3> levelWeights{0.7, 1.0, 1.25};

    void drawDial(QPainter &painter, QPointF center, double radius, const QColor &hue, const QColor &pale) const;
    void drawCore(QPainter &painter, QPointF center, double ringR, const QColor &hue) const;
    // One pass over the rings: the halves behind the core, or those in front.
    void drawRings(QPainter &painter, QPointF center, double ringR, const QColor &hue, const QColor &pale,
                   bool front) const;

    OrbParameters m_params;
    double m_level = 0;
    std::optional<double> m_lastTime;
    double m_yaw = 0.4;
    std::array<double, 3> m_probes{0.3, 2.4, 4.4};
    double m_breath = 0;
    double m_sweep;
    std::vector<Ripple> m_ripples; // oldest first
    double m_sinceRipple = 0;
};

} // namespace kolu
