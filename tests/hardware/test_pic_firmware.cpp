// The microcontroller firmware check at start and the update through its boot loader, against
// the fake microcontroller's boot-loader mode.
#include "EventLoop.h"
#include "NamedCase.h"
#include "PicFixture.h"

namespace {

// An Intel HEX data record of `count` bytes at `address`.
QByteArray record(int address, int count, int type = 0)
{
    QByteArray bytes;
    bytes.append(char(count)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type));
    // The data follows from the address, truncated to a byte, so records at different addresses
    // can be told apart: address 0 gives 00, 07, 0E and address 0x10 starts with 0x70.
    for (int i = 0; i < count; ++i)
        bytes.append(char((address + i) * 7));
    int sum = 0;
    for (const char b : bytes)
        sum += quint8(b);
    // The negated sum makes all bytes of the record add up to 0 modulo 256. For the end record the
    // sum is 0 + 0 + 0 + 1 = 1, and -1 as a byte is FF.
    bytes.append(char(-sum));
    return ':' + bytes.toHex().toUpper();
}

const QByteArray cEnd = record(0, 0, 1); // ":00000001FF"

// Adds an image file to the link fixture. The version check runs while the link is being
// constructed, so an image meant for it has to be written before start(); handleBootload() reads
// the file afresh, so an image can be replaced between the two.
class FirmwareTest : public PicTest
{
protected:
    void writeImage(const QByteArray &content) { root.writeFile("/opt/VYR/main.hex", content); }

    // Everything the display sent from its "BOOT" on.
    QByteArray bootTraffic() const
    {
        const QByteArray all = fake->received();
        const qsizetype at = all.indexOf("BOOT\n");
        // Empty means that no update was begun, which the version checks use as their yes or no.
        return at < 0 ? QByteArray() : all.mid(at);
    }

    QStringList infos() const { return log.messages(QtInfoMsg); }
};

TEST_F(FirmwareTest, ImageWithoutVersionLineIsNeverSent)
{
    writeImage(record(0, 16) + "\n" + cEnd + "\n");
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    // The lone LF between S3 and V belongs to the firmware check, which sends it even though it
    // then gives up on the image.
    EXPECT_EQ(fake->received(), QByteArray("\nS3\n\nV\nO\nR\n"));
    EXPECT_EQ(log.count("Hex file has no version line - skip PIC update"), 1);

    const qsizetype from = fake->received().size();
    link->handleBootload();
    // The update also opens with an LF before it looks at the image, and nothing follows when the
    // image is refused.
    EXPECT_EQ(receivedSince(from), QByteArray("\n"));
    EXPECT_EQ(log.count("Hex file has no version line - skip PIC update"), 2);
    EXPECT_FALSE(log.contains("PIC updated"));
    // The link reads its line again.
    QSignalSpy keys(link.get(), &PICCommunication::buttonString);
    fake->command("key 1");
    EXPECT_TRUE(keys.wait(30000));
}

// One comparison of the file's version with the running one. The case name comes first in the
// braces because it initialises the base class.
struct CheckCase : NamedCase<CheckCase>
{
    QByteArray fileVersion;
    QString running; // the fake's answer to "V"; "none" for silence
    // Messages expected in this order; others may stand between them.
    QStringList logged;
    bool updates;
};

class FirmwareCheck : public FirmwareTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(FirmwareCheck, ComparesVersionsAsNumbers)
{
    const CheckCase &c = GetParam();
    writeImage("; LGT dsPIC " + c.fileVersion + "\r\n" + record(0, 16) + "\r\n" + cEnd + "\r\n");
    start({"--heartbeat", "0", "--version", c.running});
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    const QStringList messages = log.messages();
    int at = 0;
    for (const QString &line : c.logged) {
        // Each search begins where the previous line was found, which enforces the order. A miss
        // returns -1, and the max() below then keeps the old position for the next line.
        const int found = messages.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString() << "\nin:\n" << messages.join('\n').toStdString();
        at = std::max(at, found);
    }
    EXPECT_EQ(!bootTraffic().isEmpty(), c.updates);
    if (c.running == "none")
        EXPECT_EQ(fake->received().count("V\n"), 6) << "five attempts, then the constructor's own";
}

