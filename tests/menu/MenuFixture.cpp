/*
 * Builds small menu trees whose callbacks append to one shared list, calls, so a test can compare
 * what the engine invoked, and in what order. SetUp remembers the global menu lists and TearDown
 * puts them back; in between, makeEngine creates the store and the engine on it. Recording
 * callbacks compare the pointers they receive with the fixture's own and write a "bad arguments"
 * entry on a mismatch. expectMode checks cursor and stacks together, and EngineSignals keeps
 * emitted signal names in a list of its own.
 */
#include "MenuFixture.h"

#include "UiHarness.h"

namespace {

// Returns the addresses of the global handles, so they can be both read and written back. SetUp
// and TearDown pair the entries by position, so the order has to stay fixed.
QList<QSharedPointer<MenuList> *> menuHandles()
{
    using namespace MenuInterface;
    return {&mainMenu, &cellEdit, &cellNightEdit, &pageMenu, &systemMenu, &displayMenu, &canDevices};
}

} // namespace

void MenuTest::SetUp()
{
    DataStoreTest::SetUp();
    // Only the shared pointers are copied: TearDown restores which list each handle pointed to,
    // not changes made inside a list. The copy is taken before the reset below can touch the
    // handles.
    for (QSharedPointer<MenuList> *handle : menuHandles())
        m_savedLists.append(*handle);
    UiHarness::resetMenuActionState();
}

void MenuTest::TearDown()
{
    // The engine was built with a raw pointer to the store, so it goes first.
    engine.reset();
    store.reset();
    const auto handles = menuHandles();
    for (int i = 0; i < handles.size(); ++i)
        *handles.at(i) = m_savedLists.at(i);
    DataStoreTest::TearDown();
}

void MenuTest::makeEngine()
{
    store = makeStore();
    engine = std::make_unique<TestMenuHandler>(&backend, store.get());
}

MenuFunction MenuTest::recordPopulate(const QString &what)
{
    // The store and engine are looked up when the callback runs, not when it is made, so a tree
    // can be built before makeEngine.
    return [this, what](DataStore *s, MenuHandler *m, Backend *b) {
        calls << (s == store.get() && m == engine.get() && b == &backend ? what : what + ":bad arguments");
    };
}

// The row reads *current at each call, so the int must outlive it. Saving an option only records;
// *current keeps its value unless the test changes it. Title "Units" with label "Metric" gives
// "get Units", "save Units:Metric" and, with the cursor on 1, "preview Units:Metric at 1".
QSharedPointer<MenuPageItemDropdown> MenuTest::dropdown(const QString &title, int *current, const QStringList &labels)
{
    auto row = QSharedPointer<MenuPageItemDropdown>::create();
    row->title = title;
    row->valueGetter = [this, title, current](DataStore *s, MenuHandler *m, Backend *b) {
        calls << (s == store.get() && m == engine.get() && b == &backend ? "get " + title : "get:bad arguments");
        return *current;
    };
    for (const QString &label : labels) {
        const QString what = title + ':' + label;
        row->options.append(MenuPageItemOption(
            label,
            [this, what](DataStore *s, MenuHandler *m) {
                calls << (s == store.get() && m == engine.get() ? "save " + what : "save:bad arguments");
            },
            [this, what](DataStore *s, Backend *b, MenuHandler *m) {
                const bool ok = s == store.get() && b == &backend && m == engine.get();
                // The cursor as the Feedback sees it.
                calls << (ok ? QStringLiteral("preview %1 at %2").arg(what).arg(backend.menuIndex)
                             : QStringLiteral("preview:bad arguments"));
            }));
    }
    return row;
}

QSharedPointer<MenuPageItemNumeric> MenuTest::numeric(const QString &title, int *value, int tens, int decimal)
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->title = title;
    row->tens = tens;
    row->decimal = decimal;
    row->valueGetter = [value](DataStore *, MenuHandler *, Backend *) { return *value; };
    // Unlike a dropdown's save, this stores the new number, so a later read returns it. Setting 25
    // on "Depth" records "set Depth 25".
    row->valueSetter = [this, title, value](DataStore *s, MenuHandler *m, int v) {
        calls << (s == store.get() && m == engine.get() ? QStringLiteral("set %1 %2").arg(title).arg(v)
                                                        : QStringLiteral("set:bad arguments"));
        *value = v;
    };
    row->Feedback = [this, title](DataStore *s, Backend *b, MenuHandler *m, int &v) {
        calls << (s == store.get() && b == &backend && m == engine.get()
                      ? QStringLiteral("feedback %1 %2").arg(title).arg(v)
                      : QStringLiteral("feedback:bad arguments"));
    };
    return row;
}

QSharedPointer<MenuPageDataItem> MenuTest::line(const QString &title, const QString &text)
{
    auto item = QSharedPointer<MenuPageDataItem>::create();
    item->title = title;
    item->valueText = [text](DataStore *, MenuHandler *, Backend *) { return text; };
    return item;
}

