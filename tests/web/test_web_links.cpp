// Maintenance requests against links planted in the board folder: nothing behind a link is
// written, emptied or copied, and the usual failure replies come back. Also the mode of the
// installer's archive and the escaping of request text that a reply echoes.
#include "WebFixture.h"

#include "NamedCase.h"
#include "Statistics.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Swaps one working file or folder for a symbolic link or a pipe, sends a maintenance request and
// checks reply, log and files. The fixture fills a folder outside the working folder with bait,
// plant() makes the swap, and outsideFiles() is read before and after the request so that a
// changed, new or missing file shows. The link table uses the accepted reply below to decide which
// state of the installer's archive to expect. The echo cases need no links and stand on the plain
// web fixture.
const QString kNotFound = QStringLiteral("Failed to upgrade firmware, could not find firmware file.");
const QString kAccepted = QStringLiteral("Firmware file found. Display will reset to perform installation.");
const QString kLinkWarning = QStringLiteral("a link in the board folder is not followed");

class Links : public WebFixture
{
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        handler->delays = {1, 20, 20, 20};
        outside = sysroot.root() + QStringLiteral("/outside");
        QDir().mkpath(outside);
        // The names are those the requests would hit through a link: a file to overwrite, an
        // archive to copy and an event log to delete.
        writeOutside("target", "precious");
        writeOutside("a.zip", "archive from elsewhere");
        writeOutside("event_log_2024_01_01.log", "a log of another system");
        writeWorkFile("www/uploads/a.zip", "new archive");
        // A link target inside the board folder, for the case where the link does not lead out.
        writeWorkFile("kept", "kept inside");
        QDir().mkpath(workFile("www/logs/event_logs"));
    }

    void writeOutside(const QString &name, const QByteArray &content)
    {
        QFile file(outside + QLatin1Char('/') + name);
        // A failed assertion leaves only this helper; the test itself goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Replaces a board file or folder by a link.
    void plant(const QString &workName, const QString &target)
    {
        const QString path = workFile(workName);
        QFileInfo info(path);
        // isDir() follows links, so a link to a folder has to be told apart: removing recursively
        // through it would empty the folder it points to.
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        // The parent may not exist yet, as with uploads for uploads/VYR.zip.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // link() does not replace an existing name, hence the removal above. A relative target
        // counts from the link's own folder, so kept means the file beside runtime.
        ASSERT_TRUE(QFile::link(target, path)) << path.toStdString();
    }

    // Every file outside the board folder with its content.
    QMap<QString, QByteArray> outsideFiles() const
    {
        // Sorted by path, so two snapshots compare equal whatever order the folder is read in.
        QMap<QString, QByteArray> files;
        QDirIterator it(outside, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // The marker keeps a file that cannot be opened apart from an empty one.
            files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        }
        return files;
    }

    QString outside;
};

struct LinkCase : NamedCase<LinkCase>
{
    QString link;   // in the working folder
    QString target; // "@" stands for the folder outside the board folder
    QString query;
    QString reply;
    // Checked both ways: a case with false fails if the warning does appear.
    bool warned;
};

class LinkTable : public Links, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(LinkTable, NothingBehindALinkIsTouched)
{
    const LinkCase &c = GetParam();
    // Works on a copy because replace() changes the string in place and the parameter is const.
    // "@/target" becomes the outside path plus /target, while "kept" has no sign and stays
    // relative.
    plant(c.link, QString(c.target).replace(QLatin1Char('@'), outside));
    const QMap<QString, QByteArray> before = outsideFiles();
    // The outside snapshot cannot see a write through a link that stays inside the board folder.
    const QByteArray keptBefore = readWorkFile("kept");

    EXPECT_EQ(answer(c.query), c.reply);
    EXPECT_EQ(outsideFiles(), before);
    EXPECT_EQ(readWorkFile("kept"), keptBefore);
    // The link has to survive as a link, not be swapped for a regular file. The installer's
    // archive is the exception, since the new copy takes its place.
    EXPECT_TRUE(QFileInfo(workFile(c.link)).isSymLink() || c.link == QLatin1String("uploads/VYR.zip"));
    EXPECT_EQ(log.contains(kLinkWarning), c.warned) << log.messages().join('\n').toStdString();
    // isFile() follows links, so with uploads linked outside the other branch also notices an
    // archive copied there.
    if (c.reply == kAccepted)
        EXPECT_EQ(readWorkFile("uploads/VYR.zip"), "new archive");
    else
        EXPECT_FALSE(QFileInfo(workFile("uploads/VYR.zip")).isFile());
}

