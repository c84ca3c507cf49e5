// Menu redraw benchmark: the main window offscreen on an 800 x 480 screen, menus published through
// Backend in the menu engine's order and timed from the first emission to the settled frame (the
// deferred positioning run and a frame drawn). Targets against the 16.7 ms frame of 60 Hz: a list of
// 16 lines 16 ms; the channel selection page, published again whenever an entry closes, and an edit
// page of 12 rows 33 ms each; the 500 ms refill of an edit page's data lines 8 ms.

#include "OwnRunFolders.h"
#include "ScreenSetup.h"
#include "Startup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

// Builds menu models as maps and string lists, emits them through one Backend to the window made
// from Main.qml, and times how long each takes to reach a drawn frame. Each scenario is a lambda
// given to measure(), which runs it, has settle() finish the frame, and prints the statistics. The
// scenarios share the window and the Backend, so state left by one carries into the next: the data
// line refill at the end runs on the edit page published just before it.
Q_IMPORT_QML_PLUGIN(VYRPlugin)

namespace {

// `active` is an index into `options`, and the callers keep it below the option count.
QVariantMap dropdown(const QString &name, const QStringList &options, int active)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("active"), active},
            {QStringLiteral("type"), QStringLiteral("dropdown")}, {QStringLiteral("options"), options}};
}

// Here `active` is the value itself, not an index as in a dropdown, and may be negative.
QVariantMap numeric(const QString &name, int active)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("active"), active},
            {QStringLiteral("type"), QStringLiteral("numeric")},
            {QStringLiteral("tens"), 3},
            {QStringLiteral("decimal"), 1},
            {QStringLiteral("unit"), QStringLiteral("m")},
            {QStringLiteral("allownegative"), true},
            {QStringLiteral("time"), false}};
}

// Counts from 0, so numbers(101) gives "0" to "100" and each unprefixed entry equals its own
// index.
QStringList numbers(int count, const QString &prefix = QString())
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << prefix + QString::number(i);
    return list;
}

// The deferred positioning runs on the next turns of the loop; then one frame is drawn.
void settle(QQuickWindow *window)
{
    // Each call handles what is pending and returns without waiting; work that posts further work
    // needs another pass.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Renders synchronously and reads the picture back, so the measured time includes the
    // read-back; the image itself is dropped.
    window->grabWindow();
}

