// The serial link to the companion microcontroller, against the fake microcontroller on a
// pseudo-terminal.
#include "EventLoop.h"
#include "NamedCase.h"
#include "PicFixture.h"

#include <QRegularExpression>

namespace {

// Runs PICCommunication against a fake microcontroller on a pseudo-terminal and checks both
// directions: the commands the link writes, and the signals, log lines and answers it makes of
// incoming bytes. A test usually calls start(), waits for "R", the last start-up query, and lets
// the line settle before it takes marks or attaches spies, so that start-up traffic is not
// counted. Sent and received text is also read from the link's own log, which holds only the
// newest fifty entries.
TEST_F(PicTest, StartSendsSensitivityThenTheQueriesAndHandlesTheirAnswers)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    // The firmware check's LF sits between the sensitivity and the queries.
    EXPECT_EQ(fake->received(), QByteArray("\nS3\n\nV\nO\nR\n"));
    EXPECT_TRUE(waitUntil([&] { return log.contains("PIC power up - Normal"); }, 30000));
    EXPECT_EQ(link->offsetText, "OFFSET 0.0 0.0");
    EXPECT_EQ(sentEntries().mid(0, 5), QStringList({"[TX] S3", "[TX] ", "[TX] V", "[TX] O", "[TX] R"}));
    EXPECT_TRUE(logEntries().contains("[RX] MV1.23"));
}

// The other tests run the link with shortened or adjusted waits, so these defaults are checked on
// their own.
TEST_F(PicTest, WaitsDefaultToTheBoards)
{
    const PICTimings t;
    EXPECT_EQ(t.writeTimeoutMs, 30000);
    EXPECT_EQ(t.receiveTimeoutMs, 1000);
    EXPECT_EQ(t.restartWaitMs, 1000);
    EXPECT_EQ(t.retryPauseMs, 200);
    EXPECT_EQ(t.heartbeatMs, 5000);
}

TEST_F(PicTest, LineThatDoesNotOpenKeepsTheLinkSilent)
{
    // Built directly instead of through start(), so no fake microcontroller provides a line to
    // open.
    link = std::make_unique<PICCommunication>(shortTimings());
    const QStringList warnings = log.messages(QtWarningMsg);
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().startsWith("Error opening port: \"")) << warnings.first().toStdString();
    EXPECT_EQ(link->getLogText(), "");
    link->sendScreenLighting(50, "Menu");
    link->KeyboardReset();
    link->handleBootload();
    // The log records traffic, and without an open line none of the three calls adds an entry.
    EXPECT_EQ(link->getLogText(), "");
    // The heartbeat watch runs even without a line. "5 seconds" is fixed text and does not follow
    // the configured period.
    EXPECT_TRUE(waitUntil([&] { return log.contains("PIC heart beat not recieved in 5 seconds"); }, 30000));
}

// A script of writes from the fake, each its own read at the link, and what the link makes of it.
struct ReplyCase : NamedCase<ReplyCase>
{
    QList<QByteArray> writes;
    QStringList keys;     // buttonString texts
    QStringList mains;    // PICMain texts
    QStringList boots;    // PICBoot texts
    // Left null when the script sends no offset; the value from start-up is then expected to
    // remain.
    QString offset;       // offsetText afterwards
    QStringList rxLog;    // "[RX]" entries of the ring, in order
    bool watchdog = false; // "WD" answered
    QString logged;       // a message that must be logged
};

class PicReplies : public PicTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(PicReplies, AreHandledAsTheirPrefixSays)
{
    const ReplyCase &c = GetParam();
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    QSignalSpy keys(link.get(), &PICCommunication::buttonString);
    QSignalSpy mains(link.get(), &PICCommunication::PICMain);
    QSignalSpy boots(link.get(), &PICCommunication::PICBoot);
    // A position in the link's log. It holds only while the fifty-entry limit has not pushed out
    // older entries, so the scripts have to stay short.
    const int logStart = logEntries().size();
    const qsizetype sent = fake->received().size();
    for (int i = 0; i < c.writes.size(); ++i) {
        QByteArray escaped = c.writes.at(i);
        // A command to the fake is itself a line of text, so CR and LF travel as escapes and are
        // turned back into bytes on the other side.
        escaped.replace("\r", "\\r").replace("\n", "\\n");
        const qsizetype before = receivedEntries(logStart).size();
        fake->command("send " + escaped);
        // Each write is a read of its own: the next goes once the link has logged this one.
        if (i + 1 < c.writes.size())
            ASSERT_TRUE(waitUntil([&] { return receivedEntries(logStart).size() > before; }, 30000)) << i;
    }
    settle();

