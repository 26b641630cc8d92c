#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(app_kolu_uiPlugin)

// View tests need a widget application (the tray menu is a QMenu) on a real
// (virtual) display, so QML renders as it does for a user.
int main(int argc, char **argv)
{
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::fflush(nullptr);
    // Skips Qt Multimedia's racy teardown at exit, as the other test mains do.
    std::_Exit(result);
}
