// startup_probe <splash-url> <main-url> [Qt options]: the display's start-up without its services.
// It ends itself with exit code 0 shortly after the event loop starts, so a test sees either that or
// the code start-up chose.
#include "Startup.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const QUrl splash = QUrl(QString::fromLocal8Bit(argv[1]));
    const QUrl mainDoc = QUrl(QString::fromLocal8Bit(argv[2]));
    // Drop the two URLs; the rest are Qt's own options.
    for (int i = 3; i <= argc; ++i)
        argv[i - 2] = argv[i];
    argc -= 2;
    return Startup::run(argc, argv, splash, mainDoc, [](Startup::Context &) {
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        return std::function<void()>();
    });
}
