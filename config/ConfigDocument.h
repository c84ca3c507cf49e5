#pragma once

#include "Backend.h"
#include "ConfigTypes.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// What the ConfigHandler files share and nothing else includes: the document's keys, the walk to
// a cell and back, and the colour texts of cells and rules.
namespace ConfigDocument {

inline const QString kFieldDefinitions = QStringLiteral("fielddefinitions");
inline const QString kPageDefinitions = QStringLiteral("pagedefinitions");
inline const QString kMobPage = QStringLiteral("mobpage");
inline const QString kNumberOfPages = QStringLiteral("numberofpages");
inline const QString kNumberOfFields = QStringLiteral("numberoffields");
inline const QString kChannelNumber = QStringLiteral("channelnumber");
inline const QString kNightMode = QStringLiteral("nightmode");
inline const QString kRules = QStringLiteral("rules");
inline const QString kColours = QStringLiteral("colours");
inline const QString kSplashScreen = QStringLiteral("splashscreen");
inline const QString kSplashBackground = QStringLiteral("splashbackground");
inline const QString kBorderColour = QStringLiteral("bordercolour");

// A cell with the page and the arrays the walk reached it through, so that an edit can store it
// back level by level.
struct CellSlot
{
    QJsonArray pages;
    QJsonObject pageDef;
    QJsonArray fields;
    QJsonObject cellDef;
};

// The cell ConfigHandler::GetCellDef reaches, or nothing.
std::optional<CellSlot> findCell(QJsonObject config, int page, int cell);

// Stores a changed page object back where ConfigHandler::GetPageDef found it.
void storePage(QJsonObject &config, int page, QJsonArray &pages, const QJsonObject &pageDef);

// Runs `edit` on a reachable cell and, when it returns true, stores the cell and its page back;
// an unreachable cell leaves the document as it was.
void editCell(QJsonObject &config, int page, int cell, const std::function<bool(CellSlot &slot)> &edit);

// `read` of the cell object, or `fallback` when the cell cannot be reached.
template <typename T>
T readCell(QJsonObject config, int page, int cell, T fallback, T (*read)(QJsonObject))
{
    const std::optional<CellSlot> slot = findCell(std::move(config), page, cell);
    return slot ? read(slot->cellDef) : fallback;
}

// The four colours a cell or a rule holds (`Backend::Cell`, `Backend::Rule`): the key, the member
// and what a missing or unusable text reads as. In the order of `cellColour`'s first four roles.
template <typename Holder>
struct ColourRole
{
    QString key;
    QColor Holder::*member;
    QColor fallback;
};

template <typename Holder>
const std::array<ColourRole<Holder>, 4> &colourRoles()
{
    static const std::array<ColourRole<Holder>, 4> roles{ {
        { QStringLiteral("headingcolour"), &Holder::colourHeading, QColor(Qt::white) },
        { QStringLiteral("fontcolour"), &Holder::colourData, QColor(Qt::white) },
        { QStringLiteral("backgroundcolour"), &Holder::colourBackground, QColor(Qt::black) },
        { QStringLiteral("misccolour"), &Holder::colourMisc, QColor(Qt::white) },
    } };
    return roles;
}

// The key a colour role is stored under in a cell or rule object; empty for the other roles.
QString cellColourKey(int role);

// "preset1" to "preset3", or nullptr for a value outside the three.
const char *presetKey(colourPreset preset);

// One level of preset lookup, then Qt's colour parser; the fallback for a missing, empty or
// unusable text.
QColor resolveColour(const QJsonObject &holder, const QString &key, const QJsonObject &config,
                     const QColor &fallback);

} // namespace ConfigDocument
