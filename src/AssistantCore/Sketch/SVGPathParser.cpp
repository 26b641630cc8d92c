/*
 * Turns a text into polylines in space, either from SVG path data or from a shape word followed by
 * numbers. geometry() picks the route: a known leading word goes through numbers() and shape(),
 * anything else through parse(). parse() reads tokens with a Scanner and hands each command to a
 * PathBuilder, which flattens curves to the tolerance and collects the polylines. Malformed input,
 * a point out of bounds or too many points yields no result instead of a partial one.
 */
#include "Sketch/SVGPathParser.h"

#include "Sketch/SketchText.h"
#include "Text/Regex.h"

#include <cmath>
#include <numbers>
#include <string_view>

using namespace Qt::StringLiterals;

namespace kolu::SVGPathParser {
namespace {

constexpr double pi = std::numbers::pi;

bool isSeparator(char b)
{
    // A comma counts as blank space, so "1,,2" reads as the two numbers 1 and 2.
    return b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == ',';
}

bool isDigit(char b)
{
    return b >= '0' && b <= '9';
}

// Reads numbers, flags and separators from the UTF-8 bytes of a text.
struct Scanner {
    // Only a view: the byte array it was made from must outlive the scanner.
    std::string_view bytes;
    size_t pos = 0;

    [[nodiscard]] bool atEnd() const { return pos >= bytes.size(); }
    // Returns a zero byte at the end, so callers can test the next byte without a bounds check.
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : bytes[pos]; }

    void skipSeparators()
    {
        while (!atEnd() && isSeparator(bytes[pos]))
            ++pos;
    }

    // [+-] digits [. digits] [(e|E) [+-] digits], at least one mantissa digit.
    // On failure the position is left where it was.
    std::optional<double> number()
    {
        // Saved before the separators are skipped, so a failed read gives those back too.
        const size_t saved = pos;
        skipSeparators();
        const size_t start = pos;
        if (peek() == '+' || peek() == '-')
            ++pos;
        // Counts digits on both sides of the point, so "5." and ".5" pass this check while a lone
        // "." or "-" fails. The scan stops at the first byte that does not fit: "10-5" gives 10,
        // and the next call starts at the minus.
        size_t digits = 0;
        while (isDigit(peek())) {
            ++pos;
            ++digits;
        }
        if (peek() == '.') {
            ++pos;
            while (isDigit(peek())) {
                ++pos;
                ++digits;
            }
        }
        if (digits == 0) {
            pos = saved;
            return std::nullopt;
        }
        if (peek() == 'e' || peek() == 'E') {
            // The exponent is scanned ahead with its own index and taken only if a digit follows.
            // In "2e" the number is 2 and the e stays unread.
            size_t p = pos + 1;
            if (p < bytes.size() && (bytes[p] == '+' || bytes[p] == '-'))
                ++p;
            if (p < bytes.size() && isDigit(bytes[p])) {
                while (p < bytes.size() && isDigit(bytes[p]))
                    ++p;
                pos = p;
            }
        }
        const auto value = SketchText::finiteNumber(bytes.substr(start, pos - start));
        if (!value)
            pos = saved;
        return value;
    }

