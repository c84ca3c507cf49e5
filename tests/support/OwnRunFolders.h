#pragma once

// Made before the application: without a runtime folder Qt makes one in the system's temporary
// folder, and the libraries the screens load keep their state and caches (compiled shaders) below
// the home folder. These are folders of this run's own, gone with it; folders already chosen stay,
// and then nothing is made (a benchmark's child, ended by its parent, would leave it).

#include <QFile>
#include <QTemporaryDir>

#include <memory>

class OwnRunFolders
{
public:
    OwnRunFolders()
    {
        const bool runtime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
        const bool cache = qEnvironmentVariableIsEmpty("XDG_CACHE_HOME");
        if (!runtime && !cache)
            return;
        m_folder = std::make_unique<QTemporaryDir>();
        if (!m_folder->isValid())
            return;
        if (runtime)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder->path()));
        if (cache)
            qputenv("XDG_CACHE_HOME", QFile::encodeName(m_folder->filePath(QStringLiteral("cache"))));
    }
    OwnRunFolders(const OwnRunFolders &) = delete;
    OwnRunFolders &operator=(const OwnRunFolders &) = delete;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};