// Versions are compared by value, not as text: 1.2 equals 1.20. Text that is no number reads as 0,
// so "x" differs from 1.20, while "beta" against "x" is 0 against 0 and counts as a match. Silence
// is not treated as version 0: it has its own message and leads to the update.
INSTANTIATE_TEST_SUITE_P(
    Start, FirmwareCheck,
    ::testing::Values(
        CheckCase {"EqualVersions",
                   "1.20",
                   "1.20",
                   {"Hex File found - versions match - no update needed", "TWRL version - 1.20"},
                   false},
        CheckCase {
            "OtherVersion",
            "1.20",
            "1.21",
            {"Hex File found - versions mismatch - attempting update", "Update version - 1.21 to 1.20", "PIC updated"},
            true},
        CheckCase {"ShortFileVersionIsTheSameNumber",
                   "1.2",
                   "1.20",
                   {"Hex File found - versions match - no update needed", "TWRL version - 1.2"},
                   false},
        CheckCase {"AnswerWithoutVersionReadsZero",
                   "1.20",
                   "x",
                   {"Hex File found - versions mismatch - attempting update", "Update version -  to 1.20"},
                   true},
        CheckCase {"FileVersionThatIsNoNumberReadsZero",
                   "beta",
                   "x",
                   {"Hex File found - versions match - no update needed", "TWRL version - beta"},
                   false},
        CheckCase {"SilentMicrocontrollerIsUpdatedAnyway",
                   "1.20",
                   "none",
                   {"Hex File found - PIC not responding - attempting update", "Loading version - 1.20", "PIC updated"},
                   true}),
    CheckCase::testName);

TEST_F(FirmwareTest, NoImageSkipsBothCheckAndUpdate)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    EXPECT_EQ(log.count("No Hex file present - skip PIC update"), 1);
    // Makes main.hex a directory, so the path exists but there is still no file to read. It must
    // count as absent.
    root.writeFile("/opt/VYR/main.hex/inside", "a folder is no image");
    const qsizetype from = fake->received().size();
    link->handleBootload();
    EXPECT_EQ(receivedSince(from), QByteArray("\n"));
    EXPECT_EQ(log.count("No Hex file present - skip PIC update"), 2);
}

TEST_F(FirmwareTest, UpdateSendsEveryLineAndTheMicrocontrollerRestarts)
{
    const QByteArray first = record(0x0000, 16);
    const QByteArray second = record(0x0010, 8);
    // Mixes CRLF and LF endings, blank lines and a line that is no record, to show what the update
    // passes on.
    writeImage("; LGT dsPIC 1.23\r\n" + first + "\r\n\r\n" + "comment line\n" + second + "\n\n" + cEnd + "\r\n");
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    const qsizetype from = fake->received().size();
    // Cleared so that "PIC updated" and the power-up message below can only come from this update.
    log.clear();
    link->handleBootload();
    EXPECT_EQ(fake->received().mid(from, 1), QByteArray("\n"));
    // The version line and the blank lines are left out. Every other line, even the one that is no
    // record, goes out with a single CR in place of its own ending.
    EXPECT_EQ(bootTraffic(), "BOOT\n\r" + first + "\rcomment line\r" + second + "\r" + cEnd + "\r");
    EXPECT_TRUE(infos().contains("PIC updated"));
    // The boot loader's answers were the update's alone.
    const QStringList entries = link->getLogText().split('\n');
    const int boot = entries.indexOf("[TX] BOOT");
    ASSERT_GE(boot, 0);
    for (const QString &entry : entries.mid(boot))
        EXPECT_FALSE(entry.startsWith("[RX]")) << entry.toStdString();

    // The new firmware's restart is handled as usual, and was expected.
    ASSERT_TRUE(fake->waitForReceived("O\n", 30000, from + bootTraffic().size()));
    // Reset/Update and Watchdog Timeout are two readings of the same cause, 6. Which one is logged
    // depends on whether the link was expecting a restart, and an update makes it expect one.
    EXPECT_TRUE(waitUntil([&] { return log.contains("PIC power up - Reset/Update"); }, 30000));
    EXPECT_FALSE(log.contains("Watchdog Timeout"));
}

