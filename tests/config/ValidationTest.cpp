/*
 * Checks which documents ConfigHandler accepts, what it logs when it refuses one, and how
 * jsonEqual compares values. Helpers build a small valid document and return altered copies, so a
 * case reads as a good document with a small change. The main table runs each document through
 * IsValidConfig under its own log capture and compares the verdict, the warnings and the document
 * afterwards. The other tests call the page check, the field check and jsonEqual directly.
 */
#include "ConfigHandler.h"
#include "ConfigTestSupport.h"

#include <QJsonArray>

namespace {

// The field count matches the single field, and the field has both keys that the validator asks
// for, so the page passes as it stands.
const char *kPage
    = R"({"pagenumber": 0, "numberoffields": 1, "fielddefinitions": [{"channelnumber": 1, "pos": "0 0 12 12"}]})";

// A small valid document with the given number of copies of kPage.
QJsonObject documentWithPages(int count, int numberOfPages)
{
    // The number of pages present and the number claimed are separate arguments, so a mismatch can
    // be built: (5, 6) has five pages and claims six, which is refused, while (6, 3) has spare
    // pages and passes.
    QJsonArray pages;
    for (int i = 0; i < count; ++i)
        pages.append(parseJson(kPage));
    return QJsonObject {{"orientation", "portrait"}, {"numberofpages", numberOfPages},
                        {"pagedefinitions", pages},  {"showalarm", true},
                        {"showmob", false},          {"mobpage", QJsonObject()}};
}

// Takes the document by value, so the caller's copy stays as it was. The index must name an
// existing page, since QJsonArray::replace does not extend the array.
QJsonObject withPage(QJsonObject doc, int index, const QJsonValue &page)
{
    QJsonArray pages = doc.value("pagedefinitions").toArray();
    pages.replace(index, page);
    // toArray() returned a separate copy, so the changed array has to be stored back into the
    // document.
    doc["pagedefinitions"] = pages;
    return doc;
}

QJsonObject without(QJsonObject doc, const char *key)
{
    doc.remove(key);
    return doc;
}

// Replaces the value of a key, or adds the key if it is absent.
QJsonObject withValue(QJsonObject doc, const char *key, const QJsonValue &value)
{
    doc[key] = value;
    return doc;
}

} // namespace

// The table also fixes the order of the checks: with "numberofpages" and "mobpage" both missing,
// only the first is reported. Counts are lower bounds and count only when they are numbers; as
// text they ask for no pages, though the pages present are still checked one by one.
TEST(Validation, AcceptsOrRefusesWithOneWarning)
{
    // Two pages let a case spoil page 0 or page 1 while the other stays valid.
    const QJsonObject good = documentWithPages(2, 2);
    const auto page = [](const char *json) { return QJsonValue(parseJson(json)); };
    struct Case
    {
        const char *name;
        QJsonObject doc;
        bool valid;
        // The full text of the one expected warning, or nullptr for none. It is compared exactly,
        // so the two spaces before a quoted key matter.
        const char *warning;
    } cases[] = {
        {"valid", good, true, nullptr},
        {"missing orientation is repaired", without(good, "orientation"), true, nullptr},
        {"missing numberofpages", without(good, "numberofpages"), false,
         R"(Config must contain property:  "numberofpages")"},
        {"missing pagedefinitions", without(good, "pagedefinitions"), false,
         R"(Config must contain property:  "pagedefinitions")"},
        {"missing showalarm", without(good, "showalarm"), false, R"(Config must contain property:  "showalarm")"},
        {"missing showmob", without(good, "showmob"), false, R"(Config must contain property:  "showmob")"},
        {"missing mobpage and orientation", without(without(good, "mobpage"), "orientation"), false,
         R"(Config must contain property:  "mobpage")"},
        {"first missing key wins", without(without(good, "mobpage"), "numberofpages"), false,
         R"(Config must contain property:  "numberofpages")"},
        {"pagedefinitions not array", withValue(good, "pagedefinitions", QJsonObject()), false,
         "Config expects array for property: pagedefinitions."},
        {"too few pages", documentWithPages(5, 6), false, "Config must have at least ( 6 ) page definitions."},
        {"more pages than counted, all valid", documentWithPages(6, 3), true, nullptr},
        {"page beyond the count is still checked", withPage(documentWithPages(6, 3), 5, page(R"({"pagenumber": 5})")),
         false, R"(Each page definition must contain property:  "numberoffields")"},
        {"count as text requires nothing", withValue(documentWithPages(0, 0), "numberofpages", "4"), true, nullptr},
        {"count as text still checks pages", withPage(withValue(good, "numberofpages", "x"), 1, 5), false,
         "Each page definition must be a Json object."},
        {"mobpage of any type", withValue(good, "mobpage", 3), true, nullptr},
        {"page without pagenumber", withPage(good, 0, page(R"({"numberoffields": 0, "fielddefinitions": []})")), false,
         R"(Each page definition must contain property:  "pagenumber")"},
        {"page without fielddefinitions", withPage(good, 0, page(R"({"pagenumber": 0, "numberoffields": 0})")), false,
         R"(Each page definition must contain property:  "fielddefinitions")"},
        {"fielddefinitions not array",
         withPage(good, 0, page(R"({"pagenumber": 0, "numberoffields": 0, "fielddefinitions": {}})")), false,
         "Config expects array for property: fielddefinitions."},
        {"too few fields",
         withPage(
             good, 0,
             page(R"({"pagenumber": 0, "numberoffields": 2, "fielddefinitions": [{"channelnumber": 1, "pos": ""}]})")),
         false, "Page must have at least ( 2 ) field definitions."},
        {"field not object",
         withPage(
             good, 1,
             page(
                 R"({"pagenumber": 0, "numberoffields": 0, "fielddefinitions": [{"channelnumber": 1, "pos": ""}, 4]})")),
         false, "Each field definition must be a Json object."},
        {"field without pos",
         withPage(good, 1,
                  page(R"({"pagenumber": 0, "numberoffields": 0, "fielddefinitions": [{"channelnumber": 1}]})")),
         false, R"(Each field definition must contain property:  "pos")"},
        {"field without channel",
         withPage(good, 1, page(R"({"pagenumber": 0, "numberoffields": 0, "fielddefinitions": [{"pos": 1}]})")), false,
         R"(Each field definition must contain property:  "channelnumber")"},
        {"malformed pos and odd types pass",
         withPage(
             good, 1,
             page(
                 R"({"pagenumber": "a", "numberoffields": null, "fielddefinitions": [{"channelnumber": "x", "pos": "0 0"}]})")),
         true, nullptr},
    };
    for (Case &c : cases) {
        // A new capture for each case keeps the warnings of earlier cases out of the comparison.
        LogCapture log;
        // The validator may write to the document it is given, so it gets a copy and c.doc remains
        // as the reference.
        QJsonObject doc = c.doc;
        EXPECT_EQ(ConfigHandler::IsValidConfig(doc), c.valid) << c.name;
        // Comparing the whole list also fails on a second warning, so the check has to stop at its
        // first finding.
        EXPECT_EQ(log.messages(QtWarningMsg), c.warning ? QStringList{ c.warning } : QStringList()) << c.name;
        // Only a missing orientation is ever repaired.
        QJsonObject expected = c.doc;
        // This holds for refused documents too: the case without "mobpage" and "orientation" is
        // invalid, yet still gets "landscape" filled in.
        if (!expected.contains("orientation"))
            expected["orientation"] = "landscape";
        EXPECT_EQ(doc, expected) << c.name;
    }
}

