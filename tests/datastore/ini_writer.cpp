// Another program editing the settings file as Qt's settings object does: sets `key` to 1..count,
// each write merged into the file under its lock; with "distinct" it sets "<key>1" to "<key><count>"
// instead, so a write lost to another writer is missing for good. Exit code 0 when every write
// succeeded.
//
// With VYR_INI_WRITER_STALL naming a folder, the settings object stops once it has read the file on
// construction, before it looks at the file's size and time: it makes "stalled" in that folder and
// goes on when "go" appears there. That is where a busy machine may keep it while another program
// replaces the file.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <string>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::string g_stallPath;
QString g_stallFolder;
}

// The settings object asks for the file's size and time through this call: ours stands in for the
// C library's here, and passes each call on to the kernel.
extern "C" int statx(int dirfd, const char *__restrict path, int flags, unsigned int mask,
                     struct statx *__restrict buffer) noexcept
{
    if (!g_stallPath.empty() && path && g_stallPath == path) {
        g_stallPath.clear();
        QFile stalled(QDir(g_stallFolder).filePath(QStringLiteral("stalled")));
        stalled.open(QIODevice::WriteOnly);
        stalled.close();
        for (int waited = 0; waited < 60000 && !QFileInfo::exists(QDir(g_stallFolder).filePath(QStringLiteral("go")));
             ++waited)
            QThread::msleep(1);
    }
    return int(::syscall(SYS_statx, dirfd, path, flags, mask, buffer));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5)
        return 2;
    const int count = args.at(3).toInt();
    const bool distinct = args.size() == 5 && args.at(4) == QLatin1String("distinct");
    g_stallFolder = qEnvironmentVariable("VYR_INI_WRITER_STALL");
    if (!g_stallFolder.isEmpty())
        g_stallPath = QFile::encodeName(QFileInfo(args.at(1)).absoluteFilePath()).toStdString();
    QSettings settings(args.at(1), QSettings::IniFormat);
    for (int i = 1; i <= count; ++i) {
        settings.setValue(distinct ? args.at(2) + QString::number(i) : args.at(2), i);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return 1;
    }
    return 0;
}
