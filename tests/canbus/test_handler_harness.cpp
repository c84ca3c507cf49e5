/*
 * Builds the surroundings in which the CAN handler tests run and feeds frames through them. The
 * constructor wires store, database, node, device list and handler together in a temporary working
 * folder under a fake clock, then runs the node until it is up and drops what the start produced.
 * Frames come from a text fixture or are cut from a message; they go into the node's inbox and are
 * pumped through before the call returns. Queued Qt signals are delivered separately, by
 * processEvents(), so a test that changes the database has to call it before the next message.
 */
#include "test_handler_harness.h"

#include "Backend.h"
#include "QuitRequest.h"

#include <QTextStream>

namespace {
// The node's time as a 32-bit millisecond count, cut from the monotonic clock; it wraps after
// about 49.7 days.
uint32_t fakeMillis()
{
    return uint32_t(Clock::monotonicMs());
}

// Reads one "<id hex> <data hex>" line. Data of 01F4FF gives three bytes and a length of 3; bytes
// past the eighth are dropped, and a missing field reads as id 0 or no data instead of failing.
CanFrame parseFrame(const QString &line)
{
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    CanFrame frame;
    frame.id = parts.value(0).toULong(nullptr, 16);
    const QByteArray bytes = QByteArray::fromHex(parts.value(1).toLatin1());
    frame.len = uchar(qMin<int>(bytes.size(), 8));
    std::copy(bytes.constBegin(), bytes.constBegin() + frame.len, frame.data);
    return frame;
}
} // namespace

QMap<QString, QList<CanFrame>> loadFrameFixture(const QString &relativePath)
{
    QMap<QString, QList<CanFrame>> sections;
    // The source folder is also compiled in: the test environment does not always carry it.
    QString root = qEnvironmentVariable("VYR_TEST_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(VYR_SOURCE_DIR);
    QFile file(root + QLatin1Char('/') + relativePath);
    // A file that cannot be opened gives an empty map, which shows up later as a failed
    // expectation in send().
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return sections;
    QString current;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            current = line.mid(1, line.size() - 2);
            // Looking the name up creates its entry, so a section without frames still counts as
            // known.
            sections[current];
            continue;
        }
        sections[current].append(parseFrame(line));
    }
    return sections;
}

QList<CanFrame> fromSource(QList<CanFrame> frames, unsigned char source)
{
    // The low eight bits of the 29-bit id are the source address; priority, PGN and destination
    // stay. The list is a copy, so the fixture itself is not altered.
    for (CanFrame &frame : frames)
        frame.id = (frame.id & ~0xFFul) | source;
    return frames;
}

QString padded(const QString &text)
{
    // Stops do not count towards the width: "2.0" has two counted characters and gets two spaces,
    // "18.5" has three and gets one, "----" stays as it is.
    int count = 0;
    for (const QChar c : text)
        count += c != QLatin1Char('.') ? 1 : 0;
    if (text.isEmpty())
        return QStringLiteral("    ");
    return count < 4 ? QString(4 - count, QLatin1Char(' ')) + text : text;
}

HandlerRig::HandlerRig(const std::function<void(Database &)> &beforeHandler)
{
    Backend::registerMetaTypes();
    previousDir = QDir::currentPath();
    // Relative paths used by the code under test, such as headings.json and www/logs, now land in
    // the rig's private folder.
    QDir::setCurrent(sysroot.workDir());
    bin.addScript(QStringLiteral("fw_setenv"), "true");
    bin.addScript(QStringLiteral("fw_printenv"), "true");
    // A quit request raised during a test does nothing.
    QuitRequest::setHandler([] {});
    // Set before the node and the device list exist, so none of their timers starts on another
    // clock.
    SetN2kMillisSource(fakeMillis);

    frames = loadFrameFixture(QStringLiteral("tests/canbus/handler_fixtures/handler_frames.txt"));
    store = std::make_unique<DataStore>();
    database = std::make_unique<Database>();
    if (beforeHandler)
        beforeHandler(*database);
    node = std::make_unique<TestNode>();
    node->SetMode(N2km_ListenAndNode, 22);
    list = std::make_unique<tN2kDeviceList>(node.get());
    handler = std::make_unique<CanHandler>(node.get(), list.get(), store.get(), database.get());
    handler->initTimers();

    node->Open();
    // The fake clock moves only by hand, so each round adds 50 ms. The bound of 20 rounds, one
    // second, keeps a node that never comes up from hanging the test.
    for (int i = 0; i < 20 && !node->IsRunning(); ++i) {
        node->ParseMessages();
        clock.advance(50);
    }
    node->ParseMessages();
    node->sent.clear();
    // The constructor's own writes and the first reload are not what the tests look at.
    processEvents();
    log.clear();
}