    auto texts = [](const QSignalSpy &spy) {
        QStringList list;
        for (const auto &args : spy)
            list << args.at(0).toString();
        return list;
    };
    EXPECT_EQ(texts(keys), c.keys);
    EXPECT_EQ(texts(mains), c.mains);
    EXPECT_EQ(texts(boots), c.boots);
    EXPECT_EQ(link->offsetText, c.offset.isNull() ? QString("OFFSET 0.0 0.0") : c.offset);
    // Entries are logged per read, before split replies are joined: "MV1.0" and "2" stay two
    // entries although they yield one version, 1.02.
    EXPECT_EQ(receivedEntries(logStart), c.rxLog);
    EXPECT_EQ(receivedSince(sent).contains("WD\n"), c.watchdog);
    if (!c.logged.isEmpty())
        EXPECT_TRUE(log.contains(c.logged)) << c.logged.toStdString();
}

// LF ends a reply, and a reply still lacking its LF waits for the next read: "KB1" and "2\r\n"
// become key report 12. "MV1.23\n" is ended by its LF, so the following "HB" is not glued to it
// and is still answered, but without a CR no version is reported. "WDT ON" discards what follows
// it in the same chunk, here "RC6". After 300 bytes without a line end the collected text is
// dropped, and the next key report is read normally.
INSTANTIATE_TEST_SUITE_P(
    Link, PicReplies,
    ::testing::Values(
        ReplyCase {"KeyReportKeepsItsCR", {"KB12\r\n"}, {"12\r"}, {}, {}, {}, {"[RX] KB12"}},
        ReplyCase {"LowerCasePrefixIsGarbage", {"kb12\r\nmv1.00\r\n"}, {}, {}, {}, {}, {"[RX] kb12", "[RX] mv1.00"}},
        ReplyCase {"EmptyPiecesDoNothing", {"\n\n\n"}, {}, {}, {}, {}, {}},
        ReplyCase {"VersionsKeepTheirCR",
                   {"MV2.01\r\nBV0.07\r\n"},
                   {},
                   {"2.01\r"},
                   {"0.07\r"},
                   {},
                   {"[RX] MV2.01", "[RX] BV0.07"}},
        ReplyCase {"VersionSplitOverTwoReads", {"MV1.0", "2\r\n"}, {}, {"1.02\r"}, {}, {}, {"[RX] MV1.0", "[RX] 2"}},
        ReplyCase {
            "KeyReportSplitOverTwoReadsIsCompleted", {"KB1", "2\r\n"}, {"12\r"}, {}, {}, {}, {"[RX] KB1", "[RX] 2"}},
        ReplyCase {"CompleteLineWithoutItsCRIsNotGluedToTheNext",
                   {"MV1.23\n", "HB\r\n"},
                   {},
                   {},
                   {},
                   {},
                   {"[RX] MV1.23", "[RX] HB"},
                   true},
        ReplyCase {
            "OffsetLosesEveryCR", {"OFF", "SET 1.5\r\r\n"}, {}, {}, {}, "OFFSET 1.5", {"[RX] OFF", "[RX] SET 1.5"}},
        ReplyCase {"WatchdogOnDropsTheRestOfItsChunk",
                   {"HB\r\nWDT ON\r\nRC6\r\n"},
                   {},
                   {},
                   {},
                   {},
                   {"[RX] HB", "[RX] WDT ON"},
                   true},
        ReplyCase {"I2CCrashIsReported", {"BC\r\n"}, {}, {}, {}, {}, {"[RX] BC"}, false, "PIC Error - I2C crash"},
        ReplyCase {"ReplyWithoutLineEndIsDroppedPastItsLimit",
                   {QByteArray(300, 'x'), "KB1\r\n"},
                   {"1\r"},
                   {},
                   {},
                   {},
                   {"[RX] " + QString(300, 'x'), "[RX] KB1"},
                   false,
                   "PIC reply without line end dropped"}),
    ReplyCase::testName);

