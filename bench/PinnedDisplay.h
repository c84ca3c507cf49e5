#pragma once

// The display as the benchmarks that watch one display start it: this thread on the first of two
// chosen cores and the display on the second (neither pinned when two cannot be had), its output let
// go, on the hosted bus with its HTTP server on the port given, in UTC.

#include "CorePinning.h"
#include "LiveDisplay.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <vector>

namespace PinnedDisplay {

struct Start
{
    std::vector<int> cores; // empty: nothing pinned
    QProcessEnvironment env; // to start the display with; a benchmark may add to it
};

// Pins this thread and `display` (not yet started) and gives the environment to start it with.
inline Start prepare(LiveDisplay &display, const QString &coreList, const QString &interfaceName, int httpPort)
{
    Start start;
    start.cores = CorePinning::chooseCores(coreList, 2);
    if (!start.cores.empty()) {
        CorePinning::pinThisThread(start.cores[0]);
        CorePinning::pinChild(display.process, start.cores[1]);
    }
    display.process.setProcessChannelMode(QProcess::MergedChannels);
    display.process.setStandardOutputFile(QProcess::nullDevice());
    start.env = LiveDisplay::busEnvironment(interfaceName, httpPort);
    start.env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    return start;
}

} // namespace PinnedDisplay
