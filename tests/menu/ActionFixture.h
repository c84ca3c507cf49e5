#pragma once

// The menu actions driven by keys through the UI harness: the real menu tree, engine, state
// machine, Backend, data store and device database on a fresh board with the built-in documents,
// a hand-driven clock and the log captured. Keys settle before the next; the harness keeps the
// last models the engine published.

#include "UiHarness.h"

#include "EventLoop.h"

#include "MenuActions.h"

#include "ConfigHandler.h"
#include "FakeClock.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QVariantMap>

#include <functional>
#include <ostream>

class ActionTest : public ::testing::Test
{
protected:
    // 'M' Menu, 'P' Page, 'U' Up, 'D' Down, 'X' the keypad's menu exit.
    void press(const char *sequence) { ui.press(sequence); }
    // From the data view (with `cell` selected when 0 or more), or from the list or page on
    // screen, through the entries and page rows titled in `path`, each opened with Menu.
    void open(const QStringList &path, int cell = -1) { ASSERT_TRUE(ui.open(path, cell)) << qPrintable(ui.failure); }
    void openRow(const QString &title) { ASSERT_TRUE(ui.openRow(title)) << qPrintable(ui.failure); }
    void openRowAt(int index) { ASSERT_TRUE(ui.openRowAt(index)) << qPrintable(ui.failure); }
    // In the open dropdown: highlights `label` (its Feedback runs) and with `save` saves it.
    void highlight(const QString &label) { choose(label, false); }
    void choose(const QString &label, bool save = true)
    {
        ASSERT_TRUE(ui.choose(label, save)) << qPrintable(ui.failure);
    }
    void enterNumber(const QString &title, int shown)
    {
        ASSERT_TRUE(ui.enterNumber(title, shown)) << qPrintable(ui.failure);
    }
    // Leaves the menu by the keypad's exit; the engine is not told.
    void leaveMenu() { press("X"); }
    void timeout() { ui.timeout(); }

    // Where the keys have taken the display.
    bool inDataView() const { return ui.active("dataState"); }
    bool atList() const { return ui.active("mainMenuState"); }
    bool atPage() const { return ui.active("editMenuState") && ui.openDropdown() < 0; }
    bool dropdownOpen() const { return ui.active("dropdownOpenState"); }
    bool numericOpen() const { return ui.active("numericOpenState"); }
    bool digitOpen() const { return ui.active("numericDigitState"); }

    int menuIndex() const { return ui.menuIndex(); }
    int openDropdown() const { return ui.openDropdown(); }
    QString pageTitle() const { return ui.pageTitle; }
    QStringList rowTitles() const { return ui.rowTitles(); }
    QVariantMap row(const QString &title) const { return ui.row(title); }
    int rowIndex(const QString &title) const { return ui.rowTitles().indexOf(title); }
    QString shownOption(const QString &title) const { return ui.shownOption(title); }
    QStringList listEntries() const { return ui.listEntries; }
    QString listTitle() const { return ui.listTitle; }
    QList<QVariantMap> dataLines() const { return ui.dataLines; }

    // The MOB page on screen: enabled in the document and raised from the network.
    void showMobPage();

    // config.json as saved on disk, and one of its cells (page -1: the MOB page).
    QJsonObject savedDocument() const;
    QJsonObject savedCell(int page, int cell) const;
    // Changes the document as an outside edit would, and pushes it through the data store.
    void editDocument(const std::function<void(QJsonObject &)> &edit);
    void setPortrait(bool portrait);
    // Writes a key of a cell (page -1: the MOB page); an undefined value removes the key.
    void editCell(int page, int cell, const QString &key, const QJsonValue &value);

    // The store's saves are made on saving threads: what it was asked to save is on file first.
    QByteArray readWorkFile(const QString &name) const
    {
        if (store)
            store->FlushPendingSaves();
        return ui.sysroot.readFile("/opt/VYR/" + name);
    }

    FakeClock clock;
    LogCapture log;
    UiHarness ui;
    Backend &backend = ui.backend;
    std::unique_ptr<DataStore> &store = ui.store;
    std::unique_ptr<MenuHandler> &engine = ui.engine;
    std::unique_ptr<Database> &database = ui.database;
    int &quits = ui.quits;
};
