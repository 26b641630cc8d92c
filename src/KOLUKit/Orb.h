#pragma once

#include "KOLUKit/Presence.h"

#include <QtGlobal>

#include <array>
#include <vector>

namespace kolu {

// The orb's animation targets. The orb's drawing reads each field under the
// same name; only the numbers and the easing toward them live here.
struct OrbParameters {
    // Components from 0 to 1.
    struct Color {
        double red = 0;
        double green = 0;
        double blue = 0;

        bool operator==(const Color &) const = default;
    };

    double aperture = 0;
    double spin = 0;
    double precession = 0;
    double breathPeriod = 0; // seconds
    double breathDepth = 0;
    double levelResponse = 0;
    double trail = 0;
    double ripple = 0;
    double dialMeter = 0;
    double dialSweep = 0;
    double glow = 0;
    Color color;

    [[nodiscard]] static OrbParameters target(PresenceMode mode);
    // The level that drives the orb: the microphone's while listening, the
    // output's while speaking, 0 otherwise. A non-finite level counts as 0.
    [[nodiscard]] static double level(PresenceMode mode, double mic, double output);
    // Frames a second: 30 while resting or idle, 60 otherwise.
    [[nodiscard]] static double frameRate(PresenceMode mode);

    // One frame-rate-independent easing step toward `target`: every field
    // moves by the share 1 − e^(−dt·rate). A step of zero or less, or one
    // that is not a number, changes nothing; a share that reaches 1 gives the
    // target exactly.
    [[nodiscard]] OrbParameters approached(const OrbParameters &target, double dt, double rate) const;

    bool operator==(const OrbParameters &) const = default;
};

// The geometry of the tray icon's glyph for each mode, in points inside an
// 18 × 18 box; the image maker scales it to the size the tray asks for.
struct MenuGlyph {
    struct Ring {
        double radius = 0;
        double squash = 0; // ratio of the minor to the major axis
        double tilt = 0;   // radians

        bool operator==(const Ring &) const = default;
    };

    static constexpr double size = 18;
    // Dashed rings: 3.4 on, 2.0 off.
    static constexpr std::array<double, 2> dash{3.4, 2.0};

    std::vector<Ring> rings; // tilted ellipses about the core
    double coreRadius = 0;
    bool coreFilled = false;
    bool dashed = false;
    int waves = 0;   // sound-wave marks
    double gap = 0;  // spacing of the dashes or waves
    double lineWidth = 1.3;

    explicit MenuGlyph(PresenceMode mode);

    bool operator==(const MenuGlyph &) const = default;
};

[[nodiscard]] size_t qHash(const MenuGlyph::Ring &ring, size_t seed = 0) noexcept;
[[nodiscard]] size_t qHash(const MenuGlyph &glyph, size_t seed = 0) noexcept;

} // namespace kolu
