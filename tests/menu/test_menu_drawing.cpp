// What the menu engine publishes: list, page, colour and line models, the cursor and presets.
#include "MenuFixture.h"

#include "ClockDigits.h"
#include "DataFiles.h"
#include "NamedCase.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>

namespace {

// Checks what the menu engine hands to the display: the signals that carry list, line, page and
// colour models, and the cursor and preset properties on the backend. Tests build small menus,
// enter them through the engine's own calls and capture each emission, often reading backend
// properties inside the slot to see what was already set at that moment. The engine has to exist
// before a page is opened. The clock-digit table at the end checks the conversion that time rows
// use, in both directions.
class MenuDrawing : public MenuTest
{
protected:
    // Opens `p` from a one-entry main menu.
    void openPage(const QSharedPointer<MenuPage> &p)
    {
        // The page is the only entry, so the cursor that enterMenu() leaves at 0 is on it and
        // enterSubMenu() opens it.
        MenuInterface::mainMenu = list("Main", nullptr, {p});
        engine->enterMenu();
        engine->enterSubMenu();
    }

    // Takes the second argument, the row maps, of the latest emission. The spy must have recorded
    // at least one, as last() needs a non-empty list.
    static QList<QVariantMap> rowsOf(const QSignalSpy &spy) { return spy.last().at(1).value<QList<QVariantMap>>(); }
};

// Gives "key:type" strings such as "active:int". A QVariantMap iterates in key order, so expected
// lists are written alphabetically, and comparing whole lists catches surplus keys as well as
// missing ones.
QStringList keysAndTypes(const QVariantMap &map)
{
    QStringList out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out << it.key() + ':' + QString::fromLatin1(it.value().metaType().name());
    return out;
}

} // namespace

// Each slot notes the backend's cursor at the moment of emission. That tells a cursor written
// before the model from one written after it, which the final value alone cannot show.
TEST_F(MenuDrawing, ListsWriteTheCursorBeforeTheirModelPagesAfter)
{
    makeEngine();
    QStringList order;
    QObject::connect(&backend, &Backend::menuModelEmitted, &backend,
            [&](const QString &title, const QStringList &titles) {
                order << QStringLiteral("list %1 %2 at %3").arg(title, titles.join('/')).arg(backend.menuIndex);
            });
    QObject::connect(&backend, &Backend::menuDataModelEmitted, &backend,
            [&](const QList<QVariantMap> &lines) { order << QStringLiteral("lines %1").arg(lines.size()); });
    QObject::connect(&backend, &Backend::menuEditModelEmitted, &backend,
            [&](const QString &title, const QList<QVariantMap> &rowMaps) {
                order << QStringLiteral("page %1 %2 at %3").arg(title).arg(rowMaps.size()).arg(backend.menuIndex);
            });

    int zeroOption = 0;
    auto settings = page("Settings", MenuPageType::Edit, rows({dropdown("a", &zeroOption, {"x"})}));
    MenuInterface::mainMenu = list("Main", nullptr, {page("Empty", MenuPageType::Edit, &EmptyEntry), settings});
    // A stale cursor: if the list were published before the cursor was written, the log would read
    // "at 5" instead of "at 0".
    backend.setProperty("menuIndex", 5);
    engine->enterMenu();
    engine->incrementMenuIndex();
    engine->enterSubMenu();
    // The page goes out "at 1", still the list's cursor after one step down, and only then does
    // the cursor move to row 0, as the next check shows.
    EXPECT_EQ(order, (QStringList{"list Main Empty/Settings at 0", "lines 0", "page Settings 1 at 1"}));
    EXPECT_EQ(menuIndex(), 0);

    // A page without lines or rows still publishes both, empty, and no row is highlighted.
    order.clear();
    // Going back puts the list cursor on the entry that was left, index 1, so one step up reaches
    // "Empty".
    engine->backMenu();
    engine->decrementMenuIndex();
    engine->enterSubMenu();
    EXPECT_EQ(order, (QStringList{"list Main Empty/Settings at 1", "lines 0", "page Empty 0 at 0"}));
    // -1 stands for no highlighted row, since 0 would point at a row that does not exist.
    EXPECT_EQ(menuIndex(), -1);
}

