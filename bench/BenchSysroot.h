#pragma once

// A benchmark's own board root, made in the working directory (the build folder) and removed with
// what the displays run on it left behind.

#include "SerialLocks.h"

#include <QDir>
#include <QTemporaryDir>

class BenchSysroot : public QTemporaryDir
{
public:
    BenchSysroot() : QTemporaryDir(QDir::currentPath() + QStringLiteral("/bench-sysroot-XXXXXX")) {}
    // A display killed on the way leaves its serial line's lock in the system's lock folder, and no
    // later display opens a line of this root to take it over.
    ~BenchSysroot() { SerialLocks::removeStale(path()); }
    BenchSysroot(const BenchSysroot &) = delete;
    BenchSysroot &operator=(const BenchSysroot &) = delete;
};
