// The readout handlers: channel texts and values, board figures, graph history and the table of
// the network's devices.
#include "WebRequestHandler.h"

#include "CanHandler.h"
#include "Canbus.h"
#include "DataStore.h"
#include "GraphDataStore.h"
#include "Statistics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTime>

#include <cmath>

namespace {

// Qt's automatic base: "0x49" is 73, "073" is 59; anything else not a number (or beyond 32 bits) is 0.
int channelNumber(const QString &text)
{
    bool ok = false;
    const int channel = text.toInt(&ok, 0);
    // Callers take only numbers above 0 as channels, so 0 sends the text on to the comparison with
    // names.
    return ok ? channel : 0;
}

QString twoDigits(qint64 value)
{
    // The width is a minimum: 7 becomes "07", while 123 stays "123".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Built through QJsonDocument, so quotes and the like in the text are escaped and the reply stays
// valid JSON.
QString errorObject(const QString &text)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject {{QStringLiteral("Error"), text}}).toJson(QJsonDocument::Compact));
}

} // namespace

// Answers a comma-separated list in its order. Channels and uptime give one line with the item as
// it was sent; an unknown name adds nothing.
int WebRequestHandler::RequestFields(Query &request, QString &reply)
{
    const QStringList items = request.value(Request::cFields).split(QLatin1Char(','));
    for (const QString &item : items) {
        const int channel = channelNumber(item);
        if (channel > 0) {
            // Both values go into one arg() call, so a '%1' or '%2' inside a value is not taken
            // for a placeholder.
            reply.append(QStringLiteral("%1= %2\r\n").arg(item, dataStore->GetChannelText(channel)));
            continue;
        }
        const QString name = item.toLower();
        if (name == QLatin1String("uptime")) {
            // QTime holds a time of day, so the hours start again after 24: 90061000 ms, or
            // 25:01:01, reads "01:01:01". The JSON form counts days instead.
            const QTime time = QTime(0, 0).addMSecs(qint32(dataStore->GetUptime()));
            reply.append(QStringLiteral("%1= %2\r\n").arg(item, time.toString(QStringLiteral("HH:mm:ss"))));
        } else if (name == QLatin1String("candevices")) {
            // Without a bus or its handler the item is passed over. The table replaces the reply
            // built so far, while later items append after it.
            if (CanHandler *handler = canbus ? canbus->GetCanHandler() : nullptr)
                CanDevicesToHTMLTable(reply, handler->GetProductInfoHTML());
        }
    }
    return int(reply.size());
}

// Takes an object whose keys are channel numbers or names and whose values are objects, and
// answers under the same keys with the text as "da" and the channel's data as "ra".
int WebRequestHandler::RequestJSONFields(Query &request, QString &reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.value(Request::cJSONFields).toUtf8());
    // Text that fails to parse gives a null document, so it ends here just as an array does.
    if (!document.isObject()) {
        reply.append(errorObject(QStringLiteral("Request not in JSON form")));
        qWarning("Failed to read QJsonDocument (not a valid JSON object)");
        return int(reply.size());
    }

    const QJsonObject fields = document.object();
    QJsonObject answer;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const int channel = channelNumber(it.key());
        // One malformed member ends the whole request: the answers gathered so far are dropped,
        // since they reach the reply only after the loop.
        if (!it.value().isObject()) {
            reply.append(errorObject(QStringLiteral("Invalid FieldJSON Structure")));
            qWarning("Failed to read QJsonValue (not a valid JSON object)");
            return int(reply.size());
        }

        const QString key = it.key().toLower();
        // Stays empty for an unknown name, or for a figure whose source pointer is null; the entry
        // is written all the same.
        QString text;
        if (channel > 0) {
            text = dataStore->GetChannelText(channel);
        } else if (key == QLatin1String("uptime")) {
            const qint64 ms = dataStore->GetUptime();
            // Each unit is divided out, then reduced by the next larger one: 93784000 ms gives 1
            // day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds, so "1 days 02:03:04".
            text = QStringLiteral("%1 days %2:%3:%4\r\n")
                       .arg(ms / 86400000)
                       .arg(twoDigits(ms / 3600000 % 24), twoDigits(ms / 60000 % 60), twoDigits(ms / 1000 % 60));
        } else if (statistics && key == QLatin1String("runtime")) {
            // The runtime is taken as minutes, 1440 to a day: 1565 reads "1 days 02:05".
            const qint64 minutes = statistics->getRuntime();
            text = QStringLiteral("%1 days %2:%3\r\n")
                       .arg(minutes / 1440)
                       .arg(twoDigits(minutes / 60 % 24), twoDigits(minutes % 60));
        } else if (statistics && key == QLatin1String("temperature")) {
            text = QString::number(statistics->getInternalTemperature(), 'f', 0) + QStringLiteral("\u00B0C");
        } else if (statistics && key == QLatin1String("cputemperature")) {
            text = QString::number(statistics->getCPUTemperature(), 'f', 0) + QStringLiteral("\u00B0C");
        } else if (statistics && key == QLatin1String("humidity")) {
            text = QString::number(statistics->getHumidity(), 'f', 0) + QLatin1Char('%');
        } else if (statistics && key == QLatin1String("voltage")) {
            text = QString::number(statistics->getVoltage(), 'f', 1) + QLatin1Char('V');
        } else if (key == QLatin1String("canbus_frame_errors")) {
            if (canbus)
                text = QStringLiteral("%1\n\r").arg(canbus->GetFrameErrorsLastMinute());
        } else if (key == QLatin1String("canbus_log_row_count")) {
            // Unlike the frame errors, a missing bus still gives a text here, the same as for a
            // closed log.
            CanHandler *handler = canbus ? canbus->GetCanHandler() : nullptr;
            text = handler && handler->m_logging
                ? QStringLiteral("Rows logged: %1\n\r").arg(handler->m_logRowCount.load())
                : QStringLiteral("Log Closed\n\r");
        }

        QJsonObject entry;
        const QJsonObject member = it.value().toObject();
        // The id goes back with the JSON type it came with, and is left out where none was sent.
        const auto id = member.constFind(QStringLiteral("id"));
        if (id != member.constEnd())
            entry.insert(QStringLiteral("id"), id.value());
        entry.insert(QStringLiteral("da"), text);
        // Named entries get here too, with a channel of 0 or below, so GetChannelData has to cope
        // with such numbers.
        entry.insert(QStringLiteral("ra"), dataStore->GetChannelData(channel));
        // Uses the key as sent, not the lower-case copy, so the client finds its own spelling.
        answer.insert(it.key(), entry);
    }
    reply.append(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    return int(reply.size());
}