// One page holds a row of each shape, so the maps can be compared by index with the order given to
// rows(). Key names and value types are checked too, because whatever reads the model depends on
// both.
TEST_F(MenuDrawing, RowMapsCarryTheirKindsKeys)
{
    makeEngine();
    int option = 1;
    auto choice = dropdown("Choice", &option, {"Off"});
    // Option values keep their own type in the model: text, an int and a QChar go out side by side
    // and are not turned into strings.
    choice->options.append(MenuPageItemOption(5, [](DataStore *, MenuHandler *) {}));
    choice->options.append(MenuPageItemOption(QChar('W'), [](DataStore *, MenuHandler *) {}));

    // Published as the bare integer; with one decimal, -125 means -12.5 and the reader places the
    // point using "decimal".
    int speed = -125;
    auto number = numeric("Speed", &speed, 3, 1);
    number->unit = "kn";
    number->allowNegative = true;

    // 3725 seconds are 1 h, 2 min and 5 s, written as the digits 1 02 05, so the row publishes
    // 10205.
    int seconds = 3725;
    auto duration = numeric("Duration", &seconds, 4, 2);
    duration->isTime = true;
    // -330 minutes are 5 h 30 min below zero. The sign is kept in front of the digits, giving
    // -530.
    int minutes = -330;
    auto offset = numeric("Offset", &minutes, 4, 0);
    offset->isTime = true;
    offset->allowNegative = true;

    auto target = page("Target", MenuPageType::Edit, &EmptyEntry);
    auto link = QSharedPointer<MenuPageItemPage>::create();
    link->title = "Link";
    link->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };
    link->targetPage = target;
    link->Current = [](DataStore *, Backend *, MenuHandler *) { return QStringLiteral("Now"); };
    // Without a Current function the link still publishes one option, an empty string, so the list
    // of options is never empty for a link.
    auto plainLink = QSharedPointer<MenuPageItemPage>::create();
    plainLink->title = "Plain";
    plainLink->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 0; };

    auto odd = QSharedPointer<MenuPageItemDropdown>::create();
    odd->title = "Odd";
    // The object is a dropdown, but the engine goes by itemKind. A kind it does not know gets just
    // name and active, with neither type nor options.
    odd->itemKind = 7;
    odd->valueGetter = [](DataStore *, MenuHandler *, Backend *) { return 3; };

    QSignalSpy pages(&backend, &Backend::menuEditModelEmitted);
    openPage(page("Rows", MenuPageType::Edit, rows({choice, number, duration, offset, link, plainLink, odd})));
    const QList<QVariantMap> maps = rowsOf(pages);
    // Stops here on a wrong count, because the checks below index the list directly.
    ASSERT_EQ(maps.size(), 7);

    EXPECT_EQ(keysAndTypes(maps[0]),
              (QStringList{"active:int", "name:QString", "options:QVariantList", "type:QString"}));
    EXPECT_EQ(maps[0].value("type"), "dropdown");
    EXPECT_EQ(maps[0].value("active"), 1);
    EXPECT_EQ(maps[0].value("options").toList(), (QVariantList{"Off", 5, QChar('W')}));

    EXPECT_EQ(keysAndTypes(maps[1]), (QStringList{"active:int", "allownegative:bool", "decimal:int", "name:QString",
                                                  "tens:int", "time:bool", "type:QString", "unit:QString"}));
    EXPECT_EQ(maps[1], (QVariantMap{{"name", "Speed"}, {"active", -125}, {"type", "numeric"}, {"tens", 3},
                                    {"decimal", 1}, {"unit", "kn"}, {"allownegative", true}, {"time", false}}));

    // Time rows publish clock digits.
    EXPECT_EQ(maps[2].value("active"), 10205);
    EXPECT_EQ(maps[2].value("time"), true);
    EXPECT_EQ(maps[3].value("active"), -530);

    // A page link is a dropdown with one option, the text of Current, and 0 active.
    EXPECT_EQ(maps[4],
              (QVariantMap {{"name", "Link"}, {"active", 0}, {"type", "dropdown"}, {"options", QVariantList {"Now"}}}));
    EXPECT_EQ(maps[5].value("options").toList(), QVariantList{QString()});

    EXPECT_EQ(maps[6], (QVariantMap{{"name", "Odd"}, {"active", 3}}));
}

