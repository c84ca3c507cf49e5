/*
 * Turns cells and channel values into QVariantMaps and emits them as signals for the QML screens.
 * populateGrid and populateMOB convert a whole page through Model and note which channels its
 * graph cells show, while sendData passes single values on through handOver. Once watchChannels
 * has set a filter, values of other channels wait in m_waiting until a later call names their
 * channel or a new page makes them stale. The remaining slots write properties by name, so that
 * their notify signals fire.
 */
#include "Backend.h"

#include <memory>
#include <utility>

namespace {

QString colourName(const QColor &c)
{
    return c.name(QColor::HexRgb); // "#rrggbb", alpha dropped
}

// Lets through only the periods listed in GraphPeriod; any other number falls back to five
// minutes, so 900 stays 900 while 1000 becomes 300.
int graphPeriodOrDefault(int seconds)
{
    switch (seconds) {
    case GraphPeriod::FIVE_MIN:
    case GraphPeriod::FIFTEEN_MIN:
    case GraphPeriod::HOUR:
    case GraphPeriod::HALF_DAY:
    case GraphPeriod::DAY:
    case GraphPeriod::WEEK:
        return seconds;
    default:
        return GraphPeriod::FIVE_MIN;
    }
}

// Collects the channels of graph cells only, each once; graphShows looks them up in the two sets
// kept from here.
QSet<int> graphChannels(const QList<Backend::Cell> &cells)
{
    QSet<int> channels;
    for (const Backend::Cell &cell : cells) {
        if (cell.type != Backend::GRAPH)
            continue;
        for (const QVariant &channel : cell.channel)
            channels.insert(channel.toInt());
    }
    return channels;
}

QList<QVariantMap> toMaps(const QList<Backend::Cell> &cells)
{
    Model model;
    for (const Backend::Cell &cell : cells)
        model.append(cell);
    return model.items;
}

} // namespace

Backend::Backend(QObject *parent)
    : QObject(parent)
{
    registerMetaTypes();
}

void Backend::registerMetaTypes()
{
    qRegisterMetaType<Backend::Cell>("Backend::Cell");
    qRegisterMetaType<QList<Backend::Cell>>("QList<Backend::Cell>");
    qRegisterMetaType<Backend::CellData>("Backend::CellData");
    qRegisterMetaType<GraphPeriod>("GraphPeriod");
}

// Emits the value at once, or parks it when a filter is set and lacks its channel. Parking
// overwrites: after 1, 2 and 3 for an unwatched channel only 3 is left.
void Backend::sendData(Backend::CellData data)
{
    // Most channels a hand-over brings are on no cell and in no rule: a map and a script call each
    // would cost the GUI thread more than drawing the page does.
    if (m_watching && !m_watched.contains(data.channel)) {
        m_waiting.insert(data.channel, std::move(data));
        return;
    }
    handOver(data);
}

void Backend::handOver(const Backend::CellData &data)
{
    QVariantMap map;
    map.insert(QStringLiteral("dataString"), data.dataString);
    map.insert(QStringLiteral("dataVal"), data.dataVal);
    emit updateCell(data.channel, map);
}

