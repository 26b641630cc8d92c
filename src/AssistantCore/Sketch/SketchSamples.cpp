/*
 * Supplies five drawing scripts as text, one SAY, DRAW or TEXT command per line. Each script is
 * built on the first call of its function and kept in a local static, so the returned references
 * stay valid and later calls cost nothing. The list of all samples is filled by calling those
 * functions, which makes it independent of the order in which they were first used. Coordinates
 * are written out by hand except for the atom's orbits, which are computed.
 */
#include "Sketch/SketchSamples.h"

#include <QStringList>

#include <cmath>
#include <cstdio>
#include <numbers>

using namespace Qt::StringLiterals;

namespace kolu::SketchSamples {
namespace {

QString lines(const QStringList &list)
{
    // Newlines go between the commands only; the last one has none after it.
    return list.join(u'\n');
}

// One tilted electron orbit: an ellipse of radii 45 and 15 about (80, 50),
// turned by the tilt in the drawing plane and rocking ±20 in depth, as a
// closed path3d of 24 points plus the first again.
QString orbit(double tiltDegrees)
{
    const double t = tiltDegrees * std::numbers::pi / 180;
    QStringList points;
    for (int i = 0; i <= 24; ++i) {
        // The remainder makes the 25th point use angle 0 again, so its text equals the first
        // exactly. At 2π the computed sine is a tiny negative number, and z would print as -0.00
        // instead of 0.00.
        const double theta = 2 * std::numbers::pi * (i % 24) / 24;
        // The untilted point (45 cos theta, 15 sin theta) is rotated by t and then moved to the
        // centre. For a tilt of 60 and theta 0 this gives x = 80 + 22.5 = 102.50 and y = 50 +
        // 38.97 = 88.97.
        const double x = 80 + 45 * std::cos(theta) * std::cos(t) - 15 * std::sin(theta) * std::sin(t);
        const double y = 50 + 15 * std::sin(theta) * std::cos(t) + 45 * std::cos(theta) * std::sin(t);
        // Depth follows theta and not the tilt, so every orbit is nearest the viewer a quarter
        // turn after its first point, where z is 20.
        const double z = 20 * std::sin(theta);
        char buffer[96];
        // x stays within 35…125, y within 5…95 and z within ±20, so no number needs more than six
        // characters and the buffer cannot overflow.
        std::snprintf(buffer, sizeof buffer, "%.2f,%.2f,%.2f", x, y, z);
        points.append(QString::fromLatin1(buffer));
    }
    return u"path3d "_s + points.join(u' ');
}

} // namespace

const QString &heart()
{
    // The z options layer the vessels: pulmonary_right at -6 and the aorta at -3 lie behind the
    // outline at 0, while blue_in at 3 lies in front. The path of pulmonary_veins has a second M,
    // so a single DRAW covers two separate lines. The grey lines lead from the labels to the parts
    // they name, so a label and its line should be moved together.
    static const QString script = lines({
        u"SAY The heart is a muscle that pumps blood around the body."_s,
        u"DRAW outline ink w=2.5 : M62 32 C50 36 46 50 50 60 C54 74 80 88 104 92 C114 86 120 70 118 56 C117 44 112 36 104 34 C92 30 74 30 62 32 Z"_s,
        u"DRAW septum ink w=2 : M86 31 C84 50 90 72 102 88"_s,
        u"DRAW valves ink w=1.5 : M50 59 C68 52 100 47 118 55"_s,
        u"SAY It has four rooms, two on each side."_s,
        u"DRAW ra_line grey w=0.8 : line 36 41 56 45"_s,
        u"TEXT 6 40 right atrium"_s,
        u"DRAW rv_line grey w=0.8 : line 66 93 68 78"_s,
        u"TEXT 56 97 right ventricle"_s,
        u"DRAW la_line grey w=0.8 : line 125 59 108 46"_s,
        u"TEXT 126 60 left atrium"_s,
        u"DRAW lv_line grey w=0.8 : line 121 79 108 72"_s,
        u"TEXT 122 80 left ventricle"_s,
        u"SAY Blood low in oxygen comes in on the right and goes out to the lungs."_s,
        u"DRAW svc blue w=5 : M58 4 C58 14 59 24 60 33"_s,
        u"DRAW ivc blue w=5 : M44 96 C45 86 46 74 49 63"_s,
        u"DRAW blue_in blue w=1.5 z=3 arrow : M60 28 C61 34 62 40 63 46"_s,
        u"DRAW blue_down blue w=1.5 arrow : M64 50 C64 56 66 62 70 68"_s,
        u"DRAW blue_up blue w=1.5 z=2 arrow : M70 76 C74 64 78 48 84 36"_s,
        u"DRAW pulmonary blue w=4 : M88 31 C90 24 94 20 99 18 C110 16 122 17 134 21"_s,
        u"DRAW pulmonary_right blue w=4 z=-6 : M99 18 C88 16 66 16 38 20"_s,
        u"TEXT 30 8 vena cava"_s,
        u"TEXT 140 28 lungs"_s,
        u"SAY Blood rich in oxygen comes back on the left and leaves through the aorta."_s,
        u"DRAW pulmonary_veins red w=4 : M138 36 C130 38 124 40 117 42 M138 48 C130 47 124 47 118 48"_s,
        u"DRAW red_in red w=1.5 z=2 arrow : M126 44 C120 44 112 44 104 45"_s,
        u"DRAW red_down red w=1.5 arrow : M102 48 C102 56 103 62 104 70"_s,
        u"DRAW red_up red w=1.5 z=-2 arrow : M100 80 C94 66 86 50 79 35"_s,
        u"DRAW aorta red w=5 z=-3 : M76 31 C72 18 76 8 90 6 C104 4 114 12 114 30"_s,
        u"TEXT 118 8 aorta"_s,
    });
    return script;
}

const QString &square()
{
    // The corner mark runs through (50, 28), (58, 28) and (58, 20), which together with the
    // rectangle's corner at (50, 20) encloses an 8 by 8 square. Moving the rectangle means moving
    // the mark too.
    static const QString script = lines({
        u"SAY A square has four equal sides."_s,
        u"DRAW square blue w=2 : rect 50 20 60 60"_s,
        u"SAY Each corner is a right angle."_s,
        u"DRAW corner ink w=1.5 : M50 28 L58 28 L58 20"_s,
        u"TEXT 62 90 four equal sides"_s,
    });
    return script;
}

const QString &circle()
{
    // The radius line goes from the centre (80, 50) to x = 115, exactly the 35 units of the
    // circle's radius, so these numbers must change together.
    static const QString script = lines({
        u"SAY A circle is every point at the same distance from its centre."_s,
        u"DRAW circle blue w=2 : circle 80 50 35"_s,
        u"DRAW centre ink w=2 fill : circle 80 50 1"_s,
        u"SAY That distance is the radius."_s,
        u"DRAW radius red w=1.5 arrow : line 80 50 115 50"_s,
        u"TEXT 88 45 radius"_s,
    });
    return script;
}

const QString &atom()
{
    // The electrons sit on computed orbits: e1 at (125, 50) is the first point of orbit(0), and e2
    // at (57.5, 11) is orbit(60) half a turn on, where x = 80 - 22.5 and y = 50 - 38.97. Changing
    // the radii or tilts in orbit would leave them beside their paths.
    static const QString script = lines({
        u"SAY An atom has a tiny nucleus with electrons around it."_s,
        u"DRAW nucleus red w=3 fill : circle 80 50 5"_s,
        u"DRAW orbit1 blue w=1.5 : "_s + orbit(0),
        u"DRAW orbit2 blue w=1.5 : "_s + orbit(60),
        u"DRAW orbit3 blue w=1.5 : "_s + orbit(120),
        u"SAY The electrons race along their paths."_s,
        u"DRAW e1 amber w=2 fill : circle 125 50 2"_s,
        u"DRAW e2 amber w=2 fill : circle 57.5 11 2"_s,
        u"TEXT 66 64 nucleus"_s,
    });
    return script;
}

const QString &cell()
{
    // The membrane spans x 25…135 and y 15…85, and the inner parts are placed within it. The
    // mitochondria label at y = 94 stands below it.
    static const QString script = lines({
        u"SAY A cell is a tiny bag that holds everything it needs to live."_s,
        u"DRAW membrane green w=2.5 : ellipse 80 50 55 35"_s,
        u"DRAW nucleus violet w=2 fill : circle 85 48 12"_s,
        u"SAY Small parts inside make energy and build proteins."_s,
        u"DRAW mito1 amber w=1.5 : ellipse 50 40 8 4"_s,
        u"DRAW mito2 amber w=1.5 : ellipse 60 68 8 4"_s,
        u"DRAW er grey w=1.5 : M100 30 C110 34 104 40 114 44 C124 48 116 54 126 58"_s,
        u"TEXT 74 49 nucleus"_s,
        u"TEXT 26 94 mitochondria"_s,
    });
    return script;
}

const QList<Sample> &all()
{
    // Each entry's name repeats the name of the function that supplies its script. The strings are
    // implicitly shared, so the list does not duplicate the text.
    static const QList<Sample> samples = {
        {u"heart"_s, heart()}, {u"square"_s, square()}, {u"circle"_s, circle()},
        {u"atom"_s, atom()},   {u"cell"_s, cell()},
    };
    return samples;
}

} // namespace kolu::SketchSamples