    // An arc flag: the single byte 0 or 1.
    std::optional<bool> flag()
    {
        // Takes one byte and needs no separator after it, so in "0110" two calls give 0 and 1 and
        // number() then reads 10.
        skipSeparators();
        if (peek() != '0' && peek() != '1')
            return std::nullopt;
        return bytes[pos++] == '1';
    }
};

bool inBounds(const Vec3 &p)
{
    // Written so that NaN fails too.
    return std::abs(p.x) <= coordinateLimit && std::abs(p.y) <= coordinateLimit
        && std::abs(p.z) <= coordinateLimit;
}

// An empty text gives an empty list, which shape() turns down by its count; one malformed number
// rejects the whole text.
std::optional<QList<double>> numbers(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    Scanner scanner{std::string_view(utf8.constData(), size_t(utf8.size()))};
    QList<double> out;
    while (true) {
        scanner.skipSeparators();
        if (scanner.atEnd())
            return out;
        const auto value = scanner.number();
        if (!value)
            return std::nullopt;
        out.append(*value);
    }
}

// The angle between points on a curve of this radius so that the chord
// stays within the tolerance, never coarser than π/16.
double stepAngle(double radius, double tol)
{
    double k = pi / 16;
    if (tol < radius) {
        // A chord over angle k lies at most r * (1 - cos(k / 2)) from the arc; solving for the
        // tolerance gives this angle. Radius 100 and tolerance 0.1 give about 0.0894, finer than
        // π/16 = 0.196. The test above keeps the argument of acos within range when the tolerance
        // exceeds the radius.
        const double fine = 2 * std::acos(1 - tol / radius);
        if (fine < k)
            k = fine;
    }
    return k;
}

// ⌈sweep / step⌉, bounded by maxShapePoints (a step of 0 or NaN gives the bound).
int stepsFor(double sweep, double step)
{
    const double n = std::ceil(sweep / step);
    // Tested before the conversion, since turning a NaN or an oversized double into an int is
    // undefined.
    if (!(n <= maxShapePoints))
        return maxShapePoints;
    return int(n);
}

int circlePointCount(double radius, double tol)
{
    const int n = stepsFor(2 * pi, stepAngle(radius, tol));
    // Rounding up to a multiple of four puts points on both ends of both axes, unless the bound
    // cuts the count: 71 becomes 72.
    return std::min((n + 3) / 4 * 4, maxShapePoints);
}

QList<Vec3> ellipsePoints(double cx, double cy, double rx, double ry, double z, double tol)
{
    // The larger radius needs the finer steps, so it sets the count for the whole ellipse.
    const int n = circlePointCount(std::max(rx, ry), tol);
    QList<Vec3> points;
    points.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n;
        points.append({cx + rx * std::cos(a), cy + ry * std::sin(a), z});
    }
    // The first point is copied, not computed at 2π, so the outline closes exactly.
    points.append(points.first());
    return points;
}

QList<Vec3> starPoints(double cx, double cy, double r, double z)
{
    QList<Vec3> points;
    for (int i = 0; i < 10; ++i) {
        // The angles start at -90°, which puts the first tip at cy - r. Even steps are tips on the
        // radius and odd ones notches at 0.42 of it.
        const double a = i * pi / 5 - pi / 2;
        const double radius = i % 2 == 0 ? r : 0.42 * r;
        points.append({cx + radius * std::cos(a), cy + radius * std::sin(a), z});
    }
    points.append(points.first());
    return points;
}

QList<Vec3> heartPoints(double cx, double cy, double r, double z)
{
    QList<Vec3> points;
    for (int i = 0; i < 96; ++i) {
        const double s = 2 * pi * i / 96;
        const double sn = std::sin(s);
        // The curve is 16 units wide to each side, so dividing by 16 makes r half the width. With
        // r = 16 the notch lies at cy - 5 and the lower point at cy + 17.
        const double x = cx + 16 * sn * sn * sn * r / 16;
        const double y = cy - (13 * std::cos(s) - 5 * std::cos(2 * s) - 2 * std::cos(3 * s) - std::cos(4 * s)) * r / 16;
        points.append({x, y, z});
    }
    points.append(points.first());
    return points;
}

// Uniform Catmull-Rom through the points, `steps` points per segment.
QList<Vec3> smoothed(QList<Vec3> points, bool closed, int steps)
{
    QList<Vec3> p = points;
    if (closed && !p.isEmpty())
        p.removeLast();
    const qsizetype c = p.size();
    // Fewer than three distinct positions leave nothing to bend, so the points are returned as
    // they came.
    if (c < 3)
        return points;
    const auto at = [&](qsizetype i) {
        if (closed)
            return p[((i % c) + c) % c];
        // An open curve has no neighbour beyond its ends, so the end point stands in for it.
        return p[std::clamp<qsizetype>(i, 0, c - 1)];
    };
    QList<Vec3> out;
    const qsizetype segments = closed ? c : c - 1;
    out.reserve(segments * steps + 1);
    for (qsizetype i = 0; i < segments; ++i) {
        // The curve runs from p1 to p2 and therefore passes through the given points; p0 and p3
        // only shape its direction. Three open points with ten steps give 2 * 10 + 1 = 21 points.
        const Vec3 p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        out.append(p1);
        for (int k = 1; k < steps; ++k) {
            const double u = double(k) / steps;
            out.append((p1 * 2 + (p2 - p0) * u + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * (u * u)
                        + (-p0 + p1 * 3 - p2 * 3 + p3) * (u * u * u))
                       * 0.5);
        }
    }
    // Ends on a copy of an input point, so a closed curve meets its start exactly.
    out.append(closed ? p.first() : p.last());
    return out;
}