TEST_F(PicTest, ResetCausesAreLoggedAtTheirLevels)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    // A reset cause as the microcontroller sends it after "RC", with the level and text expected
    // in the log.
    struct Cause
    {
        QByteArray code;
        QtMsgType type;
        QString text; // empty: nothing logged
    };
    // The order counts for the two entries with cause 6: the first uses up the restart expected
    // from the link's own start, so the second is logged as a watchdog timeout. "x" is no number
    // and 99999999999 does not fit an int; both are handled like cause 0.
    const QList<Cause> causes{
        {"0", QtInfoMsg, "PIC power up - Normal"},
        {"1", QtCriticalMsg, "PIC power up - Brownout"},
        {"4", QtCriticalMsg, "PIC power up - Internal Watchdog"},
        {"6", QtInfoMsg, "PIC power up - Reset/Update"}, // expected: the link's own start
        {"6", QtWarningMsg, "PIC power up - Watchdog Timeout"},
        {"7", QtCriticalMsg, "PIC power up - MCLR"},
        {"9", QtCriticalMsg, "PIC power up - Config mismatch"},
        {"14", QtCriticalMsg, "PIC power up - Illegal op"},
        {"15", QtCriticalMsg, "PIC power up - Trap conflict"},
        {"16", QtWarningMsg, "PIC power up - None"},
        {"5", QtInfoMsg, ""},
        {"x", QtInfoMsg, "PIC power up - Normal"},
        {"99999999999", QtInfoMsg, "PIC power up - Normal"},
    };
    for (const Cause &cause : causes) {
        // Cleared for each cause, so the comparison below also catches a second power-up message.
        log.clear();
        fake->command("send RC" + cause.code + "\\r\\n");
        settle();
        QStringList powerUps;
        for (const QString &m : log.messages())
            if (m.startsWith("PIC power up"))
                powerUps << m;
        if (cause.text.isEmpty()) {
            EXPECT_TRUE(powerUps.isEmpty()) << cause.code.constData();
            continue;
        }
        EXPECT_EQ(powerUps, QStringList{cause.text}) << cause.code.constData();
        EXPECT_TRUE(log.messages(cause.type).contains(cause.text)) << cause.code.constData();
    }

    // A commanded reset makes the next cause 6 expected again; the fake restarts on it.
    log.clear();
    link->PICReset();
    ASSERT_TRUE(waitUntil([&] { return log.contains("PIC power up"); }, 30000));
    EXPECT_TRUE(log.messages(QtInfoMsg).contains("PIC power up - Reset/Update"));
}

TEST_F(PicTest, RestartNoticeResendsTheSettingsAndKeepsAReportThatArrivesDuringItsWait)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    // Values that differ from those sent at start, so the resent commands can be recognised as the
    // remembered settings: 80 % is L1105, level 3 in white is K3 with KW, and the sensitivity is
    // S4.
    link->sendScreenLighting(80, "Menu");
    link->sendButtonLighting(3, WHITE);
    link->setKeySensitivity(4);
    settle();
    QSignalSpy keys(link.get(), &PICCommunication::buttonString);
    const qsizetype from = fake->received().size();
    fake->command("send OK\\r\\n");
    // Delays the key report so that it arrives while the link is still handling the restart.
    fake->command("wait 100");
    fake->command("key 1");
    ASSERT_TRUE(fake->waitForReceived("O\n", 30000, from));
    EXPECT_EQ(fake->received().mid(from), QByteArray("L1105\nK3\nKW\nS4\nV\nO\n"));
    EXPECT_TRUE(log.contains("Lighting set to 80 % by \"PIC restart\""));
    EXPECT_TRUE(waitUntil([&] { return keys.count() > 0; }, 30000));
    settle();
    // Exactly one: the report is neither lost during the wait nor delivered twice.
    ASSERT_EQ(keys.count(), 1);
    EXPECT_EQ(keys.at(0).at(0).toString(), "1\r");
    EXPECT_FALSE(fake->received().mid(from).contains("R\n")) << "R is sent only at start";
}

