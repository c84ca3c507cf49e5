#pragma once

// The menu engine: walks the menu tree from the two roots, keeps the cursor, runs the function
// members of lists, pages, rows and options, and publishes the menus through Backend. It reads
// no keys: the UI state machine calls one slot per key or menu event and follows its signals.

#include "CanCompiler.h"
#include "MenuDefines.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

class Backend;
class DataStore;

class MenuHandler : public QObject
{
    Q_OBJECT

public:
    MenuHandler(Backend *backend, DataStore *store, QObject *parent = nullptr);

    // The open page's type; 6 while a list is shown. Colour actions take 0 to 5 as the role.
    virtual int GetCurrentPageType();
    // Backend's "cellIndex": the cell being edited.
    virtual int GetCurrentCell();
    // Backend's "MOB": actions address the MOB page while it is shown.
    virtual bool GetMOB();
    // The page every action of the open menu addresses: the one shown when the menu was entered,
    // however the control server, the network or a timer has changed the active page since.
    // Outside the menu, the page shown now.
    virtual int GetAddressedPage();
    // The same, but never the MOB page: the page of cells active then, also while the MOB page was
    // shown (for actions on the pages of cells).
    virtual int GetAddressedOrdinaryPage();
    // The open menu edits a cell (Backend's "cellIndex" 0 or more) that the page it addresses does
    // not have: the page changed under the selection, or the document lost the cell.
    virtual bool addressedCellMissing();
    // An action that shows a page of its own (a page just added) has the menu address it.
    void addressPage(int page);
    // Back to the page addressed when the menu was entered.
    void addressEntryPage();
    virtual QSharedPointer<MenuPage> getCurrentPage();
    // The page the open page was opened from; null when there is none.
    virtual QSharedPointer<MenuPage> getParentPage();
    // The next draw runs the populate of the open list or page first.
    virtual void redraw();
    // Populates skip their network requests while set.
    virtual bool isRedraw();
    // True while the pages left open are ended because the menu was left without Back: an exit
    // that undoes what its page made (a page just added) keeps it then.
    bool isLeaving() const;
    // The state machine calls it when the menu has been left by any route. Unless the menu was
    // left by exitMenu (which runs no exit), the open page's exit runs, then those of the pages
    // it was opened from; nothing is redrawn or refreshed for them afterwards.
    void leaveMenu();

    // An entry of the open list or a row of the open page as the cursor saw it.
    struct Entry
    {
        // Held, so that no entry made afresh can take the address of one seen.
        QSharedPointer<MenuItem> item;
        QSharedPointer<MenuPageItem> row;
        QString title;
        int kind = 0;

        bool sameObject(const Entry &other) const { return item == other.item && row == other.row; }
    };

public slots:
    virtual void enterMenu();
    virtual void enterCellEditMenu();
    virtual void enterSubMenu();
    virtual void backMenu();
    virtual void openOption();
    virtual void openDigit();
    virtual void closeDropDown();
    virtual void saveSetting();
    virtual void incrementMenuIndex();
    virtual void decrementMenuIndex();
    virtual void redrawNow();

