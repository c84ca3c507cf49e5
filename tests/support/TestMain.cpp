// GoogleTest entry point with a Qt application object, so QObject, timers and signals work.
#include <gtest/gtest.h>

#include "OwnRunFolders.h"

#ifdef VYR_TEST_GUI
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests find fixtures and the canboat peer below the source tree.
    if (qEnvironmentVariableIsEmpty("VYR_TEST_SOURCE_DIR"))
        qputenv("VYR_TEST_SOURCE_DIR", VYR_SOURCE_ROOT);
    const OwnRunFolders folders;
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
