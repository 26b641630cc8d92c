/*
 * Checks how a hardware profile turns raw bytes, an optional environment override and CPU info
 * text into a chip name and a whole number of gigabytes. Byte count and environment are passed in,
 * so detection and parsing run on fixed input, and just the last test reads the real machine.
 */
#include "Models/HardwareProfile.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(HardwareProfile, RoundsMemoryAndHonoursAUsableOverride)
{
    constexpr quint64 GiB = 1ULL << 30;
    struct Case {
        quint64 bytes;
        std::optional<QString> fake;
        qint64 expected;
    };
    // The result is the nearest whole GiB: 15.4 gives 15, and the largest quint64, a hair under
    // 2^34 GiB, gives 2^34. An override counts when it is a positive ASCII number that fits
    // qint64; zero, a lone sign, spaces, a unit or 2^63 fall back to the byte count.
    const QList<Case> cases{
        {16 * GiB, {}, 16},
        {16'642'998'272ULL, {}, 16}, // 15.5 GiB rounds up
        {15 * GiB + GiB * 4 / 10, {}, 15},
        {0, {}, 0},
        {std::numeric_limits<quint64>::max(), {}, qint64(1) << 34},
        {16 * GiB, u"8"_s, 8},
        {16 * GiB, u"+8"_s, 8},
        {16 * GiB, u"1"_s, 1},
        {16 * GiB, u"9223372036854775807"_s, std::numeric_limits<qint64>::max()},
        {16 * GiB, u"0"_s, 16},
        {16 * GiB, u"-4"_s, 16},
        {16 * GiB, u"8GB"_s, 16},
        {16 * GiB, u" 8"_s, 16},
        {16 * GiB, u"8 "_s, 16},
        {16 * GiB, u""_s, 16},
        {16 * GiB, u"+"_s, 16},
        {16 * GiB, u"\uff18"_s, 16}, // a digit, but not an ASCII one
        {16 * GiB, u"9223372036854775808"_s, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fake ? "override \"" + c.fake->toStdString() + '"' : "bytes " + std::to_string(c.bytes));
        QProcessEnvironment env;
        if (c.fake)
            env.insert(HardwareProfile::memoryOverrideKey(), *c.fake);
        const HardwareProfile profile = HardwareProfile::detect(c.bytes, u"Chip"_s, true, env);
        EXPECT_EQ(profile, (HardwareProfile{u"Chip"_s, c.expected, true}));
    }
    EXPECT_EQ(HardwareProfile::memoryOverrideKey(), u"ASSISTANT_FAKE_RAM_GB"_s);
}

TEST(HardwareProfile, ReadsTheChipNameFromCpuInfo)
{
    // The second model name shows that the first match wins. The tab before the colon and the
    // space after it are not part of the result.
    const QByteArray x86 = "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\n"
                           "processor\t: 1\nmodel name\t: ignored\n";
    EXPECT_EQ(HardwareProfile::chipNameFromCpuInfo(x86), u"AMD Ryzen 7 5800X 8-Core Processor"_s);
    EXPECT_EQ(HardwareProfile::chipNameFromCpuInfo("processor\t: 0\nCPU part\t: 0xd0c\n"), u"Unknown"_s);
    EXPECT_EQ(HardwareProfile::chipNameFromCpuInfo("model name\t:   \n"), u"Unknown"_s);
    EXPECT_EQ(HardwareProfile::chipNameFromCpuInfo({}), u"Unknown"_s);
}

TEST(HardwareProfile, CurrentReadsThisMachine)
{
    const HardwareProfile profile = HardwareProfile::current();
    EXPECT_FALSE(profile.chipName.isEmpty());
    EXPECT_GE(profile.memoryGB, 1);
}
