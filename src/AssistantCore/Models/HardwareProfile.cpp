/*
 * Gathers the memory size, processor name and machine type, and turns them into a profile.
 * current() does the reading from the system, while detect() works only on its arguments, so it
 * can be run with made-up values. A reading that fails becomes 0, "Unknown" or false rather than
 * an error.
 */
#include "Models/HardwareProfile.h"

#include <QFile>

#include <cmath>
#include <limits>
#include <optional>
#include <sys/utsname.h>
#include <unistd.h>

namespace kolu {
namespace {

const QString kUnknown = QStringLiteral("Unknown");

// An optional sign, then ASCII digits only, within 64 bits.
std::optional<qint64> parseDecimal(const QString &text)
{
    const qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() == start)
        return std::nullopt;
    // toLongLong() also accepts white space around the number, so the characters are checked here
    // first. It still decides the range: a number beyond 64 bits leaves ok false.
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

quint64 physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf() returns -1 on failure, which would turn into a huge number once cast to unsigned.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    quint64 bytes;
    if (__builtin_mul_overflow(quint64(pages), quint64(pageSize), &bytes))
        return std::numeric_limits<quint64>::max();
    return bytes;
}

bool machineIsArm()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return false;
    const QByteArray machine(name.machine);
    return machine.startsWith("aarch64") || machine.startsWith("arm");
}

} // namespace

QString HardwareProfile::memoryOverrideKey()
{
    return QStringLiteral("ASSISTANT_FAKE_RAM_GB");
}

HardwareProfile HardwareProfile::current()
{
    QFile cpuInfo(QStringLiteral("/proc/cpuinfo"));
    const QByteArray text = cpuInfo.open(QIODevice::ReadOnly) ? cpuInfo.readAll() : QByteArray();
    return detect(physicalMemoryBytes(), chipNameFromCpuInfo(text), machineIsArm(),
                  QProcessEnvironment::systemEnvironment());
}

HardwareProfile HardwareProfile::detect(quint64 physicalMemoryBytes, const QString &chipName, bool isArm64,
                                        const QProcessEnvironment &environment)
{
    HardwareProfile profile;
    profile.chipName = chipName;
    profile.isAppleSilicon = isArm64;
    // The system usually reports less than the installed memory: 15.6 GiB becomes 16, while 15.4
    // GiB becomes 15.
    profile.memoryGB = qint64(std::round(double(physicalMemoryBytes) / double(1ULL << 30)));
    // "32" or "+32" replaces the measured size; "0", "-8", "32GB" and an unset variable leave it
    // as it is.
    if (const auto fake = parseDecimal(environment.value(memoryOverrideKey())); fake && *fake >= 1)
        profile.memoryGB = *fake;
    return profile;
}

QString HardwareProfile::chipNameFromCpuInfo(const QByteArray &cpuInfo)
{
    for (const QByteArray &line : cpuInfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        const QString name = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        // The first "model name" line ends the search even when its value is blank.
        return name.isEmpty() ? kUnknown : name;
    }
    return kUnknown;
}

} // namespace kolu
