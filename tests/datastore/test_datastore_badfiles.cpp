// Every file the display keeps, damaged every way, at start and replaced while running: the
// display comes up on sane values, the file is kept aside when it holds anything, and a warning
// names it.
#include "DataStoreFixture.h"

#include "ChildProcess.h"
#include "DataFiles.h"
#include "Database.h"
#include "StoredFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Damage { Truncated, Empty, Garbage, WrongShape, Huge, Directory, ReadOnlyFolder };
enum class Moment { AtStart, WhileRunning };

struct BadFileCase
{
    const char *file;
    Damage damage;
    Moment moment;
};

const char *damageName(Damage d)
{
    switch (d) {
    case Damage::Truncated: return "Truncated";
    case Damage::Empty: return "Empty";
    case Damage::Garbage: return "Garbage";
    case Damage::WrongShape: return "WrongShape";
    case Damage::Huge: return "50MB";
    case Damage::Directory: return "Directory";
    case Damage::ReadOnlyFolder: return "ReadOnlyFolder";
    }
    return "";
}

std::string caseName(const BadFileCase &c)
{
    std::string file = c.file;
    for (char &ch : file)
        if (ch == '.' || ch == '_')
            ch = ' ';
    std::string name;
    bool upper = true;
    for (const char ch : file) {
        if (ch == ' ') {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(ch)) : ch;
        upper = false;
    }
    return name + "_" + damageName(c.damage) + (c.moment == Moment::AtStart ? "_AtStart" : "_WhileRunning");
}

void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << caseName(c);
}

std::vector<BadFileCase> badFileCases()
{
    std::vector<BadFileCase> cases;
    for (const char *file : {"config.json", "headings.json", "database.json", "user_channel_formats.json",
                             "user_channel_override.json"}) {
        for (const Damage damage : {Damage::Truncated, Damage::Empty, Damage::Garbage, Damage::WrongShape,
                                    Damage::Huge, Damage::Directory}) {
            cases.push_back({file, damage, Moment::AtStart});
            // The override file is read once at start and never written: nothing happens while running.
            if (QString::fromLatin1(file) != DataFiles::cUserChannelOverrideFormats)
                cases.push_back({file, damage, Moment::WhileRunning});
        }
    }
    cases.push_back({"config.json", Damage::ReadOnlyFolder, Moment::AtStart});
    return cases;
}

class BadFiles : public DataStoreTest, public ::testing::WithParamInterface<BadFileCase>
{
protected:
    // Every file present and good, as on a display that has run for a while.
    void writeGoodFiles()
    {
        {
            auto store = makeStore();
            store->SetChannelTitle(317, QStringLiteral("Backstay"));
            store->SaveChannels(DataFiles::cChannels);
            store->SetUserChannelPrecisionPlaces(317, 2);
            store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
            Database db;
            db.WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("address"), QStringLiteral("66"));
            processEvents(20);
        }
        writeWorkFile(DataFiles::cUserChannelOverrideFormats, R"({"318": {"precision": 1}})");
    }

    // The damaged content (empty for the folder cases).
    QByteArray damage(const QString &file, Damage kind)
    {
        const QString path = workFile(file);
        const QByteArray good = readWorkFile(file);
        QByteArray bad;
        switch (kind) {
        case Damage::Truncated: bad = good.left(good.size() / 2); break;
        case Damage::Empty: break;
        case Damage::Garbage: bad = QByteArray("\x01\xffgarbage{{[").repeated(40); break;
        case Damage::WrongShape: bad = "[1, 2, 3]"; break;
        case Damage::Huge: {
            QFile::remove(path);
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("{\"x\": \"");
            EXPECT_TRUE(f.resize(50 * 1024 * 1024));
            return QByteArray();
        }
        case Damage::Directory:
            QFile::remove(path);
            EXPECT_TRUE(QDir().mkpath(path));
            return QByteArray();
        case Damage::ReadOnlyFolder: {
            const QString folder = QFileInfo(path).absolutePath();
            EXPECT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            return QByteArray();
        }
        }
        writeWorkFile(file, bad);
        return bad;
    }
};