TEST_F(MenuDrawing, ColourPagesSetThePresetsFirst)
{
    QJsonObject config = defaultConfig();
    config.insert("colours", QJsonObject{{"preset1", "#102030"}, {"preset2", "#405060"}, {"preset3", "#708090"}});
    // The presets are written to the configuration before makeEngine(), so they are there when the
    // engine and what it reads are set up.
    writeWorkFile(DataFiles::cConfig, QJsonDocument(config).toJson());
    makeEngine();

    QStringList seen;
    // The presets are read inside the slot, so the text shows what they were when the model went
    // out, not what they became later.
    QObject::connect(
        &backend, &Backend::menuColourModelEmitted, &backend, [&](const QString &title, const QList<QVariantMap> &) {
            seen << title + ' ' + backend.preset1.name() + ' ' + backend.preset2.name() + ' ' + backend.preset3.name();
        });
    QObject::connect(&backend, &Backend::menuEditModelEmitted, &backend,
            [&](const QString &title, const QList<QVariantMap> &) { seen << title + " edit"; });

    struct Case
    {
        int type;
        const char *published;
    };
    // Types 0, 4, 5 and 11 are published as colour models, 7 to 10 as edit models. The type number
    // doubles as the page title, so each log entry names its case.
    const Case cases[] = {{0, "colour"}, {4, "colour"}, {5, "colour"}, {7, "edit"},
                          {8, "edit"},   {9, "edit"},   {10, "edit"}, {11, "colour"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        seen.clear();
        // Reset for each case; otherwise the value set by an earlier colour page would hide one
        // that fails to set it.
        backend.setProperty("preset1", QColor(Qt::black));
        openPage(page(QString::number(c.type), c.type, &EmptyEntry));
        const QString expected = QString(c.published) == "edit"
            ? QStringLiteral("%1 edit").arg(c.type)
            : QStringLiteral("%1 #102030 #405060 #708090").arg(c.type);
        // The whole log is compared, so a page that published twice, or as both kinds, would fail.
        EXPECT_EQ(seen, QStringList{expected});
        // Other pages leave the presets alone.
        if (QString(c.published) == "edit")
            EXPECT_EQ(backend.preset1, QColor(Qt::black));
    }
}

TEST_F(MenuDrawing, GetterShorteningItsOwnRowsDuringADraw)
{
    makeEngine();
    int zeroOption = 0;
    // The list is created empty so the getter below can capture its address before the rows, which
    // hold that getter, are put into it.
    MenuPageItems *shrinking = rows();
    auto first = dropdown("first", &zeroOption, {"x"});
    first->valueGetter = [shrinking](DataStore *, MenuHandler *, Backend *) {
        // Drops the rows after it, including the one being drawn next.
        shrinking->resize(1);
        return 0;
    };
    *shrinking = {first, dropdown("second", &zeroOption, {"x"}), dropdown("third", &zeroOption, {"x"})};

    QSignalSpy pages(&backend, &Backend::menuEditModelEmitted);
    openPage(page("Shrinking", MenuPageType::Edit, shrinking));
    // The getter runs in the middle of the draw, so the engine has to look at the row count again
    // after each getter; a count taken beforehand would reach for rows that are gone.
    EXPECT_EQ(rowsOf(pages).size(), 1);
    // A second draw begins with the list already cut to one row, and the getter's resize to the
    // same length must do no harm.
    engine->redrawNow();
    EXPECT_EQ(rowsOf(pages).size(), 1);
}

// One row of the clock-digit table: value in minutes (no decimals) or seconds, and its digits.
struct ClockCase : NamedCase<ClockCase>
{
    int tens;
    // Above zero the row counts seconds, at zero it counts minutes.
    int decimal;
    int value;
    int digits;
};

class ClockDigitTable : public ::testing::TestWithParam<ClockCase>
{
};

// Both directions use the same numbers, so every case has to survive the round trip with its sign
// intact.
TEST_P(ClockDigitTable, ConvertsBothWays)
{
    const ClockCase &c = GetParam();
    EXPECT_EQ(ClockDigits::fromValue(c.value, c.tens, c.decimal), c.digits);
    EXPECT_EQ(ClockDigits::toValue(c.digits, c.tens, c.decimal), c.value);
}

// The row's width decides the reading. The digits 10205 are 1 h 02 min 05 s, or 3725 s, with four
// digits before the point, but 102 min 05 s, or 6125 s, with two. The leading pair may outgrow two
// digits: 6570 minutes are 109 h 30 min, so 10930. A two-digit row of minutes has no hours, and 45
// stays 45.
INSTANTIATE_TEST_SUITE_P(
    Menu, ClockDigitTable,
    ::testing::Values(ClockCase{"MinutesAsHoursAndMinutes", 4, 0, 330, 530},
                      ClockCase{"NegativeMinutesAsHoursAndMinutes", 4, 0, -330, -530},
                      ClockCase{"MinutesOfThreeDigitRowAsHours", 3, 0, 61, 101},
                      ClockCase{"MinutesUnchangedOnTwoDigits", 2, 0, 45, 45},
                      ClockCase{"SecondsAsHoursMinutesSeconds", 4, 1, 3725, 10205},
                      ClockCase{"NegativeSeconds", 4, 1, -3725, -10205},
                      ClockCase{"SecondsAsMinutesAndSeconds", 2, 2, 125, 205},
                      ClockCase{"HoursBeyondTwoDigitsKept", 4, 0, 6570, 10930},
                      ClockCase{"MinutesBeyondTwoDigitsKept", 2, 2, 6125, 10205}),
    ClockCase::testName);
