// The device database on slow flash: every sync to storage made slow (1.5 s by default, as worn
// flash makes it), menu-style changes made on the GUI thread several times a second, and another
// program editing the file under its lock now and then. Prints the GUI thread's longest stall (the
// longest gap between ticks of a 5 ms timer on it) and whether every change reached the file.
// Aim: under 100 ms.
//
// bench_database_sync [--seconds S] [--sync-ms N] [--change-ms N] [--edit-ms N]
#include "BenchBoard.h"
#include "Database.h"
#include "Platform.h"
#include "StorageFault.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int option(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// Another program that shares the file as the display does: under its lock, a key of its own.
bool editAsAnotherProgram(int round)
{
    const int fd = ::open(QFile::encodeName(Platform::boardPath(QStringLiteral("/tmp/vyr-db.lock"))).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    QFile in(QStringLiteral("database.json"));
    QJsonObject root;
    if (in.open(QIODevice::ReadOnly))
        root = QJsonDocument::fromJson(in.readAll()).object();
    root.insert(QStringLiteral("other"), QJsonObject{{QStringLiteral("round"), QString::number(round)}});
    QSaveFile out(QStringLiteral("database.json"));
    const bool ok = out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) > 0
                    && out.commit();
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = option(args, QStringLiteral("--seconds"), 20);
    const int syncMs = option(args, QStringLiteral("--sync-ms"), 1500);
    const int changeMs = option(args, QStringLiteral("--change-ms"), 150);
    const int editMs = option(args, QStringLiteral("--edit-ms"), 2000);
    BenchBoard board;

    Database database;
    Platform::StorageFault::setSyncDelay(syncMs);

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    ticker.start(5);

    // Menu changes: units, damping and the time offset, as the keypad makes them.
    int changes = 0;
    QTimer menu;
    QObject::connect(&menu, &QTimer::timeout, [&] {
        const QString value = QString::number(changes);
        switch (changes % 3) {
        case 0:
            database.WriteSectionAndKey(QStringLiteral("units"), QStringLiteral("speed"), value);
            break;
        case 1:
            database.WriteSectionAndKey(QStringLiteral("damping"), QStringLiteral("Wind"), value);
            break;
        default:
            database.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("timeoffset"), value);
            break;
        }
        ++changes;
    });
    menu.start(changeMs);

    std::atomic<bool> running{true};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        int round = 0;
        while (running.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(editMs));
            if (running.load() && editAsAnotherProgram(++round))
                ++edits;
        }
    });

    QTimer::singleShot(seconds * 1000, &app, [&] {
        menu.stop();
        ticker.stop();
        app.quit();
    });
    app.exec();
    running = false;
    editor.join();

    const qint64 ranMs = clock.elapsed();
    Platform::StorageFault::clear();
    const bool allSaved = database.FlushPendingSaves();
    QFile file(QStringLiteral("database.json"));
    const QJsonObject root = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                                            : QJsonObject();
    const bool otherKept = root.contains(QStringLiteral("other")) || edits.load() == 0;

    std::printf("sync delay %d ms, %lld ms run: %d menu changes, %d outside edits\n", syncMs,
                static_cast<long long>(ranMs), changes, edits.load());
    std::printf("GUI thread longest stall: %lld ms (aim < 100 ms)\n", static_cast<long long>(longestStall));
    std::printf("every change on file at the end: %s; the other program's key kept: %s\n", allSaved ? "yes" : "NO",
                otherKept ? "yes" : "NO");
    return allSaved && otherKept ? 0 : 1;
}