TEST_P(BadFiles, DisplayComesUpSaneKeepsTheFileAndSaysSo)
{
    const BadFileCase c = GetParam();
    const QString file = QString::fromLatin1(c.file);
    if (c.damage == Damage::ReadOnlyFolder && ::geteuid() == 0) {
        runAsNobody();
        return;
    }
    writeGoodFiles();

    std::unique_ptr<InspectableStore> store;
    std::unique_ptr<Database> db;
    QByteArray bad;
    StoredFile::Stamp damaged;
    if (c.moment == Moment::AtStart) {
        bad = damage(file, c.damage);
        damaged = StoredFile::Stamp::of(workFile(file));
        log.clear();
        store = makeStore();
        db = std::make_unique<Database>();
    } else {
        store = makeStore();
        db = std::make_unique<Database>();
        bad = damage(file, c.damage);
        damaged = StoredFile::Stamp::of(workFile(file));
        log.clear();
        // What makes the display look at the file again while it runs.
        if (file == DataFiles::cConfig)
            runInEventLoop([&] { store->OnFileChanged(DataFiles::cConfig); });
        else if (file == DataFiles::cChannels)
            store->SetBearingMode(false);
        else if (file == QLatin1String("database.json")) {
            db->reload();
            // The saving thread reads it; here at once.
            db->FlushPendingSaves();
        }
        else if (file == DataFiles::cUserChannelFormats)
            store->SaveUserChannelFormats(DataFiles::cUserChannelFormats);
        // The store's files are read and saved by its saving threads; here at once.
        if (file != QLatin1String("database.json"))
            store->FlushPendingSaves();
    }

    // Sane values: pages to show, the vocabulary, a working device database.
    EXPECT_GE(store->GetNumberPages(), 1);
    EXPECT_FALSE(store->GetCellDefinitions(store->GetActivePage(false)).isEmpty());
    EXPECT_EQ(store->GetChannelTitle(65, false), QStringLiteral("Boat Speed kt"));
    EXPECT_EQ(store->GetUserChannelPrecisionPlaces(999), -1);
    // A folder at database.json is moved aside as at the other files: the database is saved.
    const bool dbWritable = c.damage != Damage::ReadOnlyFolder;
    EXPECT_TRUE(db->WriteSectionAndKey(QStringLiteral("me"), QStringLiteral("instance"), QStringLiteral("1")));
    EXPECT_EQ(db->ReadSectionAndKey(QStringLiteral("me"), QStringLiteral("instance")), QStringLiteral("1"));
    // A change the file cannot take is named when the end comes.
    EXPECT_EQ(db->FlushPendingSaves(), dbWritable);

    if (c.damage == Damage::ReadOnlyFolder) {
        // Nothing can be saved: each file that could not be is named.
        store->SetShowAlarm(!store->GetShowAlarm());
        EXPECT_FALSE(store->FlushPendingSaves());
        EXPECT_TRUE(log.contains(QStringLiteral("Could not save config.json")));
        EXPECT_TRUE(log.contains(QStringLiteral("Could not save showalarm of config.json")));
        QFile::setPermissions(sysroot.workDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return;
    }
    const bool emptyIgnoredWhileRunning =
        file == DataFiles::cConfig && c.damage == Damage::Empty && c.moment == Moment::WhileRunning;
    if (emptyIgnoredWhileRunning) {
        // A config.json truncated to nothing is not read at all while running (an editor's
        // intermediate state); the display keeps its document.
        EXPECT_FALSE(QFile::exists(workFile(file + QStringLiteral(".invalid"))));
        return;
    }
    // Kept aside when it holds anything.
    const QString kept = workFile(file + QStringLiteral(".invalid"));
    if (c.damage == Damage::Huge) {
        EXPECT_EQ(QFileInfo(kept).size(), 50 * 1024 * 1024);
    } else if (c.damage == Damage::Empty || c.damage == Damage::Directory) {
        EXPECT_FALSE(QFileInfo(kept).isFile());
    } else {
        EXPECT_EQ(readWorkFile(file + QStringLiteral(".invalid")), bad);
    }
    if (QFileInfo(kept).isFile())
        EXPECT_EQ(StoredFile::Stamp::of(kept).inode, damaged.inode) << "kept aside by a rename, not a copy";
    EXPECT_TRUE(log.contains(file)) << "no warning names " << c.file << ": " << log.messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, BadFiles, ::testing::ValuesIn(badFileCases()),
                         [](const ::testing::TestParamInfo<BadFileCase> &info) { return caseName(info.param); });

} // namespace
