#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A private board file system for one test: sets VYR_SYSROOT for its lifetime (restoring the
// previous value after) and creates the board's folders.
class TempSysroot
{
public:
    TempSysroot();
    ~TempSysroot();
    TempSysroot(const TempSysroot &) = delete;
    TempSysroot &operator=(const TempSysroot &) = delete;

    QString root() const { return m_dir.path(); }
    // Absolute board path ("/opt/VYR/serial") -> file in this sysroot.
    QString path(const QString &boardPath) const;
    // The working directory of the display, "<root>/opt/VYR".
    QString workDir() const { return path(QStringLiteral("/opt/VYR")); }

    void writeFile(const QString &boardPath, const QByteArray &content) const;
    // Puts a file holding `content` in the place of the folder `boardPath` in one step: a display
    // writing into the folder meanwhile can neither keep it a folder nor find the name empty.
    // False when the swap could not be made.
    bool replaceFolderWithFile(const QString &boardPath, const QByteArray &content) const;
    // /sbin/sysctl and /sbin/ip that succeed, for services that size the CAN buffers at start.
    void addCanBufferCommands() const;
    // Supply voltage, humidity and both temperatures of a healthy board: no sensor warning.
    void addHealthySensors() const;
    QByteArray readFile(const QString &boardPath) const;
    bool exists(const QString &boardPath) const;

    // The runtime folder for the programs run on this board (made 0700: Qt refuses one that others
    // may read, and then makes its own in the system's /tmp, where it stays).
    QString runtimeFolder() const { return runtimeFolderAt(path(QStringLiteral("/run/user"))); }
    static QString runtimeFolderAt(const QString &folder);

    // Leaves the folder in place after the test, saying once why and where: the evidence of a
    // failed case or a crashed display. A case that fails keeps its folder anyway.
    void keep(const QString &why);
    // The sysroot made last that is still there, or null.
    static TempSysroot *current();

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
    bool m_kept = false;
    TempSysroot *m_before = nullptr;
};