HandlerRig::~HandlerRig()
{
    // The handler holds plain pointers to the other objects, so it goes first and the rest follow
    // in reverse order of creation. The time source is reset only when nothing reads it any more,
    // and the folder is left before the sysroot member is destroyed.
    handler.reset();
    list.reset();
    node.reset();
    database.reset();
    store.reset();
    SetN2kMillisSource(nullptr);
    QuitRequest::setHandler({});
    QDir::setCurrent(previousDir);
}

void HandlerRig::pump()
{
    // Bounded, so a node that does not drain its inbox cannot loop for ever. The call after the
    // loop runs even with an empty inbox, which makes pump() usable as a plain tick after the
    // clock has moved.
    for (int i = 0; i < 1000 && !node->inbox.empty(); ++i)
        node->ParseMessages();
    node->ParseMessages();
}

void HandlerRig::processEvents()
{
    // Handling one event can post others, so the queue is run again after the posted ones are
    // delivered.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void HandlerRig::send(const QString &section)
{
    // A misspelt section name would otherwise send nothing and let "not written" checks pass.
    EXPECT_TRUE(frames.contains(section)) << section.toStdString();
    sendFrames(frames.value(section));
}

void HandlerRig::sendFrames(const QList<CanFrame> &list)
{
    for (const CanFrame &frame : list)
        node->inbox.push_back(frame);
    pump();
}

void HandlerRig::sendMessage(const tN2kMsg &msg)
{
    QList<CanFrame> out;
    const unsigned long id = N2ktoCanID(msg.Priority, msg.PGN, msg.Source, msg.Destination);
    if (!IsFastPacketPGN(msg.PGN)) {
        CanFrame frame;
        frame.id = id;
        frame.len = uchar(qMin(msg.DataLen, 8));
        std::copy(msg.Data, msg.Data + frame.len, frame.data);
        out.append(frame);
    } else {
        // The three-bit counter tells consecutive fast-packet messages apart. It is static, so it
        // runs on across rigs.
        static unsigned char sequence = 0;
        sequence = (sequence + 1) & 7;
        int index = 0;
        // The first frame carries six data bytes and the later ones seven, so 20 bytes take three
        // frames (6 + 7 + 7). The check on frame 0 gives a message without data its one frame.
        for (int frameNo = 0; index < msg.DataLen || frameNo == 0; ++frameNo) {
            CanFrame frame;
            frame.id = id;
            frame.len = 8;
            // Bytes the message does not reach stay 0xFF.
            std::fill(frame.data, frame.data + 8, 0xFF);
            // Counter in the top three bits, frame number in the low five: counter 2, frame 1 is
            // 0x41.
            frame.data[0] = uchar((sequence << 5) | (frameNo & 0x1F));
            int at = 1;
            if (frameNo == 0)
                frame.data[at++] = uchar(msg.DataLen);
            while (at < 8 && index < msg.DataLen)
                frame.data[at++] = msg.Data[index++];
            out.append(frame);
        }
    }
    sendFrames(out);
}

quint64 HandlerRig::nameOf(const QString &label)
{
    static const QMap<QString, quint64> uniques = {
        {QStringLiteral("A"), 100}, {QStringLiteral("B"), 200}, {QStringLiteral("H"), 50}, {QStringLiteral("C"), 300}};
    // Manufacturer 381, function 130, class 60 (with the spare bit), industry 4, arbitrary capable.
    return uniques.value(label) | (quint64(381) << 21) | (quint64(130) << 40) | (quint64(0x79) << 48)
        | (quint64(0xC0) << 56);
}

void HandlerRig::addDeviceRecord(quint64 name, int address)
{
    // Two entries make a record: the NAME in the list of devices, and a section of its own that
    // holds the address. Events are run before returning, so whatever listens to the database has
    // heard of both.
    const QString key = QString::number(name);
    database->WriteSectionAndKey(DBSection::cCanbusDevices, key, QStringLiteral("1"));
    database->WriteSectionAndKey(DBSection::cCanbusDevices + QLatin1Char(':') + key, DBKey::cDeviceSource,
                                 QString::number(address));
    processEvents();
}
