// Pages, page layouts and cells of the configuration document.
#include "DataStore.h"

#include "DataFiles.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxPages = 8;

struct RectEntry
{
    QString text;
    double cx;
    double cy;
    double angle;
};

bool startsWithPreset(const QString &text, int &preset)
{
    static const char *const names[] = {"preset1", "preset2", "preset3"};
    for (int i = 0; i < 3; ++i) {
        if (text.startsWith(QLatin1String(names[i]))) {
            preset = i;
            return true;
        }
    }
    return false;
}

} // namespace

bool DataStore::firstChannel(const Backend::Cell &cell, int &channel, const char *where)
{
    if (cell.channel.isEmpty()) {
        qWarning() << where << ": cell" << cell.index << "has no channel";
        return false;
    }
    channel = cell.channel.first().toInt();
    return true;
}

void DataStore::fillLiveValues(QList<Backend::Cell> &cells, bool withValue, const char *where)
{
    for (Backend::Cell &cell : cells) {
        int channel = 0;
        if (!firstChannel(cell, channel, where))
            continue;
        cell.heading = GetChannelTitle(channel, false);
        cell.dataString = GetChannelText(channel);
        if (withValue)
            cell.dataVal = GetChannelData(channel);
    }
}

void DataStore::emitPageList(int page, const QList<Backend::Cell> &cells)
{
    if (page == -1)
        emitUnlocked(&DataStore::MOBPageUpdate, ConfigHandler::GetShowMOB(config), cells);
    else if (page == activePage)
        // Another page, edited while this one is shown, is drawn when it is chosen.
        emitUnlocked(&DataStore::ConfigUpdate, cells);
}

void DataStore::finishEdit(int page)
{
    SaveConfig();
    if (page == -1)
        emitUnlocked(&DataStore::MOBPageUpdate, ConfigHandler::GetShowMOB(config), GetMOBDefinitions());
    else
        emitUnlocked(&DataStore::ConfigUpdate, GetCellDefinitions(activePage));
}

// ---- pages ----

int DataStore::GetNumberPages()
{
    DocumentLock lock(this);
    return ConfigHandler::GetPageCount(config);
}

qint8 DataStore::GetActivePage(bool mob)
{
    DocumentLock lock(this);
    if (mob && ConfigHandler::GetShowMOB(config))
        return -1;
    if (activePage >= GetNumberPages())
        activePage = 0;
    return qint8(activePage);
}

void DataStore::SetActivePage(uchar page)
{
    DocumentLock lock(this);
    const uchar target = page < ConfigHandler::GetPageCount(config) ? page : 0;
    if (target == activePage)
        return;
    activePage = target;
    setIniValue(Settings::cCurrentPage, uint(activePage));
    ConfigHandler::SetActivePage(activePage, config);
    SaveConfig();
    emitUnlocked(&DataStore::ConfigUpdate, GetCellDefinitions(activePage));
    emitUnlocked(&DataStore::PageChange, activePage);
}

void DataStore::SetNextActivePage()
{
    DocumentLock lock(this);
    const int next = activePage + 1;
    SetActivePage(next < ConfigHandler::GetPageCount(config) ? uchar(next) : 0);
}

void DataStore::SetPreviousActivePage()
{
    QMutexLocker lock(&documentMutex);
    const int count = ConfigHandler::GetPageCount(config);
    SetActivePage(activePage > 0 && activePage < count ? uchar(activePage - 1) : uchar(qMax(count - 1, 0)));
}

bool DataStore::AddPage()
{
    DocumentLock lock(this);
    if (GetNumberPages() > kMaxPages - 1)
        return false;
    const int index = ConfigHandler::AddPage(config, IsMenuThemeDark());
    SetActivePage(uchar(index));
    SaveConfig();
    return index >= 0;
}

bool DataStore::DeletePage(int page)
{
    DocumentLock lock(this);
    if (GetNumberPages() <= 1)
        return false;
    ConfigHandler::DeletePage(config, page);
    SetActivePage(uchar(page >= 1 ? page - 1 : page));
    emitUnlocked(&DataStore::ConfigUpdate, GetCellDefinitions(activePage));
    SaveConfig();
    return true;
}

