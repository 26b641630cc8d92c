#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(app_kolu_uiPlugin)

// Window tests need a GUI application on a real (virtual) display.
int main(int argc, char **argv)
{
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::fflush(nullptr);
    std::_Exit(result);
}
