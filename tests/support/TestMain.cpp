#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test runs with a Qt application so that coroutines, timers and queued
// calls work; coroutine tests drive the loop with QCoro::waitFor.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
