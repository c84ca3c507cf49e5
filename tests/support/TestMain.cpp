// GoogleTest entry point with a Qt application object, so QObject, timers and signals work.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
    // Without a runtime folder Qt makes one in the system's temporary folder, and the libraries the
    // screens load keep their state below the home folder: a folder of this run's own, gone with it.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