TEST(Validation, PageAndFieldDirectly)
{
    QJsonObject page = parseJson(kPage);
    // Only the presence of the keys counts here: an empty array as channel and a number as
    // position are accepted.
    QJsonObject field = parseJson(R"({"channelnumber": [], "pos": 3})");
    QJsonObject empty;
    // One capture spans the three calls below, so the single expected warning also proves that the
    // two accepted objects log nothing.
    LogCapture log;
    EXPECT_TRUE(ConfigHandler::IsValidPage(page));
    EXPECT_TRUE(ConfigHandler::IsValidField(field));
    EXPECT_FALSE(ConfigHandler::IsValidField(empty));
    // The empty object lacks "pos" as well, but only the first missing key is named.
    EXPECT_EQ(log.messages(QtWarningMsg),
              QStringList {R"(Each field definition must contain property:  "channelnumber")"});
}

TEST(JsonEqual, DeepComparison)
{
    // A JSON document holds an array or an object at its top level, so the text is wrapped in an
    // array to allow bare values: "1" is parsed as "[1]" and element 0 is taken. The text must be
    // valid JSON, as a broken one would read as Undefined.
    const auto json = [](const char *text) {
        return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
    };
    struct Case
    {
        const char *a;
        const char *b;
        // Numbers compare by value, so 1 equals 1.0, but types do not mix: "1" as text differs
        // from 1, and true differs from 1. Key order is ignored in objects, while element order
        // counts in arrays.
        bool equal;
    } cases[] = {
        { "1", "1.0", true },
        { R"({"a": 1, "b": [2, {"c": true}]})", R"({"b": [2.0, {"c": true}], "a": 1.0})", true },
        { "[1, 2]", "[2, 1]", false },
        { "[1, 2]", "[1, 2, 3]", false },
        { "{}", R"({"a": null})", false },
        { R"({"a": 1})", R"({"b": 1})", false },
        { R"({"a": {"b": 1}})", R"({"a": {"b": 2}})", false },
        { R"("1")", "1", false },
        { R"("x")", R"("x")", true },
        { "true", "true", true },
        { "true", "1", false },
        { "null", "null", true },
        { "null", "false", false },
        { "[]", "{}", false },
        { "[]", "[]", true },
        { "0.5", "0.25", false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConfigHandler::jsonEqual(json(c.a), json(c.b)), c.equal) << c.a << " vs " << c.b;
        // The swapped call checks symmetry, for instance that {} differs from {"a": null}
        // whichever side has the extra key.
        EXPECT_EQ(ConfigHandler::jsonEqual(json(c.b), json(c.a)), c.equal) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE(ConfigHandler::jsonEqual(QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined)));
    // A default-constructed QJsonValue is null, which must stay distinct from an absent value.
    EXPECT_FALSE(ConfigHandler::jsonEqual(QJsonValue(QJsonValue::Undefined), QJsonValue()));
    EXPECT_TRUE(ConfigHandler::jsonEqual(QJsonValue(1), QJsonValue(1.0)));
}