void Backend::watchChannels(const QVariantList &channels, QObject *screens)
{
    // Repeated calls by the same screens keep the destroyed connection and only replace the
    // filter; different screens drop the old connection first.
    if (screens != m_watcher) {
        disconnect(m_watcherGone);
        m_watcher = screens;
        // Screens torn down after newer ones told their channels leave the newer ones' filter alone.
        if (screens) {
            m_watcherGone = connect(screens, &QObject::destroyed, this, [this](QObject *gone) {
                if (gone == m_watcher)
                    watchEveryChannel();
            });
        }
    }
    QSet<int> watched;
    watched.reserve(channels.size());
    for (const QVariant &channel : channels) {
        // Entries that do not convert to a number are dropped; without this check they would count
        // as channel 0.
        bool ok = false;
        const int number = channel.toInt(&ok);
        if (ok)
            watched.insert(number);
    }
    // An empty list still switches the filter on, so every value then waits.
    m_watching = true;
    m_watched = std::move(watched);

    // Values are taken out of m_waiting before any is emitted: a directly connected slot that
    // calls back into watchChannels or sendData could otherwise change the hash under the
    // iterator.
    QList<CellData> due;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (m_watched.contains(it.key())) {
            due.append(std::move(it.value()));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (const CellData &data : std::as_const(due))
        handOver(data);
}

void Backend::watchEveryChannel()
{
    disconnect(m_watcherGone);
    m_watcher = nullptr;
    m_watching = false;
    m_watched.clear();
    // Screens that let go take nothing more; new ones start from the cells they are given.
    m_waiting.clear();
}

// Runs before the model signal goes out: a value left waiting would be emitted by a later
// watchChannels call and replace the newer one in the cell.
void Backend::forgetWaiting(const QList<Backend::Cell> &cells)
{
    if (m_waiting.isEmpty())
        return;
    for (const Backend::Cell &cell : cells) {
        for (const QVariant &channel : cell.channel)
            m_waiting.remove(channel.toInt());
    }
}

void Backend::populateGrid(QList<Backend::Cell> cells)
{
    // Stored before the signal is emitted, so graphShows already answers for the new page while
    // slots handle it.
    m_gridGraphChannels = graphChannels(cells);
    forgetWaiting(cells);
    emit gridModelEmitted(toMaps(cells));
}

void Backend::populateMOB(bool showMOB, QList<Backend::Cell> cells)
{
    setProperty("MOB_Show", showMOB);
    m_mobGraphChannels = graphChannels(cells);
    forgetWaiting(cells);
    emit mobModelEmitted(toMaps(cells));
}

void Backend::showAlarm(bool show)
{
    setProperty("alarm_Show", show);
}

void Backend::menuTheme(bool dark)
{
    setProperty("darkMode", dark);
}

void Backend::changeOrientation(Qt::ScreenOrientation orientation)
{
    setProperty("orientation", QVariant::fromValue(orientation));
}

void Backend::changePage(int page)
{
    setProperty("currentPage", page);
}

// Enums travel as plain ints and colours as "#rrggbb" text. The QML documents read these keys by
// name, so a key renamed here must change there too.
void Model::append(Backend::Cell cell)
{
    QVariantList rules;
    rules.reserve(cell.rules.size());
    for (const Backend::Rule &rule : cell.rules) {
        QVariantMap r;
        r.insert(QStringLiteral("condition"), int(rule.condition));
        r.insert(QStringLiteral("channel"), rule.channel);
        r.insert(QStringLiteral("value"), rule.value);
        r.insert(QStringLiteral("colourHeading"), colourName(rule.colourHeading));
        r.insert(QStringLiteral("colourData"), colourName(rule.colourData));
        r.insert(QStringLiteral("colourBackground"), colourName(rule.colourBackground));
        r.insert(QStringLiteral("colourMisc"), colourName(rule.colourMisc));
        rules.append(r);
    }

    QVariantMap map;
    map.insert(QStringLiteral("index"), cell.index);
    map.insert(QStringLiteral("channel"), cell.channel);
    map.insert(QStringLiteral("type"), int(cell.type));
    map.insert(QStringLiteral("graphperiod"), graphPeriodOrDefault(int(cell.graphPeriod)));
    map.insert(QStringLiteral("analogueOverride"), int(cell.analogueOverride));
    map.insert(QStringLiteral("min"), cell.min);
    map.insert(QStringLiteral("max"), cell.max);
    map.insert(QStringLiteral("heading"), cell.heading);
    map.insert(QStringLiteral("dataString"), cell.dataString);
    map.insert(QStringLiteral("dataVal"), cell.dataVal);
    map.insert(QStringLiteral("colourBorder"), colourName(cell.colourBorder));
    map.insert(QStringLiteral("colourBackground"), colourName(cell.colourBackground));
    map.insert(QStringLiteral("colourHeading"), colourName(cell.colourHeading));
    map.insert(QStringLiteral("colourData"), colourName(cell.colourData));
    map.insert(QStringLiteral("colourMisc"), colourName(cell.colourMisc));
    map.insert(QStringLiteral("x"), cell.x);
    map.insert(QStringLiteral("y"), cell.y);
    map.insert(QStringLiteral("spanX"), cell.spanX);
    map.insert(QStringLiteral("spanY"), cell.spanY);
    map.insert(QStringLiteral("rules"), rules);
    items.append(map);
}

void Backend::afterNextFrame(QQuickWindow *window)
{
    if (!window)
        return;
    // Shared with the lambda, so that it can disconnect itself after this function has returned.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, connection] {
            // Several frames may be swapped before the first queued call runs, and disconnecting
            // does not withdraw calls already queued. The emptied connection makes those return
            // here, so each request emits nextFrameShown at most once.
            if (!*connection)
                return;
            disconnect(*connection);
            *connection = {};
            emit nextFrameShown();
        },
        Qt::QueuedConnection);
}