int DataStore::GetCellCount(int page)
{
    DocumentLock lock(this);
    QJsonObject pageObject;
    if (page == -1) {
        pageObject = config.value(QStringLiteral("mobpage")).toObject();
    } else {
        const QJsonArray pages = config.value(QStringLiteral("pagedefinitions")).toArray();
        if (page < 0 || page >= ConfigHandler::GetPageCount(config) || page >= pages.size()
            || !pages.at(page).isObject())
            return 0;
        pageObject = pages.at(page).toObject();
    }
    return ConfigHandler::GetFieldCount(pageObject);
}

QList<QString> DataStore::sortByAngle(const QList<QString> &layouts)
{
    QList<RectEntry> entries;
    for (const QString &layout : layouts) {
        const QStringList parts = layout.split(QLatin1Char(' '));
        if (parts.size() != 4)
            continue;
        const double x = parts.at(0).toDouble();
        const double y = parts.at(1).toDouble();
        const double w = parts.at(2).toDouble();
        const double h = parts.at(3).toDouble();
        RectEntry e{layout, x + w / 2, y + h / 2, 0};
        e.angle = std::atan2(e.cy - 6, e.cx - 6);
        if (e.angle < 0)
            e.angle += 2 * M_PI;
        entries.append(e);
    }
    // Stable: entries of equal angle keep the order of the text, so a layout reads back unchanged.
    std::stable_sort(entries.begin(), entries.end(),
              [](const RectEntry &a, const RectEntry &b) { return a.angle > b.angle; });

    int start = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).text.startsWith(QLatin1String("0 0 "))) {
            start = i;
            break;
        }
    }
    if (start < 0 && !entries.isEmpty()) {
        start = 0;
        double best = std::hypot(entries.at(0).cx, entries.at(0).cy);
        for (int i = 1; i < entries.size(); ++i) {
            const double d = std::hypot(entries.at(i).cx, entries.at(i).cy);
            if (d < best) {
                best = d;
                start = i;
            }
        }
    }

    QList<QString> result;
    for (int i = 0; i < entries.size(); ++i)
        result.append(entries.at((start + i) % entries.size()).text);
    return result;
}

void DataStore::SetPageLayout(int page, QString layout)
{
    DocumentLock lock(this);
    QList<Backend::Cell> day = ConfigHandler::GetCellDefinitions(config, page);
    QList<Backend::Cell> night = ConfigHandler::GetNightModeCellDefinitions(config, page);
    const QList<QString> entries = sortByAngle(layout.split(QLatin1Char(',')));
    if (entries.size() < day.size())
        qWarning() << "SetPageLayout: layout has" << entries.size() << "usable entries for" << day.size()
                   << "cells; the rest keep their places";

    for (int i = 0; i < day.size() && i < entries.size(); ++i) {
        const QStringList parts = entries.at(i).split(QLatin1Char(' '));
        const int x = parts.at(0).toInt();
        const int y = parts.at(1).toInt();
        const int w = parts.at(2).toInt();
        const int h = parts.at(3).toInt();
        for (QList<Backend::Cell> *list : {&day, &night}) {
            if (i >= list->size())
                continue;
            Backend::Cell &cell = (*list)[i];
            cell.x = x;
            cell.y = y;
            cell.spanX = w;
            cell.spanY = h;
        }
    }
    ConfigHandler::SetFields(config, page, day, night);
    SaveConfig();

    fillLiveValues(day, true, "SetPageLayout");
    for (int i = 0; i < day.size() && i < night.size(); ++i) {
        night[i].heading = day.at(i).heading;
        night[i].dataString = day.at(i).dataString;
        night[i].dataVal = day.at(i).dataVal;
    }
    emitPageList(page, nightModeActive ? night : day);
}

