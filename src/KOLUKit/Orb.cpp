/*
 * Holds the numbers for each presence mode, for the orb and for the tray glyph, and the easing
 * between two sets of orb parameters. An easing step changes no stored state: the caller passes a
 * mode's target with the elapsed time and a rate, and keeps the result as the start of the next
 * step. Glyphs are not eased; the constructor picks a fixed shape. Their hashes cover the same
 * fields as their equality, so equal glyphs hash alike.
 */
#include "KOLUKit/Orb.h"

#include <QHashFunctions>

#include <cmath>

namespace kolu {

namespace {

double finiteOrZero(double value)
{
    // Catches both infinities and not-a-number. Finite levels pass unclamped, even outside 0 to 1.
    return std::isfinite(value) ? value : 0;
}

double eased(double current, double target, double share)
{
    // From 0.42 toward 0.88 with a share of 0.25 this gives 0.535.
    return current + (target - current) * share;
}

} // namespace

OrbParameters OrbParameters::target(PresenceMode mode)
{
    // The values below are positional and follow the field order of the struct, from aperture to
    // glow and then the color. In the resting row 7.0 is the breath period and the last 0.3 the
    // glow. Reordering the fields would shift every row without a compile error.
    switch (mode) {
    case PresenceMode::Resting:
        return {0.3, 0.08, 0.03, 7.0, 0.04, 0, 0, 0, 0, 0, 0.3, {0.64, 0.67, 0.74}};
    case PresenceMode::Idle:
        return {0.42, 0.35, 0.12, 5.0, 0.12, 0, 0.35, 0, 0, 0, 0.6, {0.5, 0.76, 1.0}};
    case PresenceMode::Listening:
        return {0.88, 0.6, 0.05, 2.6, 0.05, 0.3, 0.45, 0, 1, 0, 0.85, {0.36, 1.0, 0.8}};
    case PresenceMode::Thinking:
        return {0.04, 1.7, 0.55, 1.8, 0.07, 0, 1.3, 0, 0, 1, 0.75, {0.66, 0.56, 1.0}};
    case PresenceMode::Speaking:
        return {0.62, 0.8, 0.16, 3.0, 0.05, 0.22, 0.5, 1, 1, 0, 0.95, {1.0, 0.74, 0.38}};
    }
    // Only a value outside the enumerators gets here; the call ends at once in the resting case.
    return target(PresenceMode::Resting);
}

double OrbParameters::level(PresenceMode mode, double mic, double output)
{
    switch (mode) {
    case PresenceMode::Listening:
        return finiteOrZero(mic);
    case PresenceMode::Speaking:
        return finiteOrZero(output);
    default:
        return 0;
    }
}

double OrbParameters::frameRate(PresenceMode mode)
{
    return mode == PresenceMode::Resting || mode == PresenceMode::Idle ? 30 : 60;
}

OrbParameters OrbParameters::approached(const OrbParameters &target, double dt, double rate) const
{
    // The comparison is also false for a dt that is not a number, so such a dt becomes 0 too.
    const double step = dt > 0 ? dt : 0;
    // The exponential makes the result independent of how time is sliced. With a rate of 6, one
    // step of 1/30 s moves by about 0.181; two of 1/60 s move by about 0.095 each of what remains,
    // which also adds up to 0.181.
    const double share = 1 - std::exp(-step * rate);
    // A negative or not-a-number rate would push the orb away from its
    // target or poison every field; such a step changes nothing instead.
    if (!(share > 0))
        return *this;
    // The sum below can miss the target by a rounding step; a full step lands on it.
    if (share >= 1)
        return target;

    // Starts with every field at 0, so a field added to the struct must be eased here as well, or
    // it would read 0 until a full step returns the target.
    OrbParameters p;
    p.aperture = eased(aperture, target.aperture, share);
    p.spin = eased(spin, target.spin, share);
    p.precession = eased(precession, target.precession, share);
    p.breathPeriod = eased(breathPeriod, target.breathPeriod, share);
    p.breathDepth = eased(breathDepth, target.breathDepth, share);
    p.levelResponse = eased(levelResponse, target.levelResponse, share);
    p.trail = eased(trail, target.trail, share);
    p.ripple = eased(ripple, target.ripple, share);
    p.dialMeter = eased(dialMeter, target.dialMeter, share);
    p.dialSweep = eased(dialSweep, target.dialSweep, share);
    p.glow = eased(glow, target.glow, share);
    p.color.red = eased(color.red, target.color.red, share);
    p.color.green = eased(color.green, target.color.green, share);
    p.color.blue = eased(color.blue, target.color.blue, share);
    return p;
}

MenuGlyph::MenuGlyph(PresenceMode mode)
{
    // Each ring lists radius, squash and tilt. No mode both dashes its rings and draws waves,
    // which is why one gap field can serve either.
    switch (mode) {
    case PresenceMode::Resting:
    case PresenceMode::Idle:
        rings = {{7.6, 0.4, 0.6}, {7.6, 0.4, -0.6}};
        coreRadius = 2.4;
        // The filled core is all that tells idle from resting.
        coreFilled = mode == PresenceMode::Idle;
        break;
    case PresenceMode::Listening:
        rings = {{7.6, 0.92, 0.6}, {5.2, 0.86, -0.6}};
        coreRadius = 2.0;
        coreFilled = true;
        break;
    case PresenceMode::Thinking:
        rings = {{7.6, 0.3, 0.95}, {7.6, 0.3, -0.95}};
        coreRadius = 2.2;
        coreFilled = true;
        dashed = true;
        gap = 4.0;
        break;
    case PresenceMode::Speaking:
        rings = {{7.6, 0.32, 0.6}, {7.6, 0.32, -0.6}};
        coreRadius = 1.9;
        coreFilled = true;
        waves = 1;
        gap = 5.7;
        break;
    }
}

size_t qHash(const MenuGlyph::Ring &ring, size_t seed) noexcept
{
    return qHashMulti(seed, ring.radius, ring.squash, ring.tilt);
}

size_t qHash(const MenuGlyph &glyph, size_t seed) noexcept
{
    // The rings' hash becomes the seed for the remaining fields, and the order of the rings
    // counts, as it does in the equality.
    seed = qHashRange(glyph.rings.begin(), glyph.rings.end(), seed);
    return qHashMulti(seed, glyph.coreRadius, glyph.coreFilled, glyph.dashed, glyph.waves, glyph.gap,
                      glyph.lineWidth);
}

} // namespace kolu
