// The INI text of the settings file, held to what Qt's settings object reads and writes: files either
// of them wrote read the same in the other, byte for byte where both write.
#include "IniSettings.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

void PrintTo(const QVariant &value, std::ostream *os)
{
    QString text;
    QDebug(&text) << value;
    *os << text.toStdString();
}

namespace {

using Writes = std::vector<std::pair<QString, QVariant>>;

struct WriteCase
{
    const char *name;
    Writes writes;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// What Qt's settings object writes for these changes, on a file holding `before`.
QByteArray writtenByQSettings(const QString &path, const QByteArray &before, const Writes &writes)
{
    QFile::remove(path);
    if (!before.isNull())
        writeAll(path, before);
    {
        QSettings qt(path, QSettings::IniFormat);
        for (const auto &[key, value] : writes)
            qt.setValue(key, value);
    }
    return readAll(path);
}

// Every key of the text as the settings object reads it, and as ours does. The settings object keeps
// what it wrote or read per file name while the file looks unchanged, so each reading is of a new file.
void expectSameValues(const QByteArray &text, const IniSettings &ours)
{
    static QTemporaryDir dir;
    static int files = 0;
    const QString path = dir.filePath(QStringLiteral("read%1.ini").arg(++files));
    writeAll(path, text);
    QSettings qt(path, QSettings::IniFormat);
    EXPECT_EQ(ours.allKeys(), qt.allKeys());
    for (const QString &key : qt.allKeys()) {
        // Rectangles, sizes and streamed values, which the display never stores, are held as their
        // text (and written back as read).
        const int type = qt.value(key).metaType().id();
        if (type == QMetaType::QRect || type == QMetaType::QSize)
            EXPECT_EQ(ours.value(key).toString().left(1), QStringLiteral("@")) << key.toStdString();
        else
            EXPECT_EQ(ours.value(key), qt.value(key)) << key.toStdString();
    }
}

class IniText : public ::testing::TestWithParam<WriteCase>
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("config.ini"));
};

} // namespace