void DataStore::SetCellCount(int page, int count, QString layout)
{
    DocumentLock lock(this);
    if (count < 1) {
        qWarning() << "SetCellCount: a page needs at least one cell, not" << count;
        return;
    }
    QList<Backend::Cell> day = ConfigHandler::GetCellDefinitions(config, page);
    QList<Backend::Cell> night = ConfigHandler::GetNightModeCellDefinitions(config, page);
    const int before = int(day.size());
    if (before == 0 && count > 0) {
        qWarning() << "SetCellCount: page" << page << "has no cell to take colours from";
        return;
    }

    while (day.size() < count) {
        Backend::Cell cell;
        cell.index = -1;
        cell.channel = {QVariant(-1)};
        cell.type = Backend::TEXT;
        cell.heading = QStringLiteral("Select Channel");
        cell.dataString = QStringLiteral("OFF");
        cell.dataVal = 0;
        cell.graphPeriod = GraphPeriod::FIVE_MIN;
        cell.analogueOverride = Backend::NONE;
        cell.max = 100;
        cell.min = 0;
        cell.x = cell.y = cell.spanX = cell.spanY = 0;
        cell.colourBorder = QColor(Qt::black);
        const Backend::Cell &first = day.first();
        cell.colourBackground = first.colourBackground;
        cell.colourHeading = first.colourHeading;
        cell.colourData = first.colourData;
        cell.colourMisc = first.colourMisc;
        day.append(cell);
        night.append(cell);
    }
    while (day.size() > count)
        day.removeLast();
    while (night.size() > count)
        night.removeLast();
    ConfigHandler::SetFields(config, page, day, night);

    if (day.size() != before) {
        SetPageLayout(page, layout);
        return;
    }
    fillLiveValues(day, true, "SetCellCount");
    for (int i = 0; i < day.size() && i < night.size(); ++i) {
        night[i].heading = day.at(i).heading;
        night[i].dataString = day.at(i).dataString;
        night[i].dataVal = day.at(i).dataVal;
    }
    SaveConfig();
    emitPageList(page, IsNightModeActive() ? night : day);
}

// ---- cell lists ----

QList<Backend::Cell> DataStore::GetCellDefinitions(int page)
{
    DocumentLock lock(this);
    QList<Backend::Cell> cells = nightModeActive ? ConfigHandler::GetNightModeCellDefinitions(config, page)
                                                 : ConfigHandler::GetCellDefinitions(config, page);
    fillLiveValues(cells, true, "GetCellDefinitions");
    return cells;
}

QList<Backend::Cell> DataStore::GetMOBDefinitions()
{
    DocumentLock lock(this);
    QList<Backend::Cell> cells = ConfigHandler::GetMOBCellDefinitions(config, nightModeActive);
    fillLiveValues(cells, false, "GetMOBDefinitions");
    return cells;
}

int DataStore::GetChannel(int page, int cell)
{
    const QList<Backend::Cell> cells = GetCellDefinitions(page);
    if (cell < 0 || cell >= cells.size()) {
        qWarning() << "GetChannel: no cell" << cell << "on page" << page;
        return -1;
    }
    int channel = -1;
    if (!firstChannel(cells.at(cell), channel, "GetChannel"))
        return -1;
    return channel;
}

// ---- cell attributes ----

void DataStore::SetChannel(int page, int cell, int channel)
{
    DocumentLock lock(this);
    ConfigHandler::SetChannel(config, page, cell, channel);
    finishEdit(page);
}

Backend::CellType DataStore::GetCellType(int page, int cell)
{
    DocumentLock lock(this);
    return ConfigHandler::GetCellType(config, page, cell);
}

void DataStore::SetCellType(int page, int cell, Backend::CellType type)
{
    DocumentLock lock(this);
    ConfigHandler::SetCellType(config, page, cell, type);
    finishEdit(page);
}

GraphPeriod DataStore::GetGraphPeriod(int page, int cell)
{
    DocumentLock lock(this);
    return ConfigHandler::GetGraphPeriod(config, page, cell);
}

void DataStore::SetGraphPeriod(int page, int cell, GraphPeriod period)
{
    DocumentLock lock(this);
    ConfigHandler::SetGraphPeriod(config, page, cell, period);
    finishEdit(page);
}

