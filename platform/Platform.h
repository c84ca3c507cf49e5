#pragma once

#include <QString>
#include <QStringList>

// The board's platform as this program sees it. On the board every absolute path is used as
// written; with VYR_SYSROOT set (development machines, tests) every absolute board path is looked
// up below that folder and the host's clock is never touched.
namespace Platform {

// The folder that roots absolute board paths; empty on the board.
QString sysroot();
bool hasSysroot();

// "/opt/VYR/x" -> "<sysroot>/opt/VYR/x" under a sysroot; relative paths are returned unchanged.
QString boardPath(const QString &absolutePath);

// Devices a development machine cannot stand in for, named one absolute board path a line in
// "<sysroot>/etc/vyr-not-simulated". Their absence is expected there: start-up says so once and the
// services that would warn of it every poll stay quiet. Always empty on the board.
QStringList notSimulatedDevices();
bool notSimulated(const QString &absolutePath);

// A file URL naming a board path ("file:////opt/VYR/images/splash") mapped the same way.
QString boardUrl(const QString &url);

// Sets the system clock to milliseconds since 1970 (seconds truncated toward zero).
// Under a sysroot the value is recorded in "<sysroot>/tmp/vyr-system-clock" instead.
// Returns false when the clock could not be set.
bool setSystemClock(qint64 epochMs);

// Flushes written files to storage; under a sysroot only the sysroot's file system.
void syncStorage();
// Flushes the data of one written file to storage: what a log record needs, without waiting for
// every other file of every file system as syncStorage does. False when the flush failed (a late
// write error the writes could not see).
bool syncFile(int fileDescriptor);

// Makes the entries of a folder durable (a file renamed into it): with the file's own data
// flushed, what an atomic save needs, without flushing every file system. False (errno set) when
// the flush failed: a rename in it may not survive a power cut.
bool syncFolder(const QString &folder);
// The same for a folder open for reading.
bool syncFolder(int folderDescriptor);

// How many times syncStorage, syncFile or syncFolder has run in this process (start-up and
// benchmarks count them).
quint64 syncCount();

// CAN bus selection: VYR_CAN_PLUGIN (default "socketcan") and VYR_CAN_INTERFACE (default "can0").
QString canPlugin();
QString canInterface();

// TCP port of the HTTP control server: VYR_HTTP_PORT (default 8080, as on the board).
int httpPort();

// How long a selected cell stays selected, and an open menu open, without a key:
// VYR_CELL_SELECT_MS (default 5000, as on the board) and VYR_MENU_TIMEOUT_MS (default 60000). A
// test that takes pictures on a busy machine holds them longer.
int cellSelectMs();
int menuTimeoutMs();

// The run-time counter's minute, VYR_RUNTIME_MINUTE_MS (default 60000), and the graph store's
// longest sample interval, which also paces its saves, VYR_GRAPH_SAVE_MS (default 756000): tests
// of the saves on the built display shorten them.
int runTimeMinuteMs();
int graphSaveMs();

} // namespace Platform
