/*
 * Turns the signals the menu engine emits into lines of text that a test can compare, and gives
 * tests shortcuts for reaching a page, reading what it shows and altering the device database.
 * SetUp ties the signals to lambdas that format their arguments and hand the text to record(),
 * which fills `sent` and `snapshots` in step. The helpers press keys or write to the database,
 * then read back the rows and lines the harness last captured. TearDown lets pool jobs finish
 * while the engine still exists.
 */
#include "NetworkMenuFixture.h"

#include "DeviceRecord.h"

#include <QThreadPool>

void NetworkMenuTest::SetUp()
{
    // The engine is also the context object of the connections: the lambdas run in its thread, and
    // the connections end with it.
    MenuHandler *e = engine.get();
    QObject::connect(e, &MenuHandler::SetDamping, e, [this](DampingField f, short v, bool cpu) {
        record(QStringLiteral("setDamping %1 %2 %3").arg(int(f)).arg(v).arg(cpu));
    });
    QObject::connect(e, &MenuHandler::setUnit, e, [this](UnitField u, UnitValue v) {
        record(QStringLiteral("setUnit %1 %2").arg(int(u)).arg(int(v)));
    });
    QObject::connect(e, &MenuHandler::setSource, e, [this](qulonglong id, const QString &c) {
        record(QStringLiteral("setSource %1 %2").arg(id).arg(c));
    });
    QObject::connect(e, &MenuHandler::RequestBANDGOffset, e,
                     [this](uchar d) { record(QStringLiteral("requestBANDGOffset %1").arg(d)); });
    QObject::connect(e, &MenuHandler::SetMHUOffset, e,
                     [this](uchar d, short v) { record(QStringLiteral("setMHUOffset %1 %2").arg(d).arg(v)); });
    QObject::connect(e, &MenuHandler::SetHeadingOffset, e,
                     [this](uchar d, short v) { record(QStringLiteral("setHeadingOffset %1 %2").arg(d).arg(v)); });
    QObject::connect(e, &MenuHandler::CommandGroupFunction, e,
                     [this](uchar d, uint pgn, const QMap<quint8, QVariant> &fields) {
                         // QMap iterates by ascending key, so the text doesn't depend on the order
                         // of insertion. The type name is kept because the number alone would hide
                         // a wrong field type: field 3 holding a quint8 of 7 gives "3=7:uchar".
                         QStringList list;
                         for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                             list << QStringLiteral("%1=%2:%3").arg(it.key()).arg(it.value().toLongLong()).arg(
                                 QString::fromLatin1(it.value().typeName()));
                         record(QStringLiteral("commandGroupFunction %1 %2 %3").arg(d).arg(pgn).arg(list.join(',')));
                     });
    QObject::connect(e, &MenuHandler::RemoteDisplayStart, e,
                     [this](uchar d) { record(QStringLiteral("RemoteDisplayStart %1").arg(d)); });
    QObject::connect(e, &MenuHandler::RemoteDisplaySet, e, [this](uchar d, ushort c) {
        record(QStringLiteral("RemoteDisplaySet %1 %2").arg(d).arg(c));
    });
    QObject::connect(e, &MenuHandler::RemoteDisplayEnd, e,
                     [this](uchar d) { record(QStringLiteral("RemoteDisplayEnd %1").arg(d)); });
    QObject::connect(e, &MenuHandler::forceBootload, e, [this] { record(QStringLiteral("forceBootload")); });
    QObject::connect(e, &MenuHandler::toggleTestPage, e,
                     [this](bool on) { record(QStringLiteral("toggleTestPage %1").arg(on)); });
}

void NetworkMenuTest::TearDown()
{
    // Remote display polls still running emit through the engine.
    QThreadPool::globalInstance()->waitForDone();
    // Reset only after the wait, when no pool job is left running that could see it change.
    canInstanceWait = nullptr;
}

void NetworkMenuTest::record(const QString &call)
{
    sent << call;
    // Without a snapshot function an empty string is added, so that index i means the same request
    // in both lists.
    snapshots << (snapshot ? snapshot() : QString());
}

void NetworkMenuTest::openSystemEntry(const QString &title)
{
    // Expects the data view: Menu opens the main menu, five Downs reach its sixth entry, Menu
    // opens that. A failed assertion returns from this helper only; the calling test goes on.
    press("MDDDDDM");
    ASSERT_EQ(listTitle(), QStringLiteral("System"));
    const int at = listEntries().indexOf(title);
    ASSERT_GE(at, 0) << title.toStdString();
    for (int i = 0; i < at; ++i)
        press("D");
    press("M");
}

QStringList NetworkMenuTest::options(int row) const
{
    // A row out of range yields an empty map, and so an empty list.
    QStringList labels;
    for (const QVariant &label : pageRows.value(row).value(QStringLiteral("options")).toList())
        labels << label.toString();
    return labels;
}

int NetworkMenuTest::active(int row) const
{
    // -99 marks a missing row or a row without "active".
    return pageRows.value(row).value(QStringLiteral("active"), -99).toInt();
}

QString NetworkMenuTest::lineText(const QString &title) const
{
    for (const QVariantMap &line : dataLines) {
        if (line.value(QStringLiteral("name")).toString() == title)
            return line.value(QStringLiteral("data")).toString();
    }
    // The title in the fallback makes a failed comparison name the line it lacked.
    return QStringLiteral("<no line %1>").arg(title);
}

void NetworkMenuTest::addDevice(const QString &id, const QMap<QString, QString> &record)
{
    write(DBSection::cCanbusDevices, id, QStringLiteral("1"));
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        write(deviceSection(id), it.key(), it.value());
}

void NetworkMenuTest::removeDevice(const QString &id)
{
    database->DeleteSectionAndKey(DBSection::cCanbusDevices, id);
    database->DeleteSection(deviceSection(id));
}

void NetworkMenuTest::redrawFromNetwork()
{
    emit ui.canbus->RedrawMenu();
    ui.settle();
}

void NetworkMenuTest::expectHighlights(const QList<DeviceStep> &steps)
{
    // Steps build on each other: each change applies to what the previous one left.
    for (const DeviceStep &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        redrawFromNetwork();
        const QStringList shown = engine->getCurrentPage() ? rowTitles() : listEntries();
        EXPECT_EQ(shown, step.shown);
        // An index outside the entries gives an empty string, so an empty `highlighted` stands for
        // no entry.
        EXPECT_EQ(shown.value(menuIndex()), step.highlighted);
    }
}

void NetworkMenuTest::choose(const QString &row, int steps)
{
    openRow(row);
    // -2 presses Up twice; 0 saves the option the row opened on.
    for (int i = 0; i < qAbs(steps); ++i)
        press(steps > 0 ? "D" : "U");
    press("M");
}

void NetworkMenuTest::writeWorkFile(const QString &name, const QByteArray &content) const
{
    sysroot.writeFile(QStringLiteral("/opt/VYR/") + name, content);
}