// The three runtime cases show that being a link is enough for refusal, wherever it points.
// Writing through the dangling one would create a file named new outside, which the snapshot would
// show. The resets reply with nothing either way, so only the log tells that a link was met.
INSTANTIATE_TEST_SUITE_P(
    Requests, LinkTable,
    ::testing::Values(
        LinkCase{"RuntimeOut", "runtime", "@/target", "resetdevice=runtime", "", true},
        LinkCase{"RuntimeToAnotherBoardFile", "runtime", "kept", "resetdevice=runtime", "", true},
        LinkCase{"RuntimeDangling", "runtime", "@/new", "resetdevice=runtime", "", true},
        LinkCase{"EventLogFolderOut", "www/logs/event_logs", "@", "resetdevice=log", "", true},
        LinkCase{"ArchiveOut", "www/uploads/a.zip", "@/a.zip", "firmware=a.zip", kNotFound, true},
        LinkCase{"ArchiveFolderOut", "www/uploads", "@", "firmware=a.zip", kNotFound, true},
        LinkCase{"UploadsFolderOut", "uploads", "@", "firmware=a.zip", "Failed to create uploads directory.", true},
        // The archive replaces a link in its own place; nothing is written through it.
        LinkCase{"InstallerArchiveOut", "uploads/VYR.zip", "@/target", "firmware=a.zip", kAccepted, false}),
    LinkCase::testName);

TEST_F(Links, FilesWithoutLinksAreWorkedAsBefore)
{
    writeWorkFile("runtime", "12345\n");
    EXPECT_EQ(answer("resetdevice=runtime"), "");
    EXPECT_TRUE(Statistics::FlushRunningTime());
    EXPECT_EQ(readWorkFile("runtime"), "0");
    // The board folder reached through a link of its own is still the board folder.
    const QString alias = sysroot.root() + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(sysroot.workDir(), alias));
    QDir::setCurrent(alias);
    EXPECT_EQ(answer("firmware=a.zip"), kAccepted);
    EXPECT_EQ(readWorkFile("uploads/VYR.zip"), "new archive");
    // Covers both requests above, the one through the alias included.
    EXPECT_FALSE(log.contains(kLinkWarning));
}

TEST_F(Links, ThePlantedPipeDoesNotHoldTheDisplay)
{
    QFile::remove(workFile("www/uploads/a.zip"));
    // Opening a pipe normally blocks until the other end is opened, and nobody does so here: a
    // plain open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(workFile("www/uploads/a.zip")).constData(), 0644), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(workFile("runtime")).constData(), 0644), 0);
    EXPECT_EQ(answer("firmware=a.zip"), kNotFound);
    EXPECT_EQ(answer("resetdevice=runtime"), "");
}

TEST_F(Links, TheInstallerArchiveHasTheUsualMode)
{
    // Fixes the mask so the result does not depend on who runs the test: 0666 without the bits of
    // 022 is 0644.
    const mode_t previous = umask(022);
    EXPECT_EQ(answer("firmware=a.zip"), kAccepted);
    // The mask belongs to the whole process and has to be restored for later tests; the check
    // above is an EXPECT so that this line is reached.
    umask(previous);
    struct stat info;
    ASSERT_EQ(stat(QFile::encodeName(workFile("uploads/VYR.zip")).constData(), &info), 0);
    // Drops the file type bits, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

struct EchoCase : NamedCase<EchoCase>
{
    QString query;
    QString reply;
};

class EchoTable : public WebFixture, public ::testing::WithParamInterface<EchoCase>
{
};

TEST_P(EchoTable, RequestTextIsEscaped)
{
    EXPECT_EQ(answer(GetParam().query), GetParam().reply);
}

// In the encoded case %26 is decoded before the split, so y ends at a and the lone b is not
// echoed. The JSON case keeps its angle brackets, because there only quotes and backslashes are
// escaped; an unknown key reads as empty text and 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, EchoTable,
    ::testing::Values(EchoCase {"UnrecognisedValue", "x=<script>alert(1)</script>",
                                "Error: Unrecognised VYR HTML Request<hr><br>x=&lt;script&gt;alert(1)&lt;/script&gt;"},
                      EchoCase {"UnrecognisedEncoded", "x=%3Cimg%20src=y%3E&y=a%26b",
                                "Error: Unrecognised VYR HTML Request<hr><br>x=&lt;img src=y&gt;<br>y=a"},
                      EchoCase {"Reload", "reload=<b>canbus</b>", "Reloading &lt;b&gt;canbus&lt;/b&gt;"},
                      // The JSON readout echoes its keys and ids as JSON strings.
                      EchoCase {"JsonKeyAndId", R"(fieldjson={"a\"<b>":{"id":"c\\d"}})",
                                R"({"a\"<b>":{"da":"","id":"c\\d","ra":0}})"}),
    EchoCase::testName);

} // namespace
