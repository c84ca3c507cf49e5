/*
 * Helpers that change the configuration through the store and read back what was saved. Each edit
 * takes the whole document, alters a copy, hands it back and lets the interface settle, so a test
 * can check at once. The saved side is read from config.json on disk, not from the store. A
 * negative page number means the MOB page throughout.
 */
#include "ActionFixture.h"

#include <QJsonDocument>

void ActionTest::showMobPage()
{
    store->SetShowMOB(true);
    emit ui.canbus->TriggerMOB();
    ui.settle();
    ASSERT_TRUE(backend.MOB);
}

QJsonObject ActionTest::savedDocument() const
{
    return QJsonDocument::fromJson(readWorkFile(QStringLiteral("config.json"))).object();
}

QJsonObject ActionTest::savedCell(int page, int cell) const
{
    const QJsonObject document = savedDocument();
    const QJsonObject pageObject = page < 0
        ? document.value(QStringLiteral("mobpage")).toObject()
        : document.value(QStringLiteral("pagedefinitions")).toArray().at(page).toObject();
    return pageObject.value(QStringLiteral("fielddefinitions")).toArray().at(cell).toObject();
}

void ActionTest::editDocument(const std::function<void(QJsonObject &)> &edit)
{
    QJsonObject document = store->GetConfig();
    edit(document);
    store->UpdateConfig(QJsonDocument(document));
    ui.settle();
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
        // A failed assertion leaves just this lambda; editDocument still hands the unchanged
        // document back.
        ASSERT_TRUE(ConfigHandler::GetCellDef(document, page, cell, pages, pageDef, fields, cellDef));
        if (value.isUndefined())
            cellDef.remove(key);
        else
            cellDef[key] = value;
        // JSON values are copies, so the change is written back from the inside out: cell, page,
        // document.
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