// Each list has its own heap allocation, so the returned pointer stays valid while m_rowLists
// grows.
MenuPageItems *MenuTest::rows(const MenuPageItems &items)
{
    m_rowLists.append(std::make_shared<MenuPageItems>(items));
    return m_rowLists.last().get();
}

MenuDataItems *MenuTest::lines(const MenuDataItems &items)
{
    m_lineLists.append(std::make_shared<MenuDataItems>(items));
    return m_lineLists.last().get();
}

QSharedPointer<MenuPage> MenuTest::page(const QString &title, int type, MenuPageItems *rowList, MenuDataItems *lineList)
{
    auto p = QSharedPointer<MenuPage>::create();
    p->title = title;
    p->pageType = type;
    p->pageItems = rowList;
    p->dataItems = lineList;
    p->populate = recordPopulate("populate " + title);
    p->exit = recordPopulate("exit " + title);
    return p;
}

// The parent is kept as the address of a handle: the handle must outlive the list, and a list
// swapped in behind it becomes the parent.
QSharedPointer<MenuList> MenuTest::list(const QString &title, QSharedPointer<MenuList> *parent,
                                        const QList<QSharedPointer<MenuItem>> &entries)
{
    auto l = QSharedPointer<MenuList>::create();
    l->title = title;
    l->parentList = parent;
    l->menuItems = entries;
    l->populate = recordPopulate("populate " + title);
    return l;
}

QSharedPointer<MenuItem> MenuTest::submenu(const QString &title, const QSharedPointer<MenuList> &child)
{
    auto s = QSharedPointer<Submenu>::create();
    s->title = title;
    s->subList = child;
    return s;
}

// A failed ASSERT leaves only this function, so the calling test carries on. List and Page ignore
// row and position.
void MenuTest::expectMode(Mode mode, int row, int position)
{
    const QList<int> &stack = engine->indexStack;
    switch (mode) {
    case Mode::List:
        EXPECT_FALSE(engine->openPage);
        EXPECT_EQ(openDropdown(), -1);
        EXPECT_EQ(digit(), -1);
        EXPECT_EQ(engine->GetCurrentPageType(), 6);
        break;
    case Mode::Page: {
        ASSERT_TRUE(engine->openPage);
        EXPECT_EQ(openDropdown(), -1);
        EXPECT_EQ(digit(), -1);
        const int count = engine->openPage->pageItems->size();
        // A page without rows has no row to highlight: -1, or 0 after Down.
        EXPECT_GE(menuIndex(), count ? 0 : -1);
        EXPECT_LT(menuIndex(), qMax(count, 1));
        break;
    }
    case Mode::DropdownOpen:
    case Mode::NumericOpen:
        ASSERT_TRUE(engine->openPage);
        EXPECT_EQ(openDropdown(), row);
        EXPECT_EQ(digit(), -1);
        ASSERT_FALSE(stack.isEmpty());
        EXPECT_EQ(stack.last(), row);
        break;
    case Mode::DigitOpen:
        ASSERT_TRUE(engine->openPage);
        EXPECT_EQ(openDropdown(), row);
        EXPECT_EQ(digit(), position);
        // Two entries are needed before the one below the top can be read. For row 2 and digit 1
        // the stack must end in 2, 1.
        ASSERT_GE(stack.size(), 2);
        EXPECT_EQ(stack.last(), position);
        EXPECT_EQ(stack.at(stack.size() - 2), row);
        break;
    }
}

EngineSignals::EngineSignals(MenuHandler *engine)
{
    // The captured name is a string literal, so the pointer is still good whenever the signal
    // fires.
    const auto add = [this](const char *name) { return [this, name] { seen << QString::fromLatin1(name); }; };
    connect(engine, &MenuHandler::exitMenu, this, add("exitMenu"));
    connect(engine, &MenuHandler::backMenuSignal, this, add("backMenuSignal"));
    connect(engine, &MenuHandler::startMenuTimeout, this, add("startMenuTimeout"));
    connect(engine, &MenuHandler::stopMenuTimeout, this, add("stopMenuTimeout"));
    connect(engine, &MenuHandler::enterEditMenu, this, add("enterEditMenu"));
    connect(engine, &MenuHandler::enterPreviewMenu, this, add("enterPreviewMenu"));
    connect(engine, &MenuHandler::enterColourMenu, this, add("enterColourMenu"));
    connect(engine, &MenuHandler::enterSubSelectMenu, this, add("enterSubSelectMenu"));
    connect(engine, &MenuHandler::enterEventLogs, this, add("enterEventLogs"));
    connect(engine, &MenuHandler::cancelTransition, this, add("cancelTransition"));
    connect(engine, &MenuHandler::Dropdown, this, add("Dropdown"));
    connect(engine, &MenuHandler::Numeric, this, add("Numeric"));
}

QStringList EngineSignals::take()
{
    // Emptying the list here means the next call returns only signals emitted since this one.
    QStringList out = seen;
    seen.clear();
    return out;
}