double DataStore::GetBarMax(int page, int cell)
{
    DocumentLock lock(this);
    return ConfigHandler::GetCellMax(config, page, cell);
}

double DataStore::GetBarMin(int page, int cell)
{
    DocumentLock lock(this);
    return ConfigHandler::GetCellMin(config, page, cell);
}

void DataStore::SetBarMax(int page, int cell, double max)
{
    DocumentLock lock(this);
    ConfigHandler::SetCellMax(config, page, cell, max);
    finishEdit(page);
}

void DataStore::SetBarMin(int page, int cell, double min)
{
    DocumentLock lock(this);
    ConfigHandler::SetCellMin(config, page, cell, min);
    finishEdit(page);
}

QList<Backend::Rule> DataStore::GetRules(int page, int cell, bool night)
{
    DocumentLock lock(this);
    return ConfigHandler::GetRules(config, page, cell, night);
}

void DataStore::RemoveRule(int page, int cell, int rule, bool night)
{
    DocumentLock lock(this);
    ConfigHandler::RemoveRule(config, page, cell, rule, night);
    finishEdit(page);
}

void DataStore::AddRule(int page, int cell, bool night)
{
    DocumentLock lock(this);
    ConfigHandler::AddRule(config, page, cell, night);
    finishEdit(page);
}

void DataStore::SetRuleCondition(int page, int cell, int rule, Backend::Condition condition, bool night)
{
    DocumentLock lock(this);
    ConfigHandler::SetRuleCondition(config, page, cell, rule, condition, night);
    finishEdit(page);
}

void DataStore::SetRuleValue(int page, int cell, int rule, double value, bool night)
{
    DocumentLock lock(this);
    ConfigHandler::SetRuleValue(config, page, cell, rule, value, night);
    finishEdit(page);
}

void DataStore::ClearNightMode(int page, int cell)
{
    DocumentLock lock(this);
    ConfigHandler::ClearNightModeCellDefinitions(config, page, cell);
    finishEdit(page);
}

// ---- colours ----

void DataStore::SetColour(int page, int cell, cellColour role, QColor colour, bool night, int rule)
{
    DocumentLock lock(this);
    // The border belongs to the page, which keeps it with its first cell.
    const int target = role == cellColour::BORDER ? 0 : cell;
    ConfigHandler::SetColour(config, page, target, role, colour, night, rule);
    if (role == cellColour::SPLASH_BACKGROUND) {
        SaveConfig();
        reloadSplash();
        return;
    }
    finishEdit(page);
}

QString DataStore::GetColourName(int page, int cell, cellColour role, bool night, int rule)
{
    DocumentLock lock(this);
    return ConfigHandler::GetColour(config, page, cell, role, night, rule);
}

QColor DataStore::GetColour(int page, int cell, cellColour role, bool night, int rule)
{
    const QString text = GetColourName(page, cell, role, night, rule);
    int preset = 0;
    if (startsWithPreset(text, preset))
        return GetColourPreset(colourPreset(preset));
    const QColor colour(text);
    return colour.isValid() ? colour : QColor(Qt::white);
}

void DataStore::SetColourToPreset(int page, int cell, cellColour role, colourPreset preset, bool night, int rule)
{
    DocumentLock lock(this);
    ConfigHandler::SetColourToPreset(config, page, cell, role, preset, night, rule);
    finishEdit(page);
}

void DataStore::SetColourPreset(int page, int cell, cellColour role, QColor colour, bool night, int rule)
{
    DocumentLock lock(this);
    const QString text = ConfigHandler::GetColour(config, page, cell, role, night, rule);
    int preset = 0;
    if (startsWithPreset(text, preset))
        ConfigHandler::SetColourPreset(config, colourPreset(preset), colour);
    else
        SetColour(page, cell, role, colour, night, rule);
    finishEdit(page);
}

QColor DataStore::GetColourPreset(colourPreset preset)
{
    DocumentLock lock(this);
    return ConfigHandler::GetColourPreset(config, preset, QColor(Qt::white));
}