    void drawEditMenu(int nextIndex);
    void drawDataMenu();

public:
    void drawMenu(int index);
    void openSubPage(QSharedPointer<MenuPage> page, bool back);
    void openDropDown();
    void openNumeric();

signals:
    void exitMenu();
    void backMenuSignal();
    void startMenuTimeout();
    void stopMenuTimeout();
    void forceBootload();
    void enterEditMenu();
    void enterPreviewMenu();
    void enterColourMenu();
    void enterSubSelectMenu();
    void enterEventLogs();
    void cancelTransition();
    void toggleTestPage(bool show);
    void Dropdown();
    void Numeric();
    void TriggerMOB();
    void SilenceMOB();
    void ClearMOB();
    void setTimer(ushort time);
    void startTimer();
    void stopTimer();
    void syncTimer();
    void resetTimer();
    void RemoteDisplayStart(uchar to);
    void RemoteDisplayRequest(uchar to);
    void RemoteDisplaySet(uchar to, ushort channel);
    void RemoteDisplayEnd(uchar to);
    void CommandGroupFunction(uchar destination, uint commandPGN, QMap<quint8, QVariant> fieldValuePairs);
    void RequestBANDGOffset(uchar destination);
    void SetMHUOffset(uchar destination, short value);
    void SetHeadingOffset(uchar destination, short value);
    void SetDamping(DampingField field, short value, bool cpu);
    void setUnit(UnitField unit, UnitValue value);
    void setTime(short value);
    void setSource(qulonglong id, QString sourceClass);

protected:
    bool redrawPending = false;
    // A redraw requested while an option list or a digit was open: it runs when that closes.
    bool redrawDeferred = false;
    // Between entering a root and leaving the menu.
    bool menuShown = false;
    bool leaving = false;
    // The MOB flag when the menu was entered: actions address the page shown then.
    bool mobAtEntry = false;
    // What GetAddressedPage and GetAddressedOrdinaryPage answer, and did when the menu was entered.
    struct PageAddress
    {
        int shown = 0;
        int cells = 0;
    };
    PageAddress entryAddress;
    PageAddress address;
    bool menuTimeoutArmed = true;
    int editValue = 0;
    Backend *backend = nullptr;
    DataStore *store = nullptr;
    QList<int> indexStack;
    QSharedPointer<MenuPage> openPage;
    QList<QSharedPointer<MenuPage>> pageStack;
    QSharedPointer<MenuList> openList;
    // The row whose option list or digits are open, followed by identity across rebuilds.
    QSharedPointer<MenuPageItem> editedRow;
    QTimer menuDataTimer;

private:
    // Opens a root list with a clean slate.
    void enterRoot(const QSharedPointer<MenuList> &root);
    // An empty stack (broken pairing) gives 0.
    int popIndex();
    // The cursor properties, read and written through the property system.
    int cursor(const char *name) const;
    void setCursor(const char *name, int value);
    void restartTimeout();
    // The row whose editor is open (the one in `openDropdown`), or null.
    QSharedPointer<MenuPageItem> openRow() const;
    // Where `row`, last seen at `seenAt`, stands on `page` now: still at `seenAt` (several rows may
    // hold one object), else the same object elsewhere, else the first row of its title and kind;
    // -1 when it is gone.
    int indexOfRow(const QSharedPointer<MenuPage> &page, const QSharedPointer<MenuPageItem> &row, int seenAt) const;
    // After a rebuild with a row open: the row keeps its editor wherever it now stands, or, gone,
    // is closed without saving. False when it was closed.
    bool followEditedRow(const QSharedPointer<MenuPage> &page);
    // Runs a redraw kept back while an option list or a digit was open.
    void takeDeferredRedraw();
    QList<Entry> shownEntries() const;
    // Where the entry at `index` of `before` stands among those shown now that a populate has
    // rebuilt them, so that the highlight stays on what the user saw (a device that a redraw
    // moved): the same object, else the same occurrence of its title; when it is gone, the nearest
    // entry after it that is still there, else before it; else `index`. A list or page shown empty
    // highlights the first entry that arrives.
    int findAgain(const QList<Entry> &before, int index) const;
    // The open row as its kind; null when it is of another kind or gone.
    template <typename Row>
    QSharedPointer<Row> openRowAs(quint8 kind) const
    {
        const QSharedPointer<MenuPageItem> row = openRow();
        return row && row->itemKind == kind ? qSharedPointerCast<Row>(row) : QSharedPointer<Row>();
    }
    int rowCount(const QSharedPointer<MenuPage> &page) const;
    // The next cursor among `count` entries, wrapping at both ends; a cursor left past the end by
    // a shortened list goes to the first entry (Down) or the last (Up).
    static int wrapStep(int index, int count, bool down);
    // Down (true) and Up, by what the cursor is on.
    void stepCursor(bool down);
    // Down and Up at list and page level.
    void stepEntry(bool down);
    void stepOption(const QSharedPointer<MenuPageItemDropdown> &row, bool down);
    void stepDigitCursor(const QSharedPointer<MenuPageItemNumeric> &row, bool down);
    void stepDigit(bool down);
    // Rows below a colour page's first row are reachable only while its colour dropdown is on
    // one of its last four options.
    bool colourRowsLocked(const QSharedPointer<MenuPage> &page);

    // Function members, each checked first: an empty one is logged and gives 0 or no text.
    void runPopulate(const MenuFunction &populate, const QString &owner);
    int rowValue(const QSharedPointer<MenuPageItem> &row);
    QVariantMap rowModel(const QSharedPointer<MenuPageItem> &row);
};
