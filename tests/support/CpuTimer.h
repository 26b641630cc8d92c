#pragma once

// The CPU time the test process has used since the timer was made, in
// milliseconds. Tests that bound how much work an input may cause measure
// this rather than wall time: a loaded machine stretches wall time many times
// over, but not the work done.

#include <QtGlobal>

#include <ctime>

namespace kolu::testing {

class CpuTimer {
public:
    CpuTimer() : m_start(now()) {}
    [[nodiscard]] qint64 elapsed() const { return now() - m_start; }

private:
    static qint64 now()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    }

    qint64 m_start;
};

} // namespace kolu::testing
