#pragma once

// The System menu's network pages driven by keys on a fresh board: the engine, a data store and a
// device database in a temporary sysroot. Every request the menus send to the CAN service is
// recorded as text ("setUnit 5123 1", "setDamping 69 4 0"), together with the database as it was
// when the signal left.

#include "MenuFixture.h"
#include "MenuKeys.h"

#include "Database.h"
#include "DatabaseKeys.h"

#include <QMap>

#include <functional>

class NetworkMenuTest : public MenuTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // 'M' Menu, 'P' Page, 'U' Up, 'D' Down.
    void press(const char *keys);
    // Menu, then Down to the System list's entry of that title, then Menu.
    void openSystemEntry(const QString &title);

    // On the open page: Down to the row of that title, open it, move `steps` options (Down when
    // positive, Up when negative) and save.
    void choose(const QString &row, int steps);
    // Down to the row of that title, and Menu on it.
    void openRow(const QString &row);

    QString listTitle() const { return m_listTitle; }
    QStringList listEntries() const { return m_listEntries; }
    QString pageTitle() const { return m_pageTitle; }
    QStringList rowTitles() const;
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

    // Runs with the database at the moment each recorded request leaves.
    std::function<QString()> snapshot;
    QStringList sent;
    QStringList snapshots;

    std::unique_ptr<Database> database;
    std::unique_ptr<MenuKeys> keys;
    QList<QVariantMap> pageRows;
    QList<QVariantMap> dataLines;

private:
    void record(const QString &call);

    QString m_listTitle;
    QStringList m_listEntries;
    QString m_pageTitle;
};