// Points from numbers taken in groups of `arity` (2: x y at zOffset, 3: x y z + zOffset).
QList<Vec3> pointsOf(const QList<double> &n, int arity, double z)
{
    QList<Vec3> points;
    points.reserve(n.size() / arity);
    // Numbers left over after the last full group are dropped; shape() checks the count
    // beforehand.
    for (qsizetype i = 0; i + arity <= n.size(); i += arity)
        points.append({n[i], n[i + 1], arity == 3 ? n[i + 2] + z : z});
    return points;
}

bool closesOnItself(const QList<Vec3> &points)
{
    // Two equal points are not an outline, hence the minimum of three. The comparison has no
    // tolerance.
    return points.size() >= 3 && points.last() == points.first();
}

// Builds one polyline for a shape word, or nothing when the count of numbers is wrong or a size is
// not positive. Bounds are left to geometry().
std::optional<StrokePath> shape(const QString &word, const QList<double> &n, double z, double tol)
{
    const qsizetype count = n.size();
    if (word == u"circle") {
        if (count != 3 || !(n[2] > 0))
            return std::nullopt;
        return StrokePath{ellipsePoints(n[0], n[1], n[2], n[2], z, tol), true};
    }
    if (word == u"ellipse") {
        if (count != 4 || !(n[2] > 0) || !(n[3] > 0))
            return std::nullopt;
        return StrokePath{ellipsePoints(n[0], n[1], n[2], n[3], z, tol), true};
    }
    if (word == u"rect") {
        if (count != 4 || !(n[2] > 0) || !(n[3] > 0))
            return std::nullopt;
        const double x = n[0], y = n[1], w = n[2], h = n[3];
        // Five points: the first corner is repeated so that the outline closes.
        return StrokePath{{{x, y, z}, {x + w, y, z}, {x + w, y + h, z}, {x, y + h, z}, {x, y, z}}, true};
    }
    if (word == u"line") {
        if (count != 4)
            return std::nullopt;
        return StrokePath{{{n[0], n[1], z}, {n[2], n[3], z}}, false};
    }
    if (word == u"poly" || word == u"polyline") {
        if (count < 4 || count % 2 != 0)
            return std::nullopt;
        QList<Vec3> points = pointsOf(n, 2, z);
        // Worked out in its own statement, before the points are moved away on the next line.
        const bool closed = closesOnItself(points);
        return StrokePath{std::move(points), closed};
    }
    if (word == u"star" || word == u"heart") {
        if (count != 3 || !(n[2] > 0))
            return std::nullopt;
        return StrokePath{word == u"star" ? starPoints(n[0], n[1], n[2], z) : heartPoints(n[0], n[1], n[2], z), true};
    }
    if (word == u"path3d") {
        // Smoothing makes ten points of every segment: bound it before it starts.
        if (count < 6 || count % 3 != 0 || count / 3 * 10 + 1 > maxPoints)
            return std::nullopt;
        const QList<Vec3> points = pointsOf(n, 3, z);
        // Tested on the given points, because smoothed() must know whether to wrap around. It
        // keeps a closed list closed.
        const bool closed = closesOnItself(points);
        return StrokePath{smoothed(points, closed, 10), closed};
    }
    return std::nullopt;
}

// The state of one pass over path data.
class PathBuilder {
public:
    PathBuilder(double z, double tol) : m_z(z), m_tol(tol) {}

    // Failure is final: no further points are taken in and finish() returns nothing, so single
    // commands need not report errors.
    [[nodiscard]] bool failed() const { return m_failed; }

    // Adds a point to the current polyline, within the bounds.
    void addPoint(const Vec3 &p)
    {
        if (m_failed)
            return;
        // The total runs over all polylines of the path, so many short ones meet the same limit as
        // one long one.
        if (!inBounds(p) || ++m_total > maxPoints) {
            m_failed = true;
            return;
        }
        m_current.append(p);
    }

    void moveTo(const Vec3 &p)
    {
        // Stores the polyline drawn so far as open. A move after a single point drops that point.
        endOpen();
        addPoint(p);
        m_start = p;
        m_point = p;
    }

    void lineTo(const Vec3 &p)
    {
        // After a close no polyline is running, so this starts a new one at the current point: in
        // "M0 0 L9 0 Z L5 5" the last line runs from 0 0.
        begin();
        addPoint(p);
        m_point = p;
    }

