// Menu rebuild benchmark: a network redraw rebuilds the open page on the GUI thread at any moment.
// Measures the populate and draw of "Data Channel" over the built-in titles (15 groups, two empty,
// "All" with 256 options), and the same page in remote display mode (filtered, titles stripped).
// Aim: under 5 ms per rebuild, a third of a 60 Hz frame.
#include "BenchBoard.h"
#include "Backend.h"
#include "DataStore.h"
#include "MenuActions.h"
#include "MenuHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Result
{
    double median;
    double worst;
};

Result msPerRebuild(MenuHandler &engine, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        engine.redrawNow();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    BenchBoard board;
    DataStore store;
    Backend backend;
    backend.setProperty("MOB", false);
    backend.setProperty("cellIndex", 0);
    MenuHandler engine(&backend, &store);
    constexpr int kRounds = 400;

    // Menu on the selected cell, Menu on "Data Channel".
    engine.enterCellEditMenu();
    engine.enterSubMenu();
    msPerRebuild(engine, 20);
    const Result cell = msPerRebuild(engine, kRounds);
    std::printf("Data Channel rebuild (%lld rows): %.3f ms median, %.3f ms worst of %d\n",
                static_cast<long long>(GroupChannels.size()), cell.median, cell.worst, kRounds);

    // A remote display's channel page: the same rows, filtered and stripped.
    RemoteDisplay = true;
    RemoteDisplayChannel = 77;
    RemoteDisplayAddress = 12;
    auto remote = QSharedPointer<MenuPage>::create();
    remote->title = QStringLiteral("Select Channel");
    remote->pageType = MenuPageType::SubSelect;
    remote->pageItems = &GroupChannels;
    remote->dataItems = &ChannelEntries;
    remote->populate = populatesChannelGroups;
    remote->indexSource = &activeIndex;
    engine.openSubPage(remote, false);
    msPerRebuild(engine, 20);
    const Result filtered = msPerRebuild(engine, kRounds);
    std::printf("Remote display channel rebuild: %.3f ms median, %.3f ms worst of %d\n", filtered.median,
                filtered.worst, kRounds);
    std::printf("target: under 5 ms per rebuild\n");
    return 0;
}
