#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kolu {

// The facts about this computer that the choice of engines depends on.
struct HardwareProfile {
    QString chipName;      // the processor's name as the system reports it; "Unknown" when unreadable
    qint64 memoryGB = 0;   // physical memory in whole GiB, or the override
    bool isAppleSilicon = false; // on Linux: the machine is 64-bit Arm (aarch64) or another Arm

    // The environment variable that replaces the measured memory size.
    [[nodiscard]] static QString memoryOverrideKey(); // "ASSISTANT_FAKE_RAM_GB"

    // Reads memory (sysconf), the chip name (/proc/cpuinfo) and the machine
    // type (uname) and passes them to detect() with the process environment.
    [[nodiscard]] static HardwareProfile current();

    // Memory is bytes / 2^30 rounded half away from zero, unless the
    // environment holds a decimal integer of at least 1 under memoryOverrideKey().
    [[nodiscard]] static HardwareProfile detect(quint64 physicalMemoryBytes, const QString &chipName, bool isArm64,
                                                const QProcessEnvironment &environment);

    // The first "model name" of /proc/cpuinfo text; "Unknown" when there is none.
    [[nodiscard]] static QString chipNameFromCpuInfo(const QByteArray &cpuInfo);

    bool operator==(const HardwareProfile &) const = default;
};

} // namespace kolu
