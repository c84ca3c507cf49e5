#pragma once

// The menu engine on a fresh board: the real Backend, a data store on a temporary sysroot, and
// small menu trees whose members record every call with its arguments.

#include "Backend.h"
#include "DataStoreFixture.h"
#include "MenuActions.h"
#include "MenuDefines.h"
#include "MenuHandler.h"

#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <vector>

// Opens the engine's members to the tests.
class TestMenuHandler : public MenuHandler
{
public:
    using MenuHandler::MenuHandler;
    using MenuHandler::editValue;
    using MenuHandler::indexStack;
    using MenuHandler::menuDataTimer;
    using MenuHandler::menuTimeoutArmed;
    using MenuHandler::openList;
    using MenuHandler::openPage;
    using MenuHandler::pageStack;
    using MenuHandler::redrawPending;
};

// The engine's index stack, bottom first.
using Stack = std::vector<int>;

// What the cursor and the stacks hold, per the engine's modes.
enum class Mode { List, Page, DropdownOpen, NumericOpen, DigitOpen };

class MenuTest : public DataStoreTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the engine; tests that change the store's document first call it later.
    void makeEngine();

    // Recording members: each call appends "<what>" (with its arguments where they matter).
    MenuFunction recordPopulate(const QString &what);
    QSharedPointer<MenuPageItemDropdown> dropdown(const QString &title, int *current, const QStringList &labels);
    QSharedPointer<MenuPageItemNumeric> numeric(const QString &title, int *value, int tens, int decimal);
    QSharedPointer<MenuPageDataItem> line(const QString &title, const QString &text);
    QSharedPointer<MenuPage> page(const QString &title, int type, MenuPageItems *rows,
                                  MenuDataItems *lines = &EmptyDataEntry);
    // Row and line lists that live as long as the test, like the globals they stand for.
    MenuPageItems *rows(const MenuPageItems &items = {});
    MenuDataItems *lines(const MenuDataItems &items = {});
    QSharedPointer<MenuList> list(const QString &title, QSharedPointer<MenuList> *parent,
                                  const QList<QSharedPointer<MenuItem>> &entries);
    static QSharedPointer<MenuItem> submenu(const QString &title, const QSharedPointer<MenuList> &child);

    // Checks the cursor properties and the stacks against the mode table. `row` is the open row,
    // `position` the open digit.
    void expectMode(Mode mode, int row = -1, int position = -1);

    int menuIndex() const { return backend.menuIndex; }
    int openDropdown() const { return backend.openDropdown; }
    int digit() const { return backend.digit; }
    Stack stack() const { return Stack(engine->indexStack.begin(), engine->indexStack.end()); }
    QString openTitle() const { return engine->openPage ? engine->openPage->title : QString(); }

    Backend backend;
    std::unique_ptr<InspectableStore> store;
    std::unique_ptr<TestMenuHandler> engine;
    QStringList calls;

private:
    QList<std::shared_ptr<MenuPageItems>> m_rowLists;
    QList<std::shared_ptr<MenuDataItems>> m_lineLists;
    QList<QSharedPointer<MenuList>> m_savedLists;
};

// Spies on every engine signal the state machine follows, in order of emission.
class EngineSignals : public QObject
{
public:
    explicit EngineSignals(MenuHandler *engine);
    QStringList take();

    QStringList seen;
};
