/*
 * Animates and paints an orb of three rings, a glowing core and a ticked dial. Each frame takes
 * two calls: step moves the parameters, voice level, angles and ripples on by the time since the
 * last step, then draw paints that state without changing it. Depth comes from projecting ring
 * points to a flat position plus a depth whose sign decides whether they are painted before or
 * after the core. The dial helpers are pure functions of the values they are given.
 */
#include "OrbEngine.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kolu {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2 * std::numbers::pi;
// The whole figure leans toward the viewer.
constexpr double pitch = 0.32;
// Both in seconds. Ripples start more than 0.42 apart and go after 1.7, so at most five are alive
// at once.
constexpr double rippleLifetime = 1.7;
constexpr double rippleInterval = 0.42;
constexpr int ringSegments = 120;
constexpr int trailSegments = 18;

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

// Replaces the colour's alpha rather than multiplying it.
QColor faded(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QPen pen(const QColor &color, double width)
{
    QPen p(color, width);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::MiterJoin);
    return p;
}

void fillDisc(QPainter &painter, QPointF center, double radius, const QBrush &brush)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawEllipse(center, radius, radius);
}

// A gradient from the circle of `inner` to that of `outer` around `center`;
// inside `inner` the first stop's colour holds.
QRadialGradient ringGradient(QPointF center, double inner, double outer)
{
    QRadialGradient gradient(center, outer, center, inner);
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

// Angles are in painter coordinates, where y grows downward: tick 0 is at the top, tick 24 at the
// right and tick 48 at the bottom, running clockwise.
double dialAngle(int tick)
{
    return -pi / 2 + twoPi * tick / OrbDial::tickCount;
}

} // namespace

namespace OrbDial {

std::bitset<tickCount> litTicks(double dialMeter, double level)
{
    std::bitset<tickCount> lit;
    const double halfAngle = dialMeter * level * pi;
    // Written as a negation so that NaN also lights nothing.
    if (!(halfAngle > 0.02))
        return lit;
    for (int k = 0; k < tickCount; ++k) {
        // The distance from the bottom tick (48) in whole ticks, so that the
        // ends of the arc compare exactly.
        const double fromBottom = pi * (std::abs(k - tickCount / 2) / double(tickCount / 2));
        // With a meter of 1 and a level of 0.5 the half angle is pi / 2, which lights ticks 24 to
        // 72, both ends included.
        lit[size_t(k)] = fromBottom <= halfAngle;
    }
    return lit;
}

double sweepStrength(int tick, double sweep, double dialSweep)
{
    if (!(dialSweep > 0.02))
        return 0;
    // fmod keeps the sign of its first operand, so a negative result is shifted up by a turn; g is
    // then how far the tick lies behind the sweep.
    double g = std::fmod(sweep - dialAngle(tick), twoPi);
    if (g < 0)
        g += twoPi;
    // The tail covers 0.6 pi, about 29 ticks. With dialSweep at 1, a tick 0.3 pi behind gets 0.5.
    return g < 0.6 * pi ? dialSweep * (1 - g / (0.6 * pi)) : 0;
}

} // namespace OrbDial

OrbEngine::OrbEngine()
    : m_params(OrbParameters::target(PresenceMode::Idle))
    , m_sweep(-pi / 2)
{
}