    void cubicTo(const Vec3 &c1, const Vec3 &c2, const Vec3 &p)
    {
        // Control points out of bounds would make the flattening meaningless.
        if (!inBounds(c1) || !inBounds(c2)) {
            m_failed = true;
            return;
        }
        begin();
        // Flattening adds only the points after the start, so begin() must have put the start in
        // place.
        flatten(m_point, c1, c2, p, 0);
        m_point = p;
    }

    void arcTo(double rx, double ry, double rotationDegrees, bool largeArc, bool sweep, const Vec3 &end)
    {
        // A copy, since the current point is overwritten at the end.
        const Vec3 start = m_point;
        // Without two real radii or with equal ends there is no ellipse to find, and the divisions
        // below would fail, so a straight line is drawn.
        if (std::abs(rx) < 1e-12 || std::abs(ry) < 1e-12 || end == start) {
            lineTo(end);
            return;
        }
        rx = std::abs(rx);
        ry = std::abs(ry);
        const double phi = rotationDegrees * pi / 180;
        const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
        const double dx2 = (start.x - end.x) / 2, dy2 = (start.y - end.y) / 2;
        // Half the chord, turned into the ellipse's own axes; the centre is found in this frame
        // and turned back afterwards.
        const double x1 = cosPhi * dx2 + sinPhi * dy2;
        const double y1 = -sinPhi * dx2 + cosPhi * dy2;
        const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
        // Above 1, the radii are too small to reach both ends and are enlarged just enough. For
        // ends 10 apart and radius 2, lambda is 25 / 4 = 6.25, and the radius grows by 2.5 to 5.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // After such scaling the quotient is about zero and may round below it; the maximum keeps
        // the square root real.
        double coef = std::sqrt(std::max(0.0, num / den));
        // Two ellipses pass through both ends; the sign chooses the centre that fits the two
        // flags.
        if (largeArc == sweep)
            coef = -coef;
        const double cxp = coef * rx * y1 / ry;
        const double cyp = -coef * ry * x1 / rx;
        const double cx = cosPhi * cxp - sinPhi * cyp + (start.x + end.x) / 2;
        const double cy = sinPhi * cxp + cosPhi * cyp + (start.y + end.y) / 2;
        const auto angle = [](double ux, double uy, double vx, double vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        const double theta1 = angle(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
        double delta = angle((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
        // atan2 answers within half a turn either way. A full turn is added or taken off to get
        // the asked direction: -90° with sweep set becomes 270°.
        if (sweep && delta < 0)
            delta += 2 * pi;
        else if (!sweep && delta > 0)
            delta -= 2 * pi;
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta)) {
            m_failed = true;
            return;
        }
        begin();
        // Only inner points are computed; the given end is added as it stands, so no rounding
        // error carries into the next command.
        const int n = stepsFor(std::abs(delta), stepAngle(std::max(rx, ry), m_tol));
        for (int i = 1; i < n; ++i) {
            const double t = theta1 + delta * i / n;
            addPoint({cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
                  cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi, m_z});
        }
        addPoint(end);
        m_point = end;
    }

    // Ends the running polyline as closed, repeating the first point unless the pen is already
    // there. The current point returns to the start of the subpath even if nothing was drawn.
    void close()
    {
        if (!m_current.isEmpty()) {
            if (m_current.last() != m_current.first())
                addPoint(m_current.first());
            if (m_current.size() >= 2)
                m_paths.append({m_current, true});
            m_current.clear();
        }
        m_point = m_start;
    }

    std::optional<QList<StrokePath>> finish()
    {
        endOpen();
        // A path that only moves, such as "M 5 5", leaves no polyline and counts as no geometry.
        if (m_failed || m_paths.isEmpty())
            return std::nullopt;
        return m_paths;
    }

    [[nodiscard]] const Vec3 &point() const { return m_point; }

private:
    // Makes sure the running polyline holds the current point before a line or curve is added to
    // it.
    void begin()
    {
        if (m_current.isEmpty())
            addPoint(m_point);
    }

    // Keeps a polyline only from two points on; one that was just closed is already empty here.
    void endOpen()
    {
        if (m_current.size() >= 2)
            m_paths.append({m_current, false});
        m_current.clear();
    }

    static double distanceToChord(const Vec3 &p, const Vec3 &a, const Vec3 &b)
    {
        const Vec3 d = b - a;
        const double l = d.length();
        // When both ends coincide the chord has no direction, so the distance to that point is
        // used. This makes a loop split instead of passing as flat.
        if (l < 1e-12)
            return p.distance(a);
        // The cross product's length is base times height, so dividing by the base leaves the
        // height above the chord.
        return (p - a).cross(d).length() / l;
    }

    // Halves the curve until both control points lie within the tolerance of the chord, then adds
    // only the end point. The first half must be done before the second, because points are
    // appended in drawing order. The depth limit ends the halving when the tolerance is not met.
    void flatten(const Vec3 &p0, const Vec3 &p1, const Vec3 &p2, const Vec3 &p3, int depth)
    {
        if (m_failed)
            return;
        if (depth > 15 || (distanceToChord(p1, p0, p3) <= m_tol && distanceToChord(p2, p0, p3) <= m_tol)) {
            addPoint(p3);
            return;
        }
        const Vec3 p01 = p0.lerp(p1, 0.5), p12 = p1.lerp(p2, 0.5), p23 = p2.lerp(p3, 0.5);
        const Vec3 a = p01.lerp(p12, 0.5), b = p12.lerp(p23, 0.5);
        // The middle of the curve: for 0 0, 0 10, 10 10, 10 0 it is 5 7.5. Both halves share it as
        // an end.
        const Vec3 mid = a.lerp(b, 0.5);
        flatten(p0, p01, a, mid, depth + 1);
        flatten(mid, b, p23, p3, depth + 1);
    }

    // The height given to computed arc points; other points arrive with their own z.
    double m_z;
    double m_tol;
    bool m_failed = false;
    qsizetype m_total = 0;
    QList<StrokePath> m_paths;
    QList<Vec3> m_current;
    Vec3 m_point{0, 0, 0};
    // The start of the current subpath, to which close() returns.
    Vec3 m_start{0, 0, 0};
};

bool isCommand(char b)
{
    return b != '\0' && std::string_view("MLHVCSQTAZmlhvcsqtaz").find(b) != std::string_view::npos;
}

bool beginsNumber(char b)
{
    return isDigit(b) || b == '+' || b == '-' || b == '.';
}

} // namespace

bool isShapeWord(const QString &word)
{
    // The list has to match the words shape() knows: one missing here would be read as path data
    // instead. The words are lower case, so geometry() lowers the word first.
    static const QStringList words = {u"circle"_s, u"ellipse"_s, u"rect"_s, u"line"_s, u"poly"_s,
                                      u"polyline"_s, u"path3d"_s, u"star"_s, u"heart"_s};
    return words.contains(word);
}

std::optional<QList<StrokePath>> parse(const QString &pathData, double zOffset, double tol)
{
    const QByteArray utf8 = pathData.toUtf8();
    Scanner s{std::string_view(utf8.constData(), size_t(utf8.size()))};
    PathBuilder path(zOffset, tol);
    char last = '\0';
    bool moved = false;
    std::optional<Vec3> lastCubicControl;
    std::optional<Vec3> lastQuadControl;

    // Reads n numbers into out; false when one is missing or malformed.
    const auto read = [&](double *out, int n) {
        for (int i = 0; i < n; ++i) {
            const auto v = s.number();
            if (!v)
                return false;
            out[i] = *v;
        }
        return true;
    };

    while (!path.failed()) {
        s.skipSeparators();
        if (s.atEnd())
            break;
        char cmd = s.peek();
        if (isCommand(cmd)) {
            // Only an explicit letter is consumed. An implied command leaves its number for
            // read().
            ++s.pos;
        } else if (last != '\0' && last != 'Z' && last != 'z' && beginsNumber(cmd)) {
            // Further pairs after a move are lines: "M0 0 10 0 10 10" moves once and draws two
            // lines.
            cmd = last == 'M' ? 'L' : last == 'm' ? 'l' : last;
        } else {
            return std::nullopt;
        }
        if (!moved && cmd != 'M' && cmd != 'm')
            return std::nullopt;

        const bool relative = cmd >= 'a' && cmd <= 'z';
        // A lower-case command counts from the current point, an upper-case one from zero. The
        // point is copied before the command moves it.
        const Vec3 origin = relative ? path.point() : Vec3{0, 0, zOffset};
        const auto point = [&](double x, double y) { return Vec3{origin.x + x, origin.y + y, zOffset}; };
        std::optional<Vec3> cubicControl;
        std::optional<Vec3> quadControl;
        double v[7];
        switch (cmd) {
        case 'M': case 'm':
            if (!read(v, 2))
                return std::nullopt;
            path.moveTo(point(v[0], v[1]));
            moved = true;
            break;
        case 'L': case 'l':
            if (!read(v, 2))
                return std::nullopt;
            path.lineTo(point(v[0], v[1]));
            break;
        case 'H': case 'h':
            if (!read(v, 1))
                return std::nullopt;
            // The y comes straight from the current point, as an absolute H has an origin of zero.
            path.lineTo({origin.x + v[0], path.point().y, zOffset});
            break;
        case 'V': case 'v':
            if (!read(v, 1))
                return std::nullopt;
            path.lineTo({path.point().x, origin.y + v[0], zOffset});
            break;
        case 'C': case 'c':
        case 'S': case 's': {
            const bool smooth = cmd == 'S' || cmd == 's';
            if (!read(v, smooth ? 4 : 6))
                return std::nullopt;
            const Vec3 current = path.point();
            // S mirrors the previous control point about the current one: at 10 0 with a control
            // at 8 4 it gives 12 -4. Without a preceding cubic, the current point serves.
            const Vec3 c1 = smooth ? (lastCubicControl ? current * 2 - *lastCubicControl : current)
                                   : point(v[0], v[1]);
            // S gives no first control point, so its remaining numbers start at v[0] instead of
            // v[2].
            const double *rest = smooth ? v : v + 2;
            const Vec3 c2 = point(rest[0], rest[1]);
            const Vec3 end = point(rest[2], rest[3]);
            path.cubicTo(c1, c2, end);
            cubicControl = c2;
            break;
        }
        case 'Q': case 'q':
        case 'T': case 't': {
            const bool smooth = cmd == 'T' || cmd == 't';
            if (!read(v, smooth ? 2 : 4))
                return std::nullopt;
            const Vec3 current = path.point();
            const Vec3 q = smooth ? (lastQuadControl ? current * 2 - *lastQuadControl : current)
                                  : point(v[0], v[1]);
            const Vec3 end = smooth ? point(v[0], v[1]) : point(v[2], v[3]);
            // A quadratic becomes the same curve as a cubic by going two thirds of the way from
            // each end to its control. From 0 0 over 3 6 to 6 0, the controls are 2 4 and 4 4.
            path.cubicTo(current + (q - current) * (2.0 / 3), end + (q - end) * (2.0 / 3), end);
            // The mirrored control is kept as well, so a run of T commands can go on mirroring it.
            quadControl = q;
            break;
        }
        case 'A': case 'a': {
            if (!read(v, 3))
                return std::nullopt;
            const auto largeArc = s.flag();
            // Read only if the first flag was there, so testing sweep alone covers both.
            const auto sweep = largeArc ? s.flag() : std::nullopt;
            if (!sweep || !read(v + 3, 2))
                return std::nullopt;
            path.arcTo(v[0], v[1], v[2], *largeArc, *sweep, point(v[3], v[4]));
            break;
        }
        case 'Z': case 'z':
            path.close();
            break;
        }
        // The reflected controls of S and T exist only right after their own kind.
        lastCubicControl = cubicControl;
        lastQuadControl = quadControl;
        last = cmd;
    }
    return path.finish();
}

std::optional<QList<StrokePath>> geometry(const QString &text, double zOffset, double tol)
{
    static const Regex leadingWord(QStringLiteral(R"(^([A-Za-z0-9]+)\s+)"));
    const QString trimmed = SketchText::trimBlanks(text);
    const QStringList match = leadingWord.firstCaptures(trimmed);
    // Path data such as "M0,0 L5 5" has no word set off by a blank at its start and goes straight
    // to the path parser.
    if (match.isEmpty())
        return parse(trimmed, zOffset, tol);
    const QString word = match[1].toLower();
    // In "M 0 0 L 5 5" the leading word is M, which is no shape, so the whole text is parsed, not
    // just the rest.
    if (!isShapeWord(word))
        return parse(trimmed, zOffset, tol);
    const auto values = numbers(trimmed.mid(match[0].size()));
    if (!values)
        return std::nullopt;
    auto path = shape(word, *values, zOffset, tol);
    // Shapes do not pass through PathBuilder, so its limits on the number and position of points
    // are applied here.
    if (!path || path->points.size() > maxPoints)
        return std::nullopt;
    for (const Vec3 &p : std::as_const(path->points)) {
        if (!inBounds(p))
            return std::nullopt;
    }
    return QList<StrokePath>{*path};
}

} // namespace kolu::SVGPathParser
