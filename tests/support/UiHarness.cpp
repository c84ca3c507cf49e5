/*
 * Runs the display's menu logic inside a test, on a temporary board folder and without real
 * buttons. start() builds the services and the state machine over them; button methods emit the
 * reader's signals and then settle(), and what the backend emits is kept in plain members for the
 * test to read. open(), choose() and enterNumber() are made of such presses, steer by menuIndex()
 * and leave the reason in `failure` when they answer false. The CAN service lives on its own
 * thread and only notes its calls as text, so a test calls sync() before reading them.
 */
#include "UiHarness.h"

#include "QuitRequest.h"
#include "Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

RecordingCanbus::RecordingCanbus(DataStore *store, Database *database) : Canbus(store, database) {}

QStringList RecordingCanbus::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

void RecordingCanbus::clearCalls()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

// The empty call queues behind those already posted to this object, so they are recorded once it
// returns. The object's thread must be running its event loop, and calling this from that very
// thread would deadlock.
void RecordingCanbus::sync()
{
    QMetaObject::invokeMethod(this, [] {}, Qt::BlockingQueuedConnection);
}

// A call made directly from another thread instead of through the queue is marked, so a comparison
// with the plain text fails.
void RecordingCanbus::record(const QString &call)
{
    QMutexLocker lock(&m_mutex);
    m_calls << (QThread::currentThread() == thread() ? call : call + QStringLiteral(" (wrong thread)"));
}

void RecordingCanbus::sendMOB()
{
    record(QStringLiteral("sendMOB"));
}

void RecordingCanbus::sendClearMOB()
{
    record(QStringLiteral("sendClearMOB"));
}

void RecordingCanbus::sendTimerValue(ushort time)
{
    record(QStringLiteral("sendTimerValue %1").arg(time));
}

void RecordingCanbus::sendTimerStart()
{
    record(QStringLiteral("sendTimerStart"));
}

void RecordingCanbus::sendTimerStop()
{
    record(QStringLiteral("sendTimerStop"));
}

void RecordingCanbus::sendTimerSync()
{
    record(QStringLiteral("sendTimerSync"));
}

void RecordingCanbus::sendTimerReset()
{
    record(QStringLiteral("sendTimerReset"));
}

void RecordingCanbus::sendLighting(uint8_t level)
{
    record(QStringLiteral("sendLighting %1").arg(level));
}

// A QMap runs in key order, so the text does not depend on how the pairs were inserted:
// destination 5, PGN 127250 and {2: 1, 1: 7} give "commandGroupFunction 5 127250 1=7,2=1".
void RecordingCanbus::commandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs)
{
    QStringList fields;
    for (auto it = fieldValuePairs.cbegin(); it != fieldValuePairs.cend(); ++it)
        fields << QStringLiteral("%1=%2").arg(it.key()).arg(it.value().toLongLong());
    record(QStringLiteral("commandGroupFunction %1 %2 %3").arg(destination).arg(commandPGN).arg(fields.join(',')));
}

void RecordingCanbus::requestBANDGOffset(uchar destination)
{
    record(QStringLiteral("requestBANDGOffset %1").arg(destination));
}

void RecordingCanbus::setMHUOffset(uchar destination, short value)
{
    record(QStringLiteral("setMHUOffset %1 %2").arg(destination).arg(value));
}

void RecordingCanbus::setHeadingOffset(uchar destination, short value)
{
    record(QStringLiteral("setHeadingOffset %1 %2").arg(destination).arg(value));
}

// The field is noted as its enum number and the flag as 1 or 0: field 1, value 4 and true give
// "setDamping 1 4 1".
void RecordingCanbus::setDamping(DampingField field, short value, bool cpu)
{
    record(QStringLiteral("setDamping %1 %2 %3").arg(int(field)).arg(value).arg(cpu));
}

void RecordingCanbus::RemoteDisplayStart(uchar destination)
{
    record(QStringLiteral("RemoteDisplayStart %1").arg(destination));
}

void RecordingCanbus::RemoteDisplayRequest(uchar destination)
{
    record(QStringLiteral("RemoteDisplayRequest %1").arg(destination));
}

void RecordingCanbus::RemoteDisplaySet(uchar destination, ushort channel)
{
    record(QStringLiteral("RemoteDisplaySet %1 %2").arg(destination).arg(channel));
}

void RecordingCanbus::RemoteDisplayEnd(uchar destination)
{
    record(QStringLiteral("RemoteDisplayEnd %1").arg(destination));
}

void RecordingCanbus::setSource(qulonglong id, QString sourceClass)
{
    record(QStringLiteral("setSource %1 %2").arg(id).arg(sourceClass));
}

void RecordingCanbus::setUnit(UnitField unit, UnitValue value)
{
    record(QStringLiteral("setUnit %1 %2").arg(int(unit)).arg(int(value)));
}

void RecordingCanbus::setTime(short value)
{
    record(QStringLiteral("setTime %1").arg(value));
}

QuietStatistics::QuietStatistics()
{
    if (QTimer *poll = findChild<QTimer *>(QStringLiteral("pollTimer")))
        poll->stop();
}

UiHarness::UiHarness(bool startNow) : UiHarness(nullptr, startNow) {}

// `backend` is bound to *m_ownBackend when no screens are passed, so m_ownBackend has to be
// declared ahead of it in the class. A backend passed in stays the caller's and must outlive the
// harness.
UiHarness::UiHarness(Backend *screens, bool startNow)
    : m_ownBackend(screens ? nullptr : std::make_unique<Backend>()), backend(screens ? *screens : *m_ownBackend)
{
    Backend::registerMetaTypes();
    m_previousDir = QDir::currentPath();
    // The working directory belongs to the whole process; the destructor puts it back before the
    // sysroot's folder goes.
    QDir::setCurrent(sysroot.workDir());
    bin.addBootEnvironmentTools();
    sysroot.addCanBufferCommands();
    QuitRequest::setHandler([this] { ++quits; });
    resetMenuActionState();

    // The hooks are connected before start(), so what the services emit while starting is recorded
    // too.
    QObject::connect(&backend, &Backend::menuModelEmitted, &m_hooks,
                     [this](const QString &title, const QStringList &list) {
                         listTitle = title;
                         listEntries = list;
                     });
    // Edit and colour pages share one title and one row list; the page emitted last is the one
    // kept.
    const auto keepPage = [this](const QString &title, const QList<QVariantMap> &rows) {
        pageTitle = title;
        pageRows = rows;
    };
    QObject::connect(&backend, &Backend::menuEditModelEmitted, &m_hooks, keepPage);
    QObject::connect(&backend, &Backend::menuColourModelEmitted, &m_hooks, keepPage);
    QObject::connect(&backend, &Backend::menuDataModelEmitted, &m_hooks,
                     [this](const QList<QVariantMap> &lines) { dataLines = lines; });
    QObject::connect(&backend, &Backend::menuPreviewModelEmitted, &m_hooks,
                     [this](const QString &layout) { preview = layout; });

    // With `startNow` false a test can first write board files and then call start() itself.
    if (startNow)
        start();
}

// Builds in order of dependence: the store and database first, the state machine last because it
// takes pointers to the others.
void UiHarness::start()
{
    store = std::make_unique<DataStore>();
    database = std::make_unique<Database>();
    store->database = database.get();
    connectDataStoreToScreens(store.get(), &backend);
    // Held by a plain pointer, since it has to be deleted on canThread and not by the harness's
    // own members.
    canbus = new RecordingCanbus(store.get(), database.get());
    canbus->moveToThread(&canThread);
    canThread.start();
    statistics = std::make_unique<QuietStatistics>();
    reader = std::make_unique<ButtonReader>(store.get());
    gpio = std::make_unique<RecordingGpio>();
    engine = std::make_unique<MenuHandler>(&backend, store.get());
    web = std::make_unique<WebRequestHandler>(store.get(), canbus, nullptr, statistics.get());
    connectControlServerPages(web.get(), store.get());
    machine = std::make_unique<QMLStateMachine>(&backend, store.get(), reader.get(), statistics.get(), web.get(),
                                                gpio.get(), engine.get(), canbus);
    machine->machine.start();
    // The state machine enters its first state from the event loop, so no state is active before
    // this.
    settle();
}