TEST_F(FirmwareTest, ImagesNoFlashCouldHoldAreNotSent)
{
    // Larger than the microcontroller's flash could take: refused unread, at the check and the update.
    writeImage("; LGT dsPIC 1.23\n");
    {
        QFile image(root.path("/opt/VYR/main.hex"));
        // The file grows to 9 MiB behind a valid version line, so its size is the only reason to
        // refuse it.
        ASSERT_TRUE(image.open(QIODevice::ReadWrite) && image.resize(9 * 1024 * 1024));
    }
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    EXPECT_EQ(log.count("main.hex cannot be used"), 1);
    settle();
    qsizetype from = fake->received().size();
    link->handleBootload();
    EXPECT_EQ(receivedSince(from), QByteArray("\n"));
    EXPECT_EQ(log.count("main.hex cannot be used"), 2);

    // A line longer than any record ends the update where it stands.
    const QByteArray first = record(0x0000, 16);
    writeImage("; LGT dsPIC 1.23\n" + first + "\n" + QByteArray(2000, 'A') + "\n" + record(0x0010, 8) + "\n");
    from = fake->received().size();
    link->handleBootload();
    // The refusals above sent no BOOT, so this traffic is the last update's alone. The first
    // record had already gone out when the long line was met; neither that line nor the record
    // after it follows.
    EXPECT_EQ(bootTraffic(), "BOOT\n\r" + first + "\r");
    EXPECT_TRUE(log.contains("Hex file has a line longer than any record - skip PIC update"));
    EXPECT_FALSE(infos().contains("PIC updated"));
}

TEST_F(FirmwareTest, ImageOfOnlyTheVersionLine)
{
    writeImage("; LGT dsPIC 1.23\n");
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    const qsizetype from = fake->received().size();
    link->handleBootload();
    EXPECT_TRUE(fake->waitForReceived("\r", 30000, from));
    // With no record to be acknowledged, the update counts as complete after its opening bytes.
    EXPECT_EQ(fake->received().mid(from), QByteArray("\nBOOT\n\r"));
    EXPECT_TRUE(infos().contains("PIC updated"));
}

// One way for the boot loader to answer the first record, with the number of sends it should cost
// and whether the update gets to its end.
struct RefusalCase : NamedCase<RefusalCase>
{
    QByteArray answers; // the fake's answers to the first record's sends
    int sends;          // how often the first record goes out
    bool completes;
};

class FirmwareRefusal : public FirmwareTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(FirmwareRefusal, OnlyALoneAckAcceptsARecord)
{
    const RefusalCase &c = GetParam();
    const QByteArray first = record(0, 16);
    writeImage("; LGT dsPIC 1.23\n" + first + "\n" + cEnd + "\n");
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    // The answers are handed over and settled before the update starts, so the fake has them ready
    // when the first record arrives.
    fake->command("boot " + c.answers);
    settle();
    log.clear();
    link->handleBootload();
    receivedSince(0); // what the update sent last has reached the fake
    const QByteArray traffic = bootTraffic();
    EXPECT_EQ(traffic.count(first + "\r"), c.sends);
    // The end record goes out only after the first record has been accepted, so its presence shows
    // that the update moved on.
    EXPECT_EQ(traffic.contains(cEnd), c.completes);
    EXPECT_EQ(log.contains("PIC updated"), c.completes);
    EXPECT_EQ(log.contains("Checksum failed or PIC not responding - skip PIC update"), !c.completes);
    // Either way the link handles its line again.
    QSignalSpy keys(link.get(), &PICCommunication::buttonString);
    fake->command("key 1");
    EXPECT_TRUE(keys.wait(30000));
}

// A record is sent at most three times. Silence, a NAK, or an ACK with more bytes around it each
// use up one send. "nak junk ack" therefore succeeds on the third send, while "nak silent junk"
// also makes three sends but ends the update.
INSTANTIATE_TEST_SUITE_P(
    Update, FirmwareRefusal,
    ::testing::Values(RefusalCase{"Ack", "ack", 1, true},
                      RefusalCase{"NakThenAck", "nak ack", 2, true},
                      RefusalCase{"AckWithMoreBytes", "junk ack", 2, true},
                      RefusalCase{"SilenceThenAck", "silent ack", 2, true},
                      RefusalCase{"TwoRefusalsThenAck", "nak junk ack", 3, true},
                      RefusalCase{"ThreeRefusals", "nak silent junk", 3, false}),
    RefusalCase::testName);

} // namespace