// Writes the points as "x,y;" pairs, the last one also ending in a semicolon.
int WebRequestHandler::RequestGraph(Query &request, QString &reply)
{
    static const QMap<QString, GraphPeriod> periods = {
        {QStringLiteral("5min"), GraphPeriod::FIVE_MIN},    {QStringLiteral("15min"), GraphPeriod::FIFTEEN_MIN},
        {QStringLiteral("hour"), GraphPeriod::HOUR},        {QStringLiteral("halfday"), GraphPeriod::HALF_DAY},
        {QStringLiteral("day"), GraphPeriod::DAY},          {QStringLiteral("week"), GraphPeriod::WEEK},
    };
    // A missing or unknown period falls back to five minutes. ParseQuery lowers only the keys, so
    // "Hour" is unknown here.
    const GraphPeriod period = periods.value(request.value(Request::cGraph), GraphPeriod::FIVE_MIN);
    bool ok = false;
    // Base 10 is fixed here, unlike in channelNumber: "073" is channel 73, and "0x49" fails and
    // becomes 0.
    int channel = request.value(QStringLiteral("channel")).toInt(&ok, 10);
    if (!ok)
        channel = 0;
    if (!graphStore)
        return int(reply.size());
    const QList<QPointF> points = graphStore->getGraph(period, channel);
    // Sixteen characters a point is an estimate that saves regrowth; longer points still fit, as
    // the string grows.
    reply.reserve(reply.size() + points.size() * 16);
    for (const QPointF &point : points) {
        // Six significant digits, with an exponent for large values: 1234567 is written
        // "1.23457e+06".
        reply.append(QString::number(point.x(), 'g', 6));
        reply.append(QLatin1Char(','));
        reply.append(QString::number(point.y(), 'g', 6));
        reply.append(QLatin1Char(';'));
    }
    return int(reply.size());
}

// Builds a whole page of its own, with the rows in the order of their map keys.
void WebRequestHandler::CanDevicesToHTMLTable(QString &reply, QMap<unsigned char, QString> rows)
{
    QString page = QStringLiteral(
        "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><table width=\"100%\" "
        "style=\"font-size:12px;font-family:monospace\">");
    page.append(QStringLiteral(
        " <th bgcolor=#bcbfc4>Device</th><th bgcolor=#bcbfc4>Data Source</th><th bgcolor=#bcbfc4>PGN's</th>"
        "<th bgcolor=#bcbfc4>Unique ID</th><th bgcolor=#bcbfc4>Serial Number</th><th bgcolor=#bcbfc4>Version</th>"
        "<th bgcolor=#bcbfc4>Can Address</th><th bgcolor=#bcbfc4>Time Since Last Update</th>"));
    int position = 0;
    for (const QString &row : std::as_const(rows)) {
        // Even positions, counted from 0, get the grey background, so the first row is shaded.
        page.append((position++ % 2 == 0 ? QStringLiteral("<tr bgcolor=#e6e6e6><td align=\"left\">%1</td></tr>")
                                         : QStringLiteral("<tr><td align=\"left\">%1</td></tr>"))
                        .arg(row));
    }
    page.append(QStringLiteral(
        "</table><i style=\"font-size:12px;font-family:monospace\">Note: PGN's marked with an * are not "
        "processed by the VYR</i></BODY></HTML>"));
    // Assigned, not appended: the page starts with its own status line, and the reply passed in
    // already holds one.
    reply = page;
}
