#pragma once

// What keeps a stored file from being opened, for the tables of the settings and the database: the
// storage fault seam with the system's error, or a real write lease another program holds
// (EWOULDBLOCK, which is EAGAIN).
#include "NamedCase.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <cerrno>

// Another program holding a write lease on the file until it is let go.
class LeaseHolder
{
public:
    explicit LeaseHolder(const QString &path)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VYR_LEASE_HOLDER), {path});
        m_leased = m_process.waitForReadyRead(30000) && m_process.readAll().startsWith("leased");
    }
    ~LeaseHolder() { release(); }
    LeaseHolder(const LeaseHolder &) = delete;
    LeaseHolder &operator=(const LeaseHolder &) = delete;
    bool leased() const { return m_leased; }
    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
    bool m_leased = false;
};

struct ReadFault : NamedCase<ReadFault>
{
    int error;
    bool lease;
};

inline auto everyReadFault()
{
    return ::testing::Values(ReadFault{"PermissionDenied", EACCES, false}, ReadFault{"TooManyOpenFiles", EMFILE, false},
                             ReadFault{"InputOutputError", EIO, false},
                             ReadFault{"WriteLeaseOfAnotherProgram", EWOULDBLOCK, true});
}
