#pragma once

// The menu actions driven by keys: the real menu tree, engine, Backend and data store on a fresh
// board with the built-in documents and a real device database, keys as the state machine turns
// them into engine calls, and the last models the engine published.

#include "MenuFixture.h"
#include "MenuKeys.h"

#include "Database.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>

#include <functional>

class ActionTest : public MenuTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // 'M' Menu, 'P' Page, 'U' Up, 'D' Down; each key's consequences settle before the next.
    void press(const char *sequence);
    // From the data view (with `cell` selected when 0 or more), or from the list or page on
    // screen, through the entries and page rows titled in `path`, each reached with Up or Down
    // and opened with Menu.
    void open(const QStringList &path, int cell = -1);
    // Moves to the row titled `title` of the open page and presses Menu on it.
    void openRow(const QString &title);
    void openRowAt(int index);
    // In the open dropdown: highlights the option labelled `label` (its Feedback runs), and with
    // `save` saves it with Menu.
    void highlight(const QString &label) { choose(label, false); }
    void choose(const QString &label, bool save = true);
    // Opens the numeric row `title` and edits its digits, most significant first, to show the
    // non-negative `shown` (decimals implied), saving each digit; then closes the row with Page.
    void enterNumber(const QString &title, int shown);
    // Leaves the menu by the keypad's exit, as the state machine does.
    void leaveMenu();
    // The menu's 60 s time-out, now.
    void timeout() { keys->timeout(); }

    // Where the keys have taken the display: the data view, a list, a page with no row open, an
    // open dropdown, an open numeric row, an open digit.
    bool inDataView() const { return keys->state == MenuKeys::Data; }
    bool atList() const { return keys->state == MenuKeys::List; }
    bool atPage() const { return keys->state == MenuKeys::Page || keys->state == MenuKeys::DropdownClose; }
    bool dropdownOpen() const { return keys->state == MenuKeys::DropdownOpen; }
    bool numericOpen() const { return keys->state == MenuKeys::NumericOpen; }
    bool digitOpen() const { return keys->state == MenuKeys::NumericDigit; }

    // The page on screen as last drawn: title, rows and a row by title.
    QString pageTitle() const { return m_pageTitle; }
    QStringList rowTitles() const;
    QVariantMap row(const QString &title) const;
    int rowIndex(const QString &title) const;
    // The option shown on a dropdown row, as text.
    QString shownOption(const QString &title) const;
    QStringList listEntries() const { return m_listEntries; }
    QString listTitle() const { return m_listTitle; }
    QList<QVariantMap> dataLines() const { return m_lines; }

    // config.json as saved on disk, and one of its cells (page -1: the MOB page).
    QJsonObject savedDocument() const;
    QJsonObject savedCell(int page, int cell) const;

    // Changes the document as an outside edit would, and pushes it through the data store.
    void editDocument(const std::function<void(QJsonObject &)> &edit);
    void setPortrait(bool portrait);
    // Writes a key of a cell (page -1: the MOB page) into the document in memory, as a hand edit;
    // an undefined value removes the key.
    void editCell(int page, int cell, const QString &key, const QJsonValue &value);

    std::unique_ptr<Database> database;
    std::unique_ptr<MenuKeys> keys;

private:
    void moveTo(int index, int count);

    QString m_listTitle;
    QStringList m_listEntries;
    QString m_pageTitle;
    QList<QVariantMap> m_rows;
    QList<QVariantMap> m_lines;
};