void OrbEngine::step(double time, PresenceMode mode, float mic, float output, bool still)
{
    const OrbParameters target = OrbParameters::target(mode);
    double dt = 0;
    // A clock that runs backwards gives 0, and a long gap counts as 0.1 s, so the orb does not
    // leap after a pause.
    if (m_lastTime)
        dt = std::clamp(time - *m_lastTime, 0.0, 0.1);
    // A clock that jumped to nonsense must not poison every angle.
    if (!std::isfinite(dt))
        dt = 0;
    m_lastTime = time;

    // The angles and the breath keep their values, so motion later resumes from where it stopped.
    if (still) {
        m_params = target;
        m_level = 0;
        m_ripples.clear();
        return;
    }

    m_params = m_params.approached(target, dt, 3.2);

    const double wanted = std::clamp(OrbParameters::level(mode, mic, output), 0.0, 1.0);
    // The orb jumps up with the voice and settles more slowly.
    const double k = m_level < wanted ? 22 : 7;
    // The exponential form makes the result independent of the frame rate. For a step of 0.05 s
    // the level covers about 67% of the distance when rising and 30% when falling.
    m_level += (wanted - m_level) * (1 - std::exp(-dt * k));

    // The yaw slows as the aperture opens and stops at 1, where the rings lie flat and yaw no
    // longer shows.
    m_yaw += (1 - m_params.aperture) * dt * m_params.precession;
    for (size_t i = 0; i < m_probes.size(); ++i)
        m_probes[i] += dt * m_params.spin * probeSpeeds[i];
    // The floor of half a second keeps a tiny or zero period from dividing by zero or racing.
    m_breath += twoPi * dt / std::max(m_params.breathPeriod, 0.5);
    m_sweep += 2.4 * dt;

    for (Ripple &ripple : m_ripples)
        ripple.age += dt;
    // Ageing and removal come before the new ripple is added, so that one is first drawn at age 0.
    std::erase_if(m_ripples, [](const Ripple &ripple) { return ripple.age > rippleLifetime; });

    // Counts on while ripples are off, so the first one after a long break starts at once.
    m_sinceRipple += dt;
    if (m_params.ripple > 0.05 && m_sinceRipple > rippleInterval) {
        m_sinceRipple = 0;
        // Strength is fixed at birth: 18% of the ripple parameter in silence, 59% at level 0.5,
        // all of it at level 1.
        m_ripples.push_back({0, m_params.ripple * (0.82 * m_level + 0.18)});
    }
}

Point3 OrbEngine::point(int ring, double theta, double swell) const
{
    return point(ring, theta, swell, m_params.aperture, m_yaw);
}

Point3 OrbEngine::point(int ring, double theta, double swell, double aperture, double yaw)
{
    // Builds without assertions get the centre point for a bad ring instead of reading past the
    // arrays.
    Q_ASSERT(ring >= 0 && ring < 3);
    if (ring < 0 || ring >= 3)
        return {};
    const auto i = size_t(ring);

    // The ring starts as a circle in its own plane. It is then tilted about the horizontal axis,
    // turned by its azimuth in the screen plane, spun by the yaw about the vertical axis and
    // pitched toward the viewer. Rotations do not commute, so their order shapes the figure.
    const double x = armillaryRadii[i] * std::cos(theta);
    const double y = armillaryRadii[i] * std::sin(theta);

    const double y1 = y * std::cos(tilts[i]);
    const double z1 = y * std::sin(tilts[i]);

    const double x2 = x * std::cos(azimuths[i]) - y1 * std::sin(azimuths[i]);
    const double y2 = x * std::sin(azimuths[i]) + y1 * std::cos(azimuths[i]);

    const double x3 = x2 * std::cos(yaw) + z1 * std::sin(yaw);
    const double z3 = z1 * std::cos(yaw) - x2 * std::sin(yaw);

    const double y4 = y2 * std::cos(pitch) - z3 * std::sin(pitch);
    const double d = y2 * std::sin(pitch) + z3 * std::cos(pitch);

    // Blends the tilted ring (0) into a flat circle facing the viewer (1). Ring 1 at theta 0 with
    // aperture 1 and no swell gives across 0.74, up 0 and depth 0. Swell leaves depth alone, since
    // only its sign is used for drawing.
    const double a = aperture;
    const double scale = 1 + swell;
    return {scale * (x3 + a * (apertureRadii[i] * std::cos(theta) - x3)),
            scale * (y4 + a * (apertureRadii[i] * std::sin(theta) - y4)), (1 - a) * d};
}

