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
    // screens load keep their state and caches (compiled shaders) below the home folder: folders of
    // this run's own, gone with it.
    QTemporaryDir own;
    if (own.isValid()) {
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own.path()));
        if (qEnvironmentVariableIsEmpty("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", QFile::encodeName(own.filePath(QStringLiteral("cache"))));
    }
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
