/*
 * Checks how unit symbols after numbers become words, including plurals, powers and units per
 * unit. speakUnits handles running text, and unitWords builds the words for one unit from its
 * parts. Many cases guard the limits, where a letter that could be a unit must stay a letter.
 */
#include "Text/Units.h"

#include <QList>
#include <QString>

#include "TextCases.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

TEST(Units, ReadsUnitsAfterNumbers)
{
    // Only a number that is exactly 1 takes the singular; 21 and 1.1 do not. Both code points for
    // micro are accepted, and an unknown unit after the slash leaves the whole expression alone.
    const QList<TextCase> cases = {
        {u"It weighs 5 kg."_s, u"It weighs 5 kilograms."_s},
        {u"5km"_s, u"5 kilometers"_s},
        {u"1 kg"_s, u"1 kilogram"_s},
        {u"1.1 kg"_s, u"1.1 kilograms"_s},
        {u"21 kg"_s, u"21 kilograms"_s},
        {u"1 s"_s, u"1 second"_s},
        {u"1 kWh"_s, u"1 kilowatt hour"_s},
        {u"1 Hz"_s, u"1 hertz"_s},
        {u"1 eV"_s, u"1 electron volt"_s},
        {u"60 km/h"_s, u"60 kilometers per hour"_s},
        {u"1 m/s"_s, u"1 meter per second"_s},
        {u"9.8 m/s²"_s, u"9.8 meters per second squared"_s},
        {u"20 m²"_s, u"20 meters squared"_s},
        {u"2 cm³"_s, u"2 centimeters cubed"_s},
        {u"5 min"_s, u"5 minutes"_s},
        {u"5 ms"_s, u"5 milliseconds"_s},
        {u"3 μm"_s, u"3 micrometers"_s},
        {u"3 µm"_s, u"3 micrometers"_s},
        {u"10 Ω"_s, u"10 ohms"_s},
        {u"x² m"_s, u"x² meters"_s},
        {u"H₂ mol"_s, u"H₂ moles"_s},
        {u"5\tkg"_s, u"5 kilograms"_s},
        {u"grade 5 A"_s, u"grade 5 amps"_s},
        {u"4K video"_s, u"4 kelvin video"_s},
        {u"a 5 m/zz"_s, u"a 5 m/zz"_s},
        {u"5 m/x"_s, u"5 m/x"_s},
    };
    expectEach(cases, Units::speakUnits);
}

TEST(Units, LeavesOtherTextAlone)
{
    // A digit straight after the symbol, two blanks before it or a second slash each prevent a
    // match, as does a lone letter with no number in front.
    const QList<QString> inputs = {
        u"5 miles"_s, u"5 m2"_s, u"Plan A"_s, u"5  kg"_s, u"He ran 5 laps"_s, u"m/s"_s + u"x"_s,
        u"a/b"_s, u"km/hr/s"_s, u""_s,
    };
    for (const auto &input : inputs)
        expectEach({{input, input}}, Units::speakUnits);
}

TEST(Units, ReadsUnitPerUnitWithoutANumber)
{
    // Without a number a single symbol is too ambiguous, but a pair of known units joined by a
    // slash is clear enough, and it takes the plural.
    const QList<TextCase> cases = {
        {u"km/h"_s, u"kilometers per hour"_s},
        {u"in m/s²."_s, u"in meters per second squared."_s},
        {u"speed in km/hr"_s, u"speed in kilometers per hour"_s},
    };
    expectEach(cases, Units::speakUnits);
}

TEST(Units, SaysTheSingularOnlyAfterALoneOne)
{
    // The input already has words, so this shows the singular step alone. It looks left of the 1:
    // a digit, point, comma or letter there means that the number is not a lone one.
    const QList<TextCase> cases = {
        {u"1 kilograms"_s, u"1 kilogram"_s},
        {u"11 kilograms"_s, u"11 kilograms"_s},
        {u"0.1 kilograms"_s, u"0.1 kilograms"_s},
        {u"2,1 kilograms"_s, u"2,1 kilograms"_s},
        {u"1 kilogramsx"_s, u"1 kilogramsx"_s},
        {u"1 kilowatt hours"_s, u"1 kilowatt hour"_s},
        {u"1 hertz"_s, u"1 hertz"_s},
        {u"x1 seconds"_s, u"x1 seconds"_s},
    };
    expectEach(cases, Units::speakUnits);
}

TEST(Units, WordsForOneUnit)
{
    EXPECT_EQ(Units::units().size(), 38);
    EXPECT_EQ(Units::unitWords(u"m"_s, u"s"_s, u"²"_s), u"meters per second squared"_s);
    EXPECT_EQ(Units::unitWords(u"K"_s, u""_s, u""_s), u"kelvin"_s);
    // An unknown unit comes back bare, while an unknown second unit is dropped and the power then
    // goes to the first.
    EXPECT_EQ(Units::unitWords(u"zz"_s, u"s"_s, u"²"_s), u"zz"_s);
    EXPECT_EQ(Units::unitWords(u"m"_s, u"zz"_s, u"³"_s), u"meters cubed"_s);
}

TEST(Units, SurvivesHostileInput)
{
    QString digits(100000, u'7');
    digits += u" kg"_s;
    const QString out = Units::speakUnits(digits);
    EXPECT_TRUE(out.endsWith(u"7 kilograms"_s));
    // " kilograms" has 10 characters and the digits stay as they are.
    EXPECT_EQ(out.size(), 100000 + 10);

    QString slashes;
    while (slashes.size() < 100000)
        slashes += u"m/s/"_s;
    EXPECT_EQ(Units::speakUnits(slashes), slashes);

    // The combining accent belongs to the m, so "1 m" is no unit here.
    const QString odd = QString(QChar(0xDC00)) + u"5 kg 😀 1 m\u0301"_s;
    EXPECT_EQ(Units::speakUnits(odd), QString(QChar(0xDC00)) + u"5 kilograms 😀 1 m\u0301"_s);
}