void OrbEngine::draw(QPainter &painter, const QSizeF &size) const
{
    const double R = std::min(size.width(), size.height()) / 2;
    if (!(R > 0))
        return;
    const QPointF C(size.width() / 2, size.height() / 2);
    // In a 200 by 200 square R is 100, the dial's radius 64 and the ring radius 51.2 before
    // swelling.
    const double rho = 0.64 * R;
    const double r = 0.8 * rho;

    const OrbParameters::Color &c = m_params.color;
    const QColor hue = rgb(c.red, c.green, c.blue);
    // A quarter of the hue plus 0.75 cannot exceed 1 while the hue's components do not.
    const QColor pale = rgb(0.25 * c.red + 0.75, 0.25 * c.green + 0.75, 0.25 * c.blue + 0.75);
    const QColor deep = rgb(0.05 * c.red + 0.015, 0.05 * c.green + 0.02, 0.07 * c.blue + 0.05);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QRadialGradient backdrop(C, 0.94 * R);
    backdrop.setColorAt(0, faded(deep, 0.8));
    backdrop.setColorAt(0.62, faded(deep, 0.68));
    backdrop.setColorAt(0.8, faded(deep, 0.3));
    backdrop.setColorAt(1, faded(deep, 0));
    fillDisc(painter, C, 0.94 * R, backdrop);

    QRadialGradient glow = ringGradient(C, 0.2 * rho, R);
    glow.setColorAt(0, faded(hue, 0.3 * m_params.glow));
    glow.setColorAt(0.5, faded(hue, 0.1 * m_params.glow));
    glow.setColorAt(1, Qt::transparent);
    fillDisc(painter, C, R, glow);

    drawDial(painter, C, rho, hue, pale);

    painter.setBrush(Qt::NoBrush);
    for (const Ripple &ripple : m_ripples) {
        const double u = ripple.age / rippleLifetime;
        const double fade = std::pow(std::max(1 - u, 0.0), 1.3);
        if (ripple.strength * fade <= 0.01)
            continue;
        painter.setPen(pen(faded(hue, ripple.strength * fade), 1.4));
        // Grows from 0.22 to 1.17 ring radii, which ends just inside the dial's outer edge.
        const double radius = r * (0.22 + 0.95 * u);
        painter.drawEllipse(C, radius, radius);
    }

    // The order creates the depth: the core covers the far halves and the near halves cover the
    // core.
    drawRings(painter, C, r, hue, pale, false);
    drawCore(painter, C, r, hue);
    drawRings(painter, C, r, hue, pale, true);

    painter.restore();
}

void OrbEngine::drawRings(QPainter &painter, QPointF center, double ringR, const QColor &hue, const QColor &pale,
                          bool front) const
{
    const auto onScreen = [&](const Point3 &p) { return QPointF(center.x() + ringR * p.across, center.y() - ringR * p.up); };
    // Zero depth counts as front, so fully opened rings are drawn entirely in the front pass.
    const auto inPass = [front](const Point3 &p) { return front ? p.depth >= 0 : p.depth < 0; };
    const double dotRadius = std::max(0.028 * ringR, 1.6);

    for (int i = 0; i < 3; ++i) {
        const double swell = m_params.levelResponse * m_level * levelWeights[size_t(i)];

        // Each run of points in this pass also reaches the first point past
        // it, so the two passes meet without a gap.
        QPainterPath path;
        bool inRun = false;
        // The last step repeats the first point, which closes the ring.
        for (int k = 0; k <= ringSegments; ++k) {
            const Point3 p = point(i, twoPi * k / ringSegments, swell);
            if (inPass(p)) {
                if (inRun)
                    path.lineTo(onScreen(p));
                else
                    path.moveTo(onScreen(p));
                inRun = true;
            } else if (inRun) {
                path.lineTo(onScreen(p));
                inRun = false;
            }
        }
        painter.setBrush(Qt::NoBrush);
        if (front) {
            painter.strokePath(path, pen(faded(hue, 0.28), 3.6));
            painter.strokePath(path, pen(faded(pale, 0.95), 1.3));
        } else {
            painter.strokePath(path, pen(faded(pale, 0.32), 0.8));
        }

        const double theta0 = m_probes[size_t(i)];
        const Point3 head = point(i, theta0, swell);
        // trail is the length in radians along the ring, cut into 18 pieces. Halfway along, share
        // is 0.5, so a front piece has opacity 0.425 and width 1.35.
        if (m_params.trail > 0.02) {
            // The trail lies behind the probe as it moves.
            const double sign = probeSpeeds[size_t(i)] >= 0 ? 1 : -1;
            Point3 previous = head;
            for (int j = 1; j <= trailSegments; ++j) {
                const double share = 1 - double(j) / trailSegments;
                const Point3 p = point(i, theta0 - sign * m_params.trail * j / trailSegments, swell);
                // A piece belongs to the pass of its far end, so the two passes together draw each
                // piece exactly once.
                if (inPass(p)) {
                    QPen trailPen(faded(hue, (front ? 0.85 : 0.35) * share), 1.9 * share + 0.4);
                    trailPen.setCapStyle(Qt::RoundCap);
                    trailPen.setJoinStyle(Qt::MiterJoin);
                    trailPen.setMiterLimit(10);
                    painter.setPen(trailPen);
                    painter.drawLine(onScreen(previous), onScreen(p));
                }
                // Moves on even when the piece was skipped, or the next one drawn would start too
                // far back.
                previous = p;
            }
        }

        // Drawn after the trail so that the probe sits on top; behind the core it is smaller and
        // fainter.
        if (inPass(head)) {
            const QPointF at = onScreen(head);
            QRadialGradient halo(at, 0.11 * ringR);
            halo.setColorAt(0, faded(hue, 0.65));
            halo.setColorAt(1, faded(hue, 0));
            fillDisc(painter, at, 0.11 * ringR, halo);
            if (front)
                fillDisc(painter, at, dotRadius, QColor(Qt::white));
            else
                fillDisc(painter, at, 0.7 * dotRadius, faded(Qt::white, 0.55));
        }
    }
}

