#pragma once

// The System menu's network pages driven by keys through the UI harness (the real state machine,
// menu engine, data store and device database on a fresh board). Every request the menus send to
// the CAN service is recorded as text ("setUnit 5123 1", "setDamping 69 4 0"), together with
// whatever `snapshot` reads at the moment the signal leaves.

#include "UiHarness.h"

#include "EventLoop.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "Database.h"
#include "DatabaseKeys.h"
#include "MenuActions.h"

#include <QMap>

#include <gtest/gtest.h>

#include <functional>

class NetworkMenuTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // 'M' Menu, 'P' Page, 'U' Up, 'D' Down, 'X' the keypad's exit hold.
    void press(const char *keys) { ui.press(keys); }
    // Menu, then Down to the System list's entry of that title, then Menu.
    void openSystemEntry(const QString &title);
    // On the open page: Down to the row of that title, open it, move `steps` options (Down when
    // positive, Up when negative) and save.
    void choose(const QString &row, int steps);
    // Down to the row of that title, and Menu on it.
    void openRow(const QString &row) { ASSERT_TRUE(ui.openRow(row)) << qPrintable(ui.failure); }
    bool inDataView() const { return ui.active("dataState"); }

    int menuIndex() const { return ui.menuIndex(); }
    int openDropdown() const { return ui.openDropdown(); }
    QString listTitle() const { return ui.listTitle; }
    QStringList listEntries() const { return ui.listEntries; }
    QString pageTitle() const { return ui.pageTitle; }
    QStringList rowTitles() const { return ui.rowTitles(); }
    // The options of a row of the page last drawn, and its current option.
    QStringList options(int row) const;
    int active(int row) const;
    QString lineText(const QString &title) const;

    QString read(const QString &section, const QString &key) const { return database->ReadSectionAndKey(section, key); }
    void write(const QString &section, const QString &key, const QString &value)
    {
        database->WriteSectionAndKey(section, key, value);
    }
    // A device's record as the CAN side writes it, and its key in "candevices".
    void addDevice(const QString &id, const QMap<QString, QString> &record);
    // The device's key and record gone, as when it answers under another NAME.
    void removeDevice(const QString &id);
    // The CAN service's request to redraw the menu shown, as it sends it when it has filed a device.
    void redrawFromNetwork();
    // Devices come and go under an open list or page: after each change and the network's redraw,
    // the entries shown and the one highlighted.
    struct DeviceStep
    {
        const char *name;
        std::function<void()> change;
        QStringList shown;
        QString highlighted;
    };
    void expectHighlights(const QList<DeviceStep> &steps);
    void writeWorkFile(const QString &name, const QByteArray &content) const;

    // Runs with the database at the moment each recorded request leaves.
    std::function<QString()> snapshot;
    QStringList sent;
    QStringList snapshots;

    // Made before the harness: the data store's clock starts with it.
    FakeClock clock;
    LogCapture log;
    UiHarness ui;
    TempSysroot &sysroot = ui.sysroot;
    Backend &backend = ui.backend;
    std::unique_ptr<DataStore> &store = ui.store;
    std::unique_ptr<Database> &database = ui.database;
    std::unique_ptr<MenuHandler> &engine = ui.engine;
    const QList<QVariantMap> &pageRows = ui.pageRows;
    const QList<QVariantMap> &dataLines = ui.dataLines;

private:
    void record(const QString &call);
};
