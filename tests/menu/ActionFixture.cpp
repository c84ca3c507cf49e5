#include "ActionFixture.h"

#include <QJsonDocument>

void ActionTest::SetUp()
{
    MenuTest::SetUp();
    makeEngine();
    // In the working directory, which the base fixture has just entered.
    database = std::make_unique<Database>();
    store->database = database.get();
    keys = std::make_unique<MenuKeys>(engine.get(), &backend);
    backend.setProperty("MOB", false);
    backend.setProperty("cellIndex", -1);

    QObject::connect(&backend, &Backend::menuModelEmitted, &backend, [this](const QString &title, const QStringList &m) {
        m_listTitle = title;
        m_listEntries = m;
    });
    const auto rows = [this](const QString &title, const QList<QVariantMap> &model) {
        m_pageTitle = title;
        m_rows = model;
    };
    QObject::connect(&backend, &Backend::menuEditModelEmitted, &backend, rows);
    QObject::connect(&backend, &Backend::menuColourModelEmitted, &backend, rows);
    QObject::connect(&backend, &Backend::menuDataModelEmitted, &backend,
                     [this](const QList<QVariantMap> &lines) { m_lines = lines; });
}

void ActionTest::TearDown()
{
    QObject::disconnect(&backend, nullptr, &backend, nullptr);
    keys.reset();
    if (store)
        store->database = nullptr;
    engine.reset();
    database.reset();
    MenuTest::TearDown();
}

void ActionTest::press(const char *sequence)
{
    for (const char *key = sequence; *key; ++key) {
        switch (*key) {
        case 'M': keys->menu(); break;
        case 'P': keys->page(); break;
        case 'U': keys->up(); break;
        case 'D': keys->down(); break;
        default: break;
        }
    }
}

void ActionTest::moveTo(int index, int count)
{
    for (int i = 0; i < count && menuIndex() != index; ++i)
        press("D");
    ASSERT_EQ(menuIndex(), index) << "the cursor cannot reach entry " << index;
}

void ActionTest::open(const QStringList &path, int cell)
{
    if (keys->state == MenuKeys::Data) {
        if (cell >= 0) {
            backend.setProperty("cellIndex", cell);
            keys->menuOnCell();
        } else {
            press("M");
        }
    }
    for (const QString &title : path) {
        if (keys->state == MenuKeys::List) {
            const int index = m_listEntries.indexOf(title);
            ASSERT_GE(index, 0) << title.toStdString() << " is not in " << m_listTitle.toStdString();
            moveTo(index, m_listEntries.size());
            press("M");
        } else {
            openRow(title);
        }
        if (HasFatalFailure())
            return;
    }
}

void ActionTest::openRow(const QString &title)
{
    const int index = rowIndex(title);
    ASSERT_GE(index, 0) << title.toStdString() << " is not a row of " << m_pageTitle.toStdString();
    openRowAt(index);
}

void ActionTest::openRowAt(int index)
{
    moveTo(index, m_rows.size());
    press("M");
}

void ActionTest::choose(const QString &label, bool save)
{
    ASSERT_GE(openDropdown(), 0) << "no dropdown is open";
    const QVariantList options = m_rows.value(openDropdown()).value(QStringLiteral("options")).toList();
    int index = -1;
    for (int i = 0; i < options.size(); ++i) {
        if (options.at(i).toString() == label)
            index = i;
    }
    ASSERT_GE(index, 0) << label.toStdString() << " is not an option";
    moveTo(index, options.size());
    if (save)
        press("M");
}

void ActionTest::enterNumber(const QString &title, int shown)
{
    const QVariantMap r = row(title);
    ASSERT_EQ(r.value(QStringLiteral("type")).toString(), QStringLiteral("numeric")) << title.toStdString();
    const int count = r.value(QStringLiteral("tens")).toInt() + r.value(QStringLiteral("decimal")).toInt();
    openRow(title);
    ASSERT_TRUE(numericOpen());
    for (int position = 0; position < count; ++position) {
        moveTo(position, count);
        press("M");
        const auto digitOf = [&](int value) {
            for (int i = position; i < count - 1; ++i)
                value /= 10;
            return value % 10;
        };
        const int wanted = digitOf(shown);
        for (int guard = 0; guard < 10 && digitOf(menuIndex()) < wanted; ++guard)
            press("U");
        for (int guard = 0; guard < 10 && digitOf(menuIndex()) > wanted; ++guard)
            press("D");
        press("M");
    }
    press("P");
}

void ActionTest::leaveMenu()
{
    // The engine is not told.
    keys->state = MenuKeys::Data;
    backend.setProperty("state", "DATA");
}

QStringList ActionTest::rowTitles() const
{
    QStringList titles;
    for (const QVariantMap &r : m_rows)
        titles << r.value(QStringLiteral("name")).toString();
    return titles;
}

int ActionTest::rowIndex(const QString &title) const
{
    return rowTitles().indexOf(title);
}

QVariantMap ActionTest::row(const QString &title) const
{
    return m_rows.value(rowIndex(title));
}

QString ActionTest::shownOption(const QString &title) const
{
    const QVariantMap r = row(title);
    return r.value(QStringLiteral("options")).toList().value(r.value(QStringLiteral("active")).toInt()).toString();
}

QJsonObject ActionTest::savedDocument() const
{
    return QJsonDocument::fromJson(readWorkFile(QStringLiteral("config.json"))).object();
}

QJsonObject ActionTest::savedCell(int page, int cell) const
{
    const QJsonObject document = savedDocument();
    const QJsonObject pageObject = page < 0 ? document.value(QStringLiteral("mobpage")).toObject()
                                            : document.value(QStringLiteral("pagedefinitions")).toArray().at(page).toObject();
    return pageObject.value(QStringLiteral("fielddefinitions")).toArray().at(cell).toObject();
}

void ActionTest::editDocument(const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject document = store->GetConfig();
    edit(document);
    store->UpdateConfig(QJsonDocument(document));
}

void ActionTest::setPortrait(bool portrait)
{
    editDocument([portrait](QJsonObject &document) {
        document[QStringLiteral("orientation")] = portrait ? QStringLiteral("portrait") : QStringLiteral("landscape");
    });
}

void ActionTest::editCell(int page, int cell, const QString &key, const QJsonValue &value)
{
    editDocument([&](QJsonObject &document) {
        QJsonArray pages;
        QJsonObject pageDef;
        QJsonArray fields;
        QJsonObject cellDef;
        ASSERT_TRUE(ConfigHandler::GetCellDef(document, page, cell, pages, pageDef, fields, cellDef));
        if (value.isUndefined())
            cellDef.remove(key);
        else
            cellDef[key] = value;
        fields[cell] = cellDef;
        pageDef[QStringLiteral("fielddefinitions")] = fields;
        if (page < 0) {
            document[QStringLiteral("mobpage")] = pageDef;
        } else {
            pages[page] = pageDef;
            document[QStringLiteral("pagedefinitions")] = pages;
        }
    });
}