TEST_F(PicTest, HeartbeatIsAnsweredAndItsAbsenceReportedOncePerGap)
{
    // The watch's period is long here: a gap ends it when the test fires its timer.
    PICTimings timings = shortTimings();
    // Ten minutes, so the watch cannot run out by itself while the test is running.
    timings.heartbeatMs = 600000;
    start({"--heartbeat", "150"}, timings);
    QTimer *watch = link->findChild<QTimer *>(QStringLiteral("heartbeatTimer"));
    ASSERT_TRUE(watch);
    // Heartbeats within the watch's first period log nothing.
    ASSERT_TRUE(waitUntil([&] { return fake->received().count("WD\n") >= 2; }, 30000));
    // The return of heartbeats is logged only after a gap has been reported, and there has been
    // none yet.
    EXPECT_FALSE(log.contains("Recieved PIC heartbeat"));

    // A gap: the watch runs out once, and stays quiet until the next heartbeat.
    fake->command("heartbeat 0");
    settle();
    ASSERT_TRUE(watch->isActive());
    // Imitates the timer running out: it is stopped first, as a single-shot timer is when it
    // fires, and the signal is then invoked by name because QTimer keeps timeout() private to
    // itself. If the handler restarted the watch, the isActive() check below would fail.
    watch->stop();
    QMetaObject::invokeMethod(watch, "timeout", Qt::DirectConnection);
    EXPECT_EQ(log.count("PIC heart beat not recieved in 5 seconds"), 1);
    EXPECT_FALSE(watch->isActive());

    // Heartbeats again: the first is logged, the ones after it only restart the watch.
    fake->command("heartbeat 150");
    ASSERT_TRUE(waitUntil([&] { return log.contains("Recieved PIC heartbeat"); }, 30000));
    const qsizetype answered = fake->received().count("WD\n");
    // Two more answers prove that further heartbeats arrived, so the single log line is not just
    // the result of looking too early.
    ASSERT_TRUE(waitUntil([&] { return fake->received().count("WD\n") >= answered + 2; }, 30000));
    EXPECT_EQ(log.count("Recieved PIC heartbeat"), 1);
    EXPECT_EQ(log.count("PIC heart beat not recieved in 5 seconds"), 1);
    EXPECT_TRUE(watch->isActive());

    // Every heartbeat the fake sent was answered after it.
    fake->command("heartbeat 0");
    settle();
    const qsizetype answers = receivedSince(0).count("WD\n");
    int beats = 0;
    for (const auto &e : fake->events()) {
        // A send counts as one beat however many "HB" it holds, which is why the answers are
        // compared as "at least".
        if (e.kind == "TX" && e.bytes.contains("HB"))
            ++beats;
    }
    EXPECT_GE(answers, beats);
}

struct DutyCase
{
    int percent;
    QByteArray command;
};

TEST_F(PicTest, BacklightDutyFollowsItsCurve)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    // The command carries the duty as four digits with leading zeros. The curve is far from
    // linear: 50 % gives 236, not half of the 2500 for 100 %. Even 0 % sends a duty of 1, and 105
    // % goes above the value for 100 %.
    const QList<DutyCase> cases{{0, "L0001"}, {15, "L0020"}, {50, "L0236"}, {60, "L0415"},
                                {80, "L1105"}, {100, "L2500"}, {105, "L3000"}};
    for (const DutyCase &c : cases) {
        link->sendScreenLighting(uchar(c.percent), "Menu");
        EXPECT_EQ(lastSent(), "[TX] " + c.command) << c.percent;
        EXPECT_EQ(log.messages().last(), QString("Lighting set to %1 % by \"Menu\"").arg(c.percent));
    }
    // One unbroken run, so nothing else was sent between the seven commands.
    EXPECT_TRUE(fake->waitForReceived("L0001\nL0020\nL0236\nL0415\nL1105\nL2500\nL3000\n"));
}

TEST_F(PicTest, NightCapAndPowerSaveLimitTheBacklight)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    link->sendScreenLighting(90, "Menu");
    // Sunset caps the backlight at 70 % and applies the cap at once: the 90 % in force is sent
    // again as L0693. The cap also holds for later requests, so the next 90 from the menu is
    // logged and sent as 70.
    link->handleSunset();
    EXPECT_EQ(lastSent(), "[TX] L0693");
    EXPECT_EQ(log.messages().last(), "Lighting set to 70 % by \"Sunset\"");
    link->sendScreenLighting(90, "Menu");
    EXPECT_EQ(lastSent(), "[TX] L0693");
    EXPECT_EQ(log.messages().last(), "Lighting set to 70 % by \"Menu\"");
    link->sendScreenLighting(60, "Menu");
    EXPECT_EQ(lastSent(), "[TX] L0415");
    link->handleSunrise(); // 60 is under the cap: nothing to lift
    EXPECT_EQ(lastSent(), "[TX] L0415");
    // With the cap lifted, the same request goes out in full as L1692.
    link->sendScreenLighting(90, "Menu");
    EXPECT_EQ(lastSent(), "[TX] L1692");

    link->handlePowerSave(true);
    EXPECT_EQ(lastSent(), "[TX] L0001");
    EXPECT_EQ(log.messages().last(), "Lighting set to 0 % by \"Power Save Mode\"");
    // Leaving power save brings back the 90 % from before it, so the 0 % sent meanwhile must not
    // replace the remembered level.
    link->handlePowerSave(false);
    EXPECT_EQ(lastSent(), "[TX] L1692");

    // Already at 0 %, so power save must send nothing; the traffic log is compared whole to show
    // that not even a repeated command went out.
    link->sendScreenLighting(0, "Menu");
    const QString before = link->getLogText();
    link->handlePowerSave(true);
    EXPECT_EQ(link->getLogText(), before) << "nothing to turn off";
}