// The same changes give the same bytes from both writers, and each reads the other's file to the
// values written.
TEST_P(IniText, BothWritersGiveTheSameTextAndReadEachOther)
{
    const Writes &writes = GetParam().writes;
    const QByteArray qtText = writtenByQSettings(path, QByteArray(), writes);

    IniSettings ours;
    for (const auto &[key, value] : writes)
        ours.setValue(key, value);
    EXPECT_EQ(ours.text(), qtText);

    IniSettings reader;
    EXPECT_EQ(reader.setText(qtText), IniSettings::Status::NoError);
    expectSameValues(qtText, reader);

    // What ours wrote reads as written.
    const QString mine = dir.filePath(QStringLiteral("mine.ini"));
    writeAll(mine, ours.text());
    QSettings qt(mine, QSettings::IniFormat);
    for (const auto &[key, value] : writes)
        EXPECT_EQ(qt.value(key).toString(), value.toString()) << key.toStdString();
    EXPECT_EQ(qt.status(), QSettings::NoError);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, IniText,
    ::testing::Values(
        WriteCase{"TheDisplaysOwnKeys",
                  {{"Current Page", 3u},
                   {"Lighting Level", 4u},
                   {"Bearing Mode", false},
                   {"Engine Mode", 2},
                   {"Menu Theme", true},
                   {"Lighting Overdrive", true},
                   {"Keypad Lock", false},
                   {"Timer Value", 65535u},
                   {"OS Version", 0x121u},
                   {"fastnet/nodes", "1:2,3:4;5"}}},
        WriteCase{"Texts",
                  {{"plain", "word"},
                   {"empty", ""},
                   {"spaces", " leading and trailing "},
                   {"separators", "a,b;c=d"},
                   {"semicolon", "x;y"},
                   {"equals", "x=y"},
                   {"escapes", "quote\" back\\slash\nnew\ttab\rret\a\b\f\v"},
                   {"control", QString("x") + QChar(1) + "5f" + QChar(0x1f) + "Fg"},
                   {"at", "@home"},
                   {"atAt", "@@twice"},
                   {"looksLikeBytes", "@ByteArray(x)"},
                   {"nul", QString("a") + QChar(0) + "7b"},
                   {"unicode", QString::fromUtf8("ünï €uro 😀 \x7f")}}},
        WriteCase{"Numbers",
                  {{"negative", -3}, {"big", Q_INT64_C(12345678901)}, {"unsigned", 4294967295u},
                   {"double", 0.1}, {"false", false}, {"zero", 0}}},
        WriteCase{"Keys",
                  {{"with space", 1},
                   {"Mixed", 1},
                   {"mixed", 2},
                   {"MIXED", 3},
                   {"sym~bol", 1},
                   {"per%cent", 1},
                   {QString::fromUtf8("ümlaut €"), 1},
                   {"dash-dot_under.score", 1},
                   {"General/k", 1},
                   {"a/b/c", 1},
                   {"//slashes//around/", 1},
                   {"~/k", 1},
                   {"B/k", 1},
                   {"b/k", 1}}},
        WriteCase{"BytesAndLists",
                  {{"bytes", QByteArray("raw\x01\x7f\xff" "9", 7)},
                   {"list", QStringList{"a", "b c", " d", "e,f"}},
                   {"single", QStringList{"one"}},
                   {"none", QStringList{}},
                   {"atList", QStringList{"@x", "y"}}}},
        WriteCase{"OnlySections", {{"fastnet/nodes", "1:2"}, {"zeta/a", 1}}}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

namespace {

struct ReadCase
{
    const char *name;
    QByteArray text;
    bool formatError;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class IniFile : public ::testing::TestWithParam<ReadCase>
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("config.ini"));
};

} // namespace

// Files written by hand or by other programs: the same keys, values and verdict as the settings
// object, and the same text once a key is added.
TEST_P(IniFile, ReadsAndRewritesAsTheSettingsObjectDoes)
{
    const ReadCase &c = GetParam();
    writeAll(path, c.text);
    IniSettings ours;
    EXPECT_EQ(ours.setText(c.text) == IniSettings::Status::FormatError, c.formatError);
    {
        QSettings qt(path, QSettings::IniFormat);
        qt.allKeys(); // it reads the file on first use
        EXPECT_EQ(qt.status() == QSettings::FormatError, c.formatError);
    }
    expectSameValues(c.text, ours);

    const QByteArray qtText = writtenByQSettings(path, c.text, {{"Timer Value", 7u}});
    ours.setValue("Timer Value", 7u);
    EXPECT_EQ(ours.text(), qtText);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniFile,
    ::testing::Values(
        ReadCase{"Empty", "", false},
        ReadCase{"OsVersionByTheOs", "[General]\nOS%20Version=289\n", false},
        ReadCase{"SectionsInAnyOrder",
                 "[zeta]\nb=1\na=2\n[General]\nTimer%20Value=5\nCurrent%20Page=1\n[a]\nx=1\n", false},
        ReadCase{"KeysBeforeAnySection", "Current%20Page=2\n[fastnet]\nnodes=1:2\n", false},
        ReadCase{"Comments", "; top\n[General] ; after header\nA=1 ; after value\n  ; indented\nB=\"x;y\"\n", false},
        ReadCase{"Spacing", "  [General]  \n  A  =  spaced value  \n\tB\t=\tx\t\nC=\n", false},
        ReadCase{"Quotes", "[General]\nA=\"quoted, yes\"\nB=\" pad \"\nC=\"a\"b\"c\"\nD=\"multi\nline\"\n", false},
        ReadCase{"Lists", "[General]\nA=a, b ,c\nB=\"x, y\", z\nC=one,\nD=, \n", false},
        ReadCase{"Escapes",
                 "[General]\nA=\\x41\\101z\\x4a\\x\nB=\\q\\?\\'\\\"\\\\\nC=tab\\there\\x20\nD=\\0end\n", false},
        ReadCase{"Continuations", "[General]\nA=one\\\ntwo\nB=three\\\r\nfour\nC=2\n", false},
        ReadCase{"CarriageReturns", "[General]\r\nA=1\r\nB=2\r\n\r\n[s]\r\nc=3\r\n", false},
        ReadCase{"RepeatedSections", "[General]\nB=1\n[x]\ny=1\n[General]\nA=2\nB=3\n[GENERAL]\nC=4\n", false},
        ReadCase{"EscapedNames",
                 "[%General]\nA=1\n[fast%20net]\nb=2\n[a\\b]\nc=3\n"
                 "[General]\nk%U00FCx=1\nk%zz=2\nk%4=3\nk%=4\nsl\\ash=5\n",
                 false},
        ReadCase{"SpecialValues",
                 "[General]\nA=@Invalid()\nB=@@x\nC=@x\nD=@String(s)\nE=@ByteArray(b\\xff)\n"
                 "F=@Rect(1 2 3 4)\nG=@Size(5 6)\n",
                 false},
        ReadCase{"HashLine", "# hash\n[General]\nA=1\n", true},
        ReadCase{"LineWithoutEquals", "[General]\nA=1\nnoequals\nB=2\n", true},
        ReadCase{"UnclosedSection", "[General]\nA=1\n[broken\nfoo=bar\n", true},
        ReadCase{"Utf8AndBadBytes", "[General]\nA=\xc3\xbc\xe2\x82\xac\nB=\xff\xfe\nk\xe9y=1\n", false},
        ReadCase{"UnclosedQuote", "[General]\nA=\"open\nB=2\n", false}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });
