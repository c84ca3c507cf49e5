#pragma once

// The display's UI without screens, on a fresh board: the real Backend, DataStore and Database on
// a temporary sysroot (its /opt/VYR the working directory), the keypad decoder, the menu engine,
// the web request handler (no server, no graph store; its page requests reach the data store) and
// the UI state machine, with recording
// stand-ins for the GPIO writer, the board statistics
// and the CAN service (on a thread of its own, as in the display). Keys are pressed by emitting
// the decoder's signals; every press runs events until the machine is idle. The last menu the
// engine published is kept.
//
//     UiHarness ui;
//     ui.press("MDDDM");                     // Menu, Down three times, Menu
//     EXPECT_EQ(ui.listTitle, "This Display");

#include "Backend.h"
#include "ButtonReader.h"
#include "Canbus.h"
#include "DataStore.h"
#include "Database.h"
#include "FakeBin.h"
#include "GPIOWriter.h"
#include "MenuHandler.h"
#include "QMLStateMachine.h"
#include "Statistics.h"
#include "TempSysroot.h"
#include "WebRequestHandler.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <memory>

// Records every request the state machine passes on to the CAN service, as text ("sendMOB",
// "setUnit 5125 1"), with " (wrong thread)" appended when it ran off the CAN thread. Sends nothing.
class RecordingCanbus : public Canbus
{
public:
    RecordingCanbus(DataStore *store, Database *database);

    QStringList calls() const;
    void clearCalls();
    // Returns once every request queued to the CAN thread so far has run.
    void sync();

    void sendMOB() override;
    void sendClearMOB() override;
    void sendTimerValue(ushort time) override;
    void sendTimerStart() override;
    void sendTimerStop() override;
    void sendTimerSync() override;
    void sendTimerReset() override;
    void sendLighting(uint8_t level) override;
    void commandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs) override;
    void requestBANDGOffset(uchar destination) override;
    void setMHUOffset(uchar destination, short value) override;
    void setHeadingOffset(uchar destination, short value) override;
    void setDamping(DampingField field, short value, bool cpu) override;
    void RemoteDisplayStart(uchar destination) override;
    void RemoteDisplayRequest(uchar destination) override;
    void RemoteDisplaySet(uchar destination, ushort channel) override;
    void RemoteDisplayEnd(uchar destination) override;
    void setSource(qulonglong id, QString sourceClass) override;
    void setUnit(UnitField unit, UnitValue value) override;
    void setTime(short value) override;

private:
    void record(const QString &call);

    mutable QMutex m_mutex;
    QStringList m_calls;
};

// Records "setLow" and "setHigh".
class RecordingGpio : public GPIOWriter
{
public:
    using GPIOWriter::GPIOWriter;
    void setHigh() override { calls << QStringLiteral("setHigh"); }
    void setLow() override { calls << QStringLiteral("setLow"); }

    QStringList calls;
};

// Board statistics that never poll; tests emit its warnings themselves.
class QuietStatistics : public Statistics
{
public:
    QuietStatistics();
};

class UiHarness
{
    std::unique_ptr<Backend> m_ownBackend;
    // Context of the harness's own connections to Backend, which may outlive it.
    QObject m_hooks;

public:
    // With `startNow` false, call start() after preparing the board (config.json, config.ini, ...).
    explicit UiHarness(bool startNow = true);
    // On the screens' Backend (a Quick test's), instead of one of its own.
    explicit UiHarness(Backend *screens, bool startNow = true);
    ~UiHarness();
    UiHarness(const UiHarness &) = delete;
    UiHarness &operator=(const UiHarness &) = delete;

    // Creates the services as start-up does and starts the machine.
    void start();
    // The built-in configuration document, to edit and write into the sysroot before start().
    static QJsonObject builtInConfig();
    // The menu actions' shared variables back at their start values (the constructor does this:
    // they live for the whole test program).
    static void resetMenuActionState();

    // Keys in order: 'M' Menu, 'P' Page, 'U' Up, 'D' Down, 'X' the decoder's exitMenu (held
    // Lighting key). Anything else is skipped.
    void press(const char *keys);
    void menu();
    void page();
    void up();
    void down();
    // Up in the data view, `cell` as the selected cell, then Menu: the cell edit menu.
    void menuOnCell(int cell = 0);
    // The menu's 60 s time-out, now.
    void timeout();
    // Any of the machine's timers by name ("cellSelectTimer", "holdOffTimer", ...) times out now.
    void fire(const char *timerName);
    // Runs events until nothing is left for the machine.
    void settle();

    // Menus by their titles. Each returns false, with the reason in `failure`, when the title is
    // not on screen or the cursor cannot reach it.
    // From the data view (or with `cell` selected when 0 or more), or from the list or page on
    // screen, through the entries and page rows titled in `path`, each reached with Down and
    // opened with Menu.
    bool open(const QStringList &path, int cell = -1);
    // Down to the row titled `title` (or at `index`) of the page on screen, then Menu.
    bool openRow(const QString &title);
    bool openRowAt(int index);
    // In the open dropdown: Down to the option labelled `label` (each option passed runs its
    // Feedback), then with `save` Menu.
    bool choose(const QString &label, bool save = true);
    // Opens the numeric row `title`, edits its digits, most significant first, to show the
    // non-negative `shown` (decimals implied), saving each digit, and closes it with Page.
    bool enterNumber(const QString &title, int shown);
    // The rows of the page on screen by title; the option a dropdown row shows, as text.
    QStringList rowTitles() const;
    QVariantMap row(const QString &title) const;
    QString shownOption(const QString &title) const;
    QString failure;

    // Whether the machine's state of that name ("dataState", "mainMenuState", ...) is active.
    bool active(const char *stateName) const;
    QTimer *timer(const char *timerName) const;

    int menuIndex() const { return backend.menuIndex; }
    int openDropdown() const { return backend.openDropdown; }
    int digit() const { return backend.digit; }
    int cellIndex() const { return backend.cellIndex; }
    Backend::State state() const { return backend.state; }

    // The last list (title and entries), page (title and rows, of edit and colour pages alike),
    // read-only lines and layout preview the engine published.
    QString listTitle;
    QStringList listEntries;
    QString pageTitle;
    QList<QVariantMap> pageRows;
    QList<QVariantMap> dataLines;
    QString preview;

    TempSysroot sysroot;
    FakeBin bin;
    Backend &backend;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<Database> database;
    std::unique_ptr<ButtonReader> reader;
    std::unique_ptr<RecordingGpio> gpio;
    std::unique_ptr<QuietStatistics> statistics;
    std::unique_ptr<MenuHandler> engine;
    std::unique_ptr<WebRequestHandler> web;
    std::unique_ptr<QMLStateMachine> machine;
    // Lives on `canThread`.
    RecordingCanbus *canbus = nullptr;
    QThread canThread;
    // Quit requests the data store made.
    int quits = 0;

private:
    QString m_previousDir;
};
