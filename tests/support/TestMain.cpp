#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Every test runs with a Qt application so that coroutines, timers and queued
// calls work; coroutine tests drive the loop with QCoro::waitFor.
int main(int argc, char **argv)
{
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // The verdict is known: skip the exit handlers. Qt Multimedia's PulseAudio
    // connection (Qt 6.4) can abort in its own exit-time teardown when the
    // server still sends a notice, which would fail a run whose tests passed.
    std::fflush(nullptr);
    std::_Exit(result);
}