void OrbEngine::drawDial(QPainter &painter, QPointF center, double radius, const QColor &hue,
                         const QColor &pale) const
{
    const std::bitset<OrbDial::tickCount> lit = OrbDial::litTicks(m_params.dialMeter, m_level);
    QPainterPath dimPath;
    QPainterPath litPath;
    std::vector<std::pair<QLineF, double>> sweepTicks;
    for (int k = 0; k < OrbDial::tickCount; ++k) {
        const double e = dialAngle(k);
        const QPointF direction(std::cos(e), std::sin(e));
        // Every eighth tick is long: twelve hour marks.
        const double inner = radius * (1 - (k % 8 == 0 ? 0.075 : 0.038));
        const QLineF tick(center + radius * direction, center + inner * direction);
        // Ticks of one look share a path, so each group is stroked in one go with one pen.
        QPainterPath &path = lit[size_t(k)] ? litPath : dimPath;
        path.moveTo(tick.p1());
        path.lineTo(tick.p2());
        const double strength = OrbDial::sweepStrength(k, m_sweep, m_params.dialSweep);
        if (strength > 0)
            sweepTicks.emplace_back(tick, strength);
    }

    painter.setBrush(Qt::NoBrush);
    painter.strokePath(dimPath, pen(faded(pale, 0.34), 0.8));
    painter.strokePath(litPath, pen(hue, 1.4));
    // Swept ticks are painted over their dim or lit stroke, so they show on both.
    for (const auto &[tick, strength] : sweepTicks) {
        painter.setPen(pen(faded(hue, 0.9 * strength), 1.1));
        painter.drawLine(tick);
    }
    painter.setPen(pen(faded(pale, 0.1), 0.6));
    painter.drawEllipse(center, 0.89 * radius, 0.89 * radius);
}

void OrbEngine::drawCore(QPainter &painter, QPointF center, double ringR, const QColor &hue) const
{
    // Breathing and voice add up: with no breath, a full level at a response of 1 makes the core
    // 1.9 times its resting size. The halo scales along with it.
    const double c = 0.16 * ringR
                     * (1 + m_params.breathDepth * std::sin(m_breath) + 0.9 * m_params.levelResponse * m_level);
    if (!(c > 0))
        return;
    const double h = 2.8 * c;

    QRadialGradient halo = ringGradient(center, 0.5 * c, h);
    halo.setColorAt(0, faded(hue, 0.45 * m_params.glow));
    halo.setColorAt(1, faded(hue, 0));
    fillDisc(painter, center, h, halo);

    const QColor warmWhite = rgb(1, 0.985, 0.95);
    QRadialGradient core(center, c);
    core.setColorAt(0, warmWhite);
    core.setColorAt(0.32, faded(warmWhite, 0.9));
    core.setColorAt(0.62, faded(hue, 0.85));
    // Opacity falls to zero at the rim, so the core has no hard outline.
    core.setColorAt(1, faded(hue, 0));
    fillDisc(painter, center, c, core);
}

} // namespace kolu