void UiHarness::resetMenuActionState()
{
    nightmode = false;
    currentRule = -1;
    dropdownOveride = -1;
    lastHue = 0;
    lastSaturation = 0;
    lastValue = 0;
    activeIndex = 0;
    currentPage = -1;
    CurrentLightingLevel = 0;
    LastLightingPercent = 0;
    ActiveLayout = 0;
    pageLayout.clear();
    h5000CPU = false;
    damp = false;
    RemoteDisplay = false;
    RemoteDisplayChannel = 0;
    RemoteDisplayAddress = 0;
    DeviceIDConfig.clear();
    g_canStats = CanStats{};
}

// A missing resource and a text that is not a JSON object both give an empty object.
QJsonObject UiHarness::builtInConfig()
{
    QFile file(QStringLiteral(":/config/config.default.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Takes down the users before what they point to: the state machine first, the database and store
// last. It also copes with a harness that was never started.
UiHarness::~UiHarness()
{
    machine.reset();
    web.reset();
    engine.reset();
    gpio.reset();
    reader.reset();
    statistics.reset();
    if (canbus) {
        // The CAN service's objects end on its thread, as in the display.
        RecordingCanbus *service = canbus;
        // Needs the thread's event loop, so it comes before quit(); blocking makes sure the
        // service is gone before the store and database it was given.
        QMetaObject::invokeMethod(service, [service] { delete service; }, Qt::BlockingQueuedConnection);
        canbus = nullptr;
    }
    canThread.quit();
    canThread.wait();
    g_pDataStore = nullptr;
    if (store)
        store->database = nullptr;
    database.reset();
    store.reset();
    // The handler captured `this` and must not outlive it.
    QuitRequest::setHandler({});
    QDir::setCurrent(m_previousDir);
}

// One letter is one press, settled before the next; other characters are skipped, so "M DD M" may
// be spaced for reading.
void UiHarness::press(const char *keys)
{
    for (const char *key = keys; *key; ++key) {
        switch (*key) {
        case 'M': menu(); break;
        case 'P': page(); break;
        case 'U': up(); break;
        case 'D': down(); break;
        case 'X':
            emit reader->exitMenu();
            settle();
            break;
        default: break;
        }
    }
}

void UiHarness::menu()
{
    emit reader->pressedMenu();
    settle();
}

void UiHarness::page()
{
    emit reader->pressedPage();
    settle();
}

void UiHarness::up()
{
    emit reader->pressedUp();
    settle();
}

void UiHarness::down()
{
    emit reader->pressedDown();
    settle();
}

void UiHarness::menuOnCell(int cell)
{
    up();
    // Set after the Up press, so that whatever the press did to the property is overwritten before
    // Menu.
    backend.setProperty("cellIndex", cell);
    menu();
}

void UiHarness::timeout()
{
    fire("menuTimeoutTimer");
}

// holdOffTimer is reached as a member, the others by object name; an unknown name gives null.
QTimer *UiHarness::timer(const char *timerName) const
{
    if (qstrcmp(timerName, "holdOffTimer") == 0)
        return &machine->holdOffTimer;
    return machine->findChild<QTimer *>(QString::fromLatin1(timerName));
}

// Makes a timer run out at once, without waiting for its interval. A name that is not found does
// nothing, and a repeating timer keeps running.
void UiHarness::fire(const char *timerName)
{
    QTimer *t = timer(timerName);
    if (!t)
        return;
    // As the timer itself: a single shot is over when it times out.
    if (t->isSingleShot())
        t->stop();
    // `timeout` is a private signal of QTimer, so it is invoked by name.
    QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection);
    settle();
}

void UiHarness::settle()
{
    // Several rounds, because a slot run in one may post events for the next. The CAN thread is
    // not waited for; RecordingCanbus::sync() does that.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// An unknown state name also answers false, so a misspelt one looks like an inactive state.
bool UiHarness::active(const char *stateName) const
{
    const auto *state = machine->machine.findChild<QAbstractState *>(QString::fromLatin1(stateName));
    return state && state->active();
}

namespace {

// The cursor's next stop: Down at most `count` times until it is on `index`.
bool moveTo(UiHarness &ui, int index, int count)
{
    // `count` presses make a full turn where the cursor wraps: among 5 entries, 3 to 1 takes three
    // (4, 0, 1). The bound also ends the loop when the index is never met.
    for (int i = 0; i < count && ui.menuIndex() != index; ++i)
        ui.down();
    if (ui.menuIndex() == index)
        return true;
    ui.failure = QStringLiteral("the cursor cannot reach entry %1").arg(index);
    return false;
}

} // namespace

// Follows the titles from wherever the menu is now; only from the data page does it open the menu
// first, on `cell` unless that is negative.
bool UiHarness::open(const QStringList &path, int cell)
{
    if (active("dataState")) {
        if (cell >= 0)
            menuOnCell(cell);
        else
            menu();
    }
    for (const QString &title : path) {
        // Asked anew for each title, since the press before may have led from the main list to a
        // page of rows, whose titles are held elsewhere.
        if (active("mainMenuState")) {
            const int index = listEntries.indexOf(title);
            if (index < 0) {
                failure = title + QStringLiteral(" is not in ") + listTitle;
                return false;
            }
            if (!moveTo(*this, index, listEntries.size()))
                return false;
            menu();
        } else if (!openRow(title)) {
            return false;
        }
    }
    return true;
}

bool UiHarness::openRow(const QString &title)
{
    // Takes the first of equal titles; openRowAt() reaches the others.
    const int index = rowTitles().indexOf(title);
    if (index < 0) {
        failure = title + QStringLiteral(" is not a row of ") + pageTitle;
        return false;
    }
    return openRowAt(index);
}

bool UiHarness::openRowAt(int index)
{
    if (!moveTo(*this, index, pageRows.size()))
        return false;
    menu();
    return true;
}

// While a dropdown is open, menuIndex() is taken as the place among its options. Without `save`
// the cursor is left on the option and Menu is not pressed.
bool UiHarness::choose(const QString &label, bool save)
{
    if (openDropdown() < 0) {
        failure = QStringLiteral("no dropdown is open");
        return false;
    }
    const QVariantList options = pageRows.value(openDropdown()).value(QStringLiteral("options")).toList();
    int index = -1;
    for (int i = 0; i < options.size() && index < 0; ++i) {
        if (options.at(i).toString() == label)
            index = i;
    }
    if (index < 0) {
        failure = label + QStringLiteral(" is not an option");
        return false;
    }
    if (!moveTo(*this, index, options.size()))
        return false;
    if (save)
        menu();
    return true;
}

// `shown` is the number without its decimal point: with "tens" 2 and "decimal" 1, 12.5 is passed
// as 125. True means the presses were made; the value reached is not compared.
bool UiHarness::enterNumber(const QString &title, int shown)
{
    const QVariantMap r = row(title);
    if (r.value(QStringLiteral("type")).toString() != QStringLiteral("numeric")) {
        failure = title + QStringLiteral(" is not a numeric row");
        return false;
    }
    const int count = r.value(QStringLiteral("tens")).toInt() + r.value(QStringLiteral("decimal")).toInt();
    if (!openRow(title))
        return false;
    for (int position = 0; position < count; ++position) {
        if (!moveTo(*this, position, count))
            return false;
        menu();
        // The digit of `value` at this position, counted from the left. With three positions 125
        // is divided twice, once and not at all, giving 1, 2 and 5; digits beyond the count drop
        // out, so 1234 starts with 2.
        const auto digitOf = [&](int value) {
            for (int i = position; i < count - 1; ++i)
                value /= 10;
            return value % 10;
        };
        const int wanted = digitOf(shown);
        // After the Menu press menuIndex() is read as the whole number being edited, so its digit
        // is worked out again after each press. The guards end the loops where a limit of the row
        // stops the digit short.
        for (int guard = 0; guard < 10 && digitOf(menuIndex()) < wanted; ++guard)
            up();
        for (int guard = 0; guard < 10 && digitOf(menuIndex()) > wanted; ++guard)
            down();
        menu();
    }
    page();
    return true;
}

QStringList UiHarness::rowTitles() const
{
    QStringList titles;
    for (const QVariantMap &r : pageRows)
        titles << r.value(QStringLiteral("name")).toString();
    return titles;
}

// An unknown title gives index -1, for which value() answers an empty map.
QVariantMap UiHarness::row(const QString &title) const
{
    return pageRows.value(rowTitles().indexOf(title));
}

// A missing row gives an empty string, while a row without "active" counts as showing option 0.
QString UiHarness::shownOption(const QString &title) const
{
    const QVariantMap r = row(title);
    return r.value(QStringLiteral("options")).toList().value(r.value(QStringLiteral("active")).toInt()).toString();
}
