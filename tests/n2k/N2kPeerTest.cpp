// Checks against canboatjs, the reference decoder: frames it made reassemble byte-exact in our node,
// and frames our node sends decode there to the fields we sent.
#include "N2kTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// A non-empty VYR_TEST_SOURCE_DIR wins over the path compiled in, so a built test binary can run
// against a source tree that lies elsewhere. Unset and empty both fall back to the compiled path.
QString testSourceDir()
{
    const QByteArray env = qgetenv("VYR_TEST_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(VYR_N2K_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

namespace {

QString sourceDir() { return testSourceDir(); }

struct Capture : tNMEA2000::tMsgHandler
{
    using tMsgHandler::tMsgHandler;
    // Held by value: the reference passed to HandleMsg is only good for the duration of the call,
    // while the tests read the messages after parsing.
    std::vector<tN2kMsg> msgs;
    void HandleMsg(const tN2kMsg& m) override { msgs.push_back(m); }
};

} // namespace

// Decodes frames with canboatjs; fails the test when the peer is missing (CI installs it).
std::vector<QJsonObject> peerDecode(const std::vector<CanFrame>& frames)
{
    std::vector<QJsonObject> out;
    const QString script = sourceDir() + "/tests/peer/decode.js";
    const QString modules = sourceDir() + "/tests/peer/node_modules/@canboat/canboatjs";
    EXPECT_TRUE(QFile::exists(script)) << script.toStdString();
    EXPECT_TRUE(QDir(modules).exists()) << "canboatjs missing: run scripts/setup (npm ci in tests/peer)";
    // The directory is deleted when this goes out of scope, so node has to finish reading before
    // the function returns.
    QTemporaryDir dir;
    QFile file(dir.filePath("frames.candump"));
    if (!file.open(QIODevice::WriteOnly))
        return out;
    for (const CanFrame& f : frames)
        file.write((toCandump(f) + "\n").c_str());
    // Closing flushes the buffered writes; node could otherwise read a truncated capture.
    file.close();
    QProcess node;
    node.start("node", {script, file.fileName()});
    // EXPECT rather than ASSERT keeps going after a timeout, so the exit code and stderr get
    // reported too.
    EXPECT_TRUE(node.waitForFinished(30000)) << "node did not run: " << node.errorString().toStdString();
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    // The script prints one JSON object per line. The final newline yields an empty piece, which
    // is skipped. A line that is not JSON becomes an empty object, whose src reads as 0 and fails
    // the caller's source check.
    for (const QByteArray& line : node.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(line).object());
    return out;
}

TEST(Peer, CanboatFramesReassembleByteExact)
{
    QFile file(sourceDir() + "/tests/n2k/fixtures/interleaved.candump");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    TestMillis clock;
    TestNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    bringUp(node, clock);
    // PGN 0 subscribes to every PGN. Attaching after bringUp keeps messages handled during
    // start-up out of the list.
    Capture cap(0, &node);
    std::vector<std::string> expected;
    int frames = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const std::string line = raw.trimmed().toStdString();
        // The prefix is 10 characters long, hence substr(10). What remains must have the form
        // built for got below: PGN, source and hex data, separated by single spaces.
        if (line.rfind("# payload ", 0) == 0) {
            expected.push_back(line.substr(10));
            continue;
        }
        CanFrame f;
        if (parseCandump(line, f)) {
            node.inject(f);
            ++frames;
        }
    }
    EXPECT_EQ(frames, 33);
    node.parseAll();
    std::vector<std::string> got;
    for (const tN2kMsg& m : cap.msgs)
        if (m.Source != 66)
            got.push_back(std::to_string(m.PGN) + " " + std::to_string(m.Source) + " " + hexOf(m.Data, m.DataLen));
    // Interleaved transfers may complete in another order than the payload lines list them.
    // Sorting both sides ignores order but still shows a missing, extra or duplicated message.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST(Peer, OurFramesDecodeToTheFieldsWeSent)
{
    TestMillis clock;
    TestNode node;
    node.SetMode(N2km_ListenAndNode, 66);
    node.SetProductInformation("4021712345", 0, "Korvane VYR", "1.21.0", "KOVYR");
    // 0xFFFF leaves the manufacturer code unchanged; industry group 4 is the one decoded as
    // "Marine Industry" below.
    node.SetDeviceInformation(12345, 130, 120, 0xFFFF, 4);
    // The lower instance has 3 bits and the upper 5, so 5 and 9 both fit, and swapping them would
    // show. 255 leaves the system instance unchanged.
    node.tNMEA2000::SetDeviceInformationInstances(5, 9, 255, 0);
    node.SetConfigurationInformation("Maker Ltd, maker.example", "port side", "");
    bringUp(node, clock); // claim and first heartbeat
    tN2kMsg req(20);
    SetN2kPGN59904(req, 66, 126996);
    req.Source = 20;
    node.injectMsg(req);
    node.parseAll();
    // The second answer comes once the share of the bus has room for it again.
    clock.advance(1000);
    tN2kMsg req2(20);
    SetN2kPGN59904(req2, 66, 126998);
    req2.Source = 20;
    node.injectMsg(req2);
    node.parseAll();

    const auto decoded = peerDecode(node.sent);
    // Keyed by PGN, so a later message replaces an earlier one with the same PGN.
    std::map<int, QJsonObject> byPgn;
    for (const QJsonObject& o : decoded) {
        EXPECT_EQ(o["src"].toInt(), 66);
        byPgn[o["pgn"].toInt()] = o["fields"].toObject();
    }
    // The four are address claim, heartbeat, product and configuration information. Stopping here
    // matters because byPgn[] would insert an empty object for a missing PGN.
    ASSERT_EQ(byPgn.size(), 4u) << decoded.size();

    const QJsonObject claim = byPgn[60928];
    EXPECT_EQ(claim["uniqueNumber"].toInt(), 12345);
    EXPECT_EQ(claim["deviceInstanceLower"].toInt(), 5);
    EXPECT_EQ(claim["deviceInstanceUpper"].toInt(), 9);
    EXPECT_EQ(claim["deviceFunction"].toInt(), 130);
    EXPECT_EQ(claim["industryGroup"].toString(), "Marine Industry");
    EXPECT_EQ(claim["arbitraryAddressCapable"].toString(), "Yes");

    const QJsonObject product = byPgn[126996];
    // The call above passes neither version nor load equivalency, so both checks cover defaults.
    // The field counts in steps of 0.001: raw 2101 reads as 2.101.
    EXPECT_DOUBLE_EQ(product["nmea2000Version"].toDouble(), 2.101);
    EXPECT_EQ(product["modelId"].toString(), "Korvane VYR");
    EXPECT_EQ(product["softwareVersionCode"].toString(), "1.21.0");
    EXPECT_EQ(product["modelVersion"].toString(), "KOVYR");
    EXPECT_EQ(product["modelSerialCode"].toString(), "4021712345");
    EXPECT_EQ(product["loadEquivalency"].toInt(), 1);

    const QJsonObject beat = byPgn[126993];
    EXPECT_EQ(beat["dataTransmitOffset"].toString(), "00:01:00"); // 60 s
    // The clock advances only 1 s after bringUp, well short of the 60 s interval, so the first
    // beat is not replaced by a later one.
    EXPECT_EQ(beat["sequenceCounter"].toInt(), 0);

    const QJsonObject config = byPgn[126998];
    EXPECT_EQ(config["installationDescription1"].toString(), "port side");
    EXPECT_EQ(config["manufacturerInformation"].toString(), "Maker Ltd, maker.example");
}