// Waits while still handling events, which a plain sleep would hold up.
void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Needs at least one round, as the median and maximum are read from the list of times. The target
// is only printed beside the result, not enforced.
void measure(const char *name, int rounds, double target, QQuickWindow *window, const std::function<void(int)> &publish)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        publish(i);
        settle(window);
        times.push_back(timer.nsecsElapsed() / 1e6);
        // Outside the timed span, so work left over from this round is not charged to the next.
        idle(5);
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    // With 40 rounds the median is times[20], the upper of the two middle values.
    std::printf("%s: %.2f ms per publish (median %.2f, max %.2f; target %.0f ms; %d rounds)\n", name, sum / rounds,
                times[times.size() / 2], times.back(), target, rounds);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QString screen = dir.filePath(QStringLiteral("screen.json"));
    {
        // The inner scope closes the file, so its content is on disk before the platform plugin is
        // given its path.
        QFile file(screen);
        file.open(QIODevice::WriteOnly);
        file.write(
            R"({"screens":[{"name":"display","x":0,"y":0,"width":800,"height":480,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    }
    // Has to precede QGuiApplication, whose constructor loads the platform plugin.
    ScreenSetup::useOffscreen("configfile=" + QFile::encodeName(screen));
    Startup::interpretScripts();
    const OwnRunFolders folders;
    QGuiApplication app(argc, argv);
    ScreenSetup::registerTypesAndFont();

    // Declared before the engine and the window, so it is destroyed after both and their bindings
    // never outlive it.
    Backend backend;
    QQmlEngine engine;
    ScreenSetup::setContext(engine, backend, QUrl::fromLocalFile(dir.path()).toString());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/VYR/Main.qml")));
    std::unique_ptr<QObject> root(component.create());
    // Null both when the component failed to load and when its root is not a window.
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "bench_menus: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Read after QGuiApplication has removed the Qt options it recognises from argv.
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 40;
    // Lets start-up work finish before the first timed round.
    idle(200);

    backend.setProperty("state", QVariant::fromValue(Backend::MENU));
    const QStringList list = {QStringLiteral("Pages"),
                              QStringLiteral("Cells"),
                              QStringLiteral("Lighting"),
                              QStringLiteral("Night Mode"),
                              QStringLiteral("Colour Rules"),
                              QStringLiteral("Units"),
                              QStringLiteral("Damping"),
                              QStringLiteral("CAN Source"),
                              QStringLiteral("Time Offset"),
                              QStringLiteral("Heading Offset"),
                              QStringLiteral("Context Switching"),
                              QStringLiteral("Remote Display"),
                              QStringLiteral("Screensaver"),
                              QStringLiteral("Event Logs"),
                              QStringLiteral("Device Information"),
                              QStringLiteral("Exit")};
    measure("list of 16 lines", rounds, 16, window, [&](int i) {
        backend.setProperty("menuIndex", i % 16);
        emit backend.menuModelEmitted(QStringLiteral("Settings"), list);
    });

    // Data Channel: 14 groups of a dozen channels and "All" with every channel.
    QList<QVariantMap> groups;
    // The active entry differs from group to group, wrapping at 12: groups 12 and 13 use entries 0
    // and 1.
    for (int g = 0; g < 14; ++g)
        groups << dropdown(QStringLiteral("Group %1").arg(g), numbers(12, QStringLiteral("Channel %1.").arg(g)),
                           g % 12);
    // Added after the 14 groups, so its row index is 14, the one opened below.
    groups << dropdown(QStringLiteral("All"), numbers(260, QStringLiteral("CH")), 130);
    backend.setProperty("state", QVariant::fromValue(Backend::MENU_SUBSELECT));
    measure("channel selection page, published as an entry closes", rounds, 33, window, [&](int) {
        // Starts with "All" open and the index at 140, which fits its 260 options but not the 15
        // rows. After the model is emitted, the index returns to row 14 and the dropdown closes.
        // The loop does not turn in between, so one settled frame covers the whole sequence.
        backend.setProperty("openDropdown", 14);
        backend.setProperty("menuIndex", 140);
        emit backend.menuEditModelEmitted(QStringLiteral("Data Channel"), groups);
        backend.setProperty("menuIndex", 14);
        backend.setProperty("openDropdown", -1);
    });
    backend.setProperty("openDropdown", -1);

    QList<QVariantMap> rows;
    for (int i = 0; i < 12; ++i) {
        // Rows 3 and 8 get 101 options; rows 1, 4, 7 and 10 are numeric; the other six are Off/On.
        if (i == 3 || i == 8)
            rows << dropdown(QStringLiteral("Level %1").arg(i), numbers(101), 50);
        else if (i % 3 == 1)
            rows << numeric(QStringLiteral("Offset %1").arg(i), -125);
        else
            rows << dropdown(QStringLiteral("Setting %1").arg(i), {QStringLiteral("Off"), QStringLiteral("On")}, i % 2);
    }
    QList<QVariantMap> data;
    for (int i = 0; i < 4; ++i)
        data << QVariantMap {{QStringLiteral("name"), QStringLiteral("Reading %1").arg(i)},
                             {QStringLiteral("data"), QString::number(i * 12.5)}};
    backend.setProperty("state", QVariant::fromValue(Backend::MENU_EDIT));
    // The index is set last, when the rows it points into have been published.
    measure("edit page of 12 rows and 4 data lines", rounds, 33, window, [&](int i) {
        emit backend.menuDataModelEmitted(data);
        emit backend.menuEditModelEmitted(QStringLiteral("Settings"), rows);
        backend.setProperty("menuIndex", i % 12);
    });
    measure("data line refill", rounds, 8, window, [&](int i) {
        // Only the first reading changes, yet the whole list of four is emitted again, without the
        // rows.
        data[0][QStringLiteral("data")] = QString::number(i);
        emit backend.menuDataModelEmitted(data);
    });
    return 0;
}
