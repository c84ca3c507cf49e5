#include "NetworkMenuFixture.h"

#include "DeviceRecord.h"

#include <QThreadPool>

void NetworkMenuTest::SetUp()
{
    MenuTest::SetUp();
    h5000CPU = false;
    damp = false;
    makeEngine();
    database = std::make_unique<Database>();
    store->database = database.get();
    keys = std::make_unique<MenuKeys>(engine.get(), &backend);
    backend.setProperty("MOB", false);

    QObject::connect(&backend, &Backend::menuModelEmitted, &backend, [this](const QString &title, const QStringList &list) {
        m_listTitle = title;
        m_listEntries = list;
    });
    QObject::connect(&backend, &Backend::menuEditModelEmitted, &backend,
                     [this](const QString &title, const QList<QVariantMap> &rows) {
                         m_pageTitle = title;
                         pageRows = rows;
                     });
    QObject::connect(&backend, &Backend::menuDataModelEmitted, &backend,
                     [this](const QList<QVariantMap> &lines) { dataLines = lines; });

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
    keys.reset();
    if (store)
        store->database = nullptr;
    database.reset();
    canInstanceWait = nullptr;
    MenuTest::TearDown();
}

void NetworkMenuTest::record(const QString &call)
{
    sent << call;
    snapshots << (snapshot ? snapshot() : QString());
}

void NetworkMenuTest::press(const char *sequence)
{
    for (const char *key = sequence; *key; ++key) {
        switch (*key) {
        case 'M': keys->menu(); break;
        case 'P': keys->page(); break;
        case 'U': keys->up(); break;
        case 'D': keys->down(); break;
        default: break;
        }
    }
}

void NetworkMenuTest::openSystemEntry(const QString &title)
{
    press("MDDDDDM");
    ASSERT_EQ(listTitle(), QStringLiteral("System"));
    const int at = listEntries().indexOf(title);
    ASSERT_GE(at, 0) << title.toStdString();
    for (int i = 0; i < at; ++i)
        press("D");
    press("M");
}

QStringList NetworkMenuTest::rowTitles() const
{
    QStringList titles;
    for (const QVariantMap &row : pageRows)
        titles << row.value(QStringLiteral("name")).toString();
    return titles;
}

QStringList NetworkMenuTest::options(int row) const
{
    QStringList labels;
    for (const QVariant &label : pageRows.value(row).value(QStringLiteral("options")).toList())
        labels << label.toString();
    return labels;
}

int NetworkMenuTest::active(int row) const
{
    return pageRows.value(row).value(QStringLiteral("active"), -99).toInt();
}

QString NetworkMenuTest::lineText(const QString &title) const
{
    for (const QVariantMap &line : dataLines) {
        if (line.value(QStringLiteral("name")).toString() == title)
            return line.value(QStringLiteral("data")).toString();
    }
    return QStringLiteral("<no line %1>").arg(title);
}

void NetworkMenuTest::addDevice(const QString &id, const QMap<QString, QString> &record)
{
    write(DBSection::cCanbusDevices, id, QStringLiteral("1"));
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        write(deviceSection(id), it.key(), it.value());
}

void NetworkMenuTest::openRow(const QString &row)
{
    const int at = rowTitles().indexOf(row);
    ASSERT_GE(at, 0) << row.toStdString();
    for (int guard = 0; menuIndex() != at && guard < 100; ++guard)
        press("D");
    press("M");
}

void NetworkMenuTest::choose(const QString &row, int steps)
{
    openRow(row);
    for (int i = 0; i < qAbs(steps); ++i)
        press(steps > 0 ? "D" : "U");
    press("M");
}
