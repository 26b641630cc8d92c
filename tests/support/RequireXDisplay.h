#pragma once

// For tests that need real windows on X11: away from X11 such a test is
// skipped, except under CTest (KOLU_REQUIRE_DISPLAY set), where a missing
// display means the set-up is broken and is reported as a failure.

#include <QGuiApplication>

#include <gtest/gtest.h>

// Use in SetUp() or a test body; returns from it when there is no display.
#define KOLU_REQUIRE_X_DISPLAY()                                                                 \
    do {                                                                                         \
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {                           \
            ASSERT_FALSE(qEnvironmentVariableIsSet("KOLU_REQUIRE_DISPLAY")) << "not on X11";     \
            GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)"; \
        }                                                                                        \
    } while (false)