TEST_F(PicTest, KeypadLightingAndSensitivity)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    const qsizetype from = fake->received().size();
    link->sendButtonLighting(0, WHITE);
    // Both commands go out in one write, so they share a single "[TX]" entry with a line break
    // inside. Level 0 sends KF whatever the colour, while the log message still names W.
    EXPECT_TRUE(link->getLogText().contains("\n[TX] K0\nKF"));
    EXPECT_EQ(log.messages().last(), "Button lighting set to level 0 , colour  W");
    link->sendButtonLighting(5, RED);
    link->KeyboardReset();
    link->PICReset();
    ASSERT_TRUE(fake->waitForReceived("RPIC\n", 30000, from));
    EXPECT_TRUE(fake->received().mid(from).startsWith("K0\nKF\nK5\nKR\nRKBD\nRPIC\n"));
    // The fake restarts on RPIC; the link answers with its settings.
    ASSERT_TRUE(fake->waitForReceived("S3\nV\nO\n", 30000, from));

    // Sensitivity 0 only mutes the reports.
    QSignalSpy keys(link.get(), &PICCommunication::buttonString);
    settle();
    const qsizetype before = fake->received().size();
    link->setKeySensitivity(0);
    fake->command("send KB12\\r\\n");
    settle();
    EXPECT_EQ(keys.count(), 0);
    // Sensitivity 0 stays inside the link: no S command goes out, and the key report above is
    // received but not passed on. Setting 4 sends S4 and lets the same report through.
    EXPECT_FALSE(receivedSince(before).contains("S"));
    link->setKeySensitivity(4);
    fake->command("send KB12\\r\\n");
    settle();
    ASSERT_EQ(keys.count(), 1);
    EXPECT_EQ(keys.at(0).at(0).toString(), "12\r");
    EXPECT_TRUE(fake->received().mid(before).contains("S4\n"));
}

TEST_F(PicTest, LogKeepsTheLastFiftyEntries)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    settle();
    // Sixty sends, for 0 to 59 %, against a limit of fifty: the start-up entries and those for 0
    // to 9 % are pushed out, leaving 10 % as the oldest.
    for (int i = 0; i < 60; ++i)
        link->sendScreenLighting(uchar(i), "Menu");
    const QStringList entries = logEntries();
    ASSERT_EQ(entries.size(), 50);
    EXPECT_EQ(entries.first(), "[TX] L0011"); // 10 %: the first ten are gone
    EXPECT_EQ(entries.last(), "[TX] L0393");
}

TEST_F(PicTest, WriteThatCannotLeaveIsReportedOnce)
{
    PICTimings timings = shortTimings();
    // Shortened so that a blocked write gives up quickly and the loop below can try again.
    timings.writeTimeoutMs = 300;
    start({"--heartbeat", "0"}, timings);
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    fake->command("xoff");
    ASSERT_TRUE(fake->sync());
    // The line stops once the link's side has taken the XOFF; a command sent before that leaves.
    int attempts = 0;
    QStringList warnings;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Clearing before each attempt means that the warnings kept at the end belong to the
            // last attempt alone, which makes the count of one below meaningful.
            log.clear();
            ++attempts;
            link->KeyboardReset();
            warnings = log.messages(QtWarningMsg);
            return !warnings.isEmpty();
        },
        30000));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith("PIC write failed:  \"")) << warnings.first().toStdString();
    // A timed-out write is reported but not discarded. Once the line runs again, every attempt's
    // RKBD arrives, those sent before the stop included, so the count has to equal the attempts.
    fake->command("xon");
    EXPECT_TRUE(waitUntil([&] { return fake->received().count("RKBD\n") == attempts; }, 30000))
        << "the command leaves once the line runs again";
}

TEST_F(PicTest, ClosingTurnsTheWatchdogOff)
{
    start();
    ASSERT_TRUE(fake->waitForReceived("R\n"));
    const qsizetype from = fake->received().size();
    // Destroys the link while the fake is still listening, so that the destructor's last command
    // can be seen.
    link.reset();
    EXPECT_TRUE(fake->waitForReceived("\nWDOFF\n", 30000, from));
}

} // namespace
