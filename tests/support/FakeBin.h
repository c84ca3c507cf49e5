#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A folder of fake programs put first on PATH for its lifetime (boot-environment tools and the like).
class FakeBin
{
public:
    FakeBin();
    ~FakeBin();
    FakeBin(const FakeBin &) = delete;
    FakeBin &operator=(const FakeBin &) = delete;

    // Writes an executable shell script named `name` with the given body (after "#!/bin/sh").
    void addScript(const QString &name, const QByteArray &body) const;
    // fw_printenv (printing nothing) and fw_setenv that succeed.
    void addBootEnvironmentTools() const;
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previousPath;
};
