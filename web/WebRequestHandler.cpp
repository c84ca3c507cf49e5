/*
 * Routes a request's query text to the member functions that answer it. ParseQuery turns the text
 * into a sorted map, and both HandleRequest and ChangesSomething work from that parse, so the test
 * for a change and the run see the same keys. The delegates map, filled at construction, ties
 * request keys to handlers. HandleRequest runs a field request apart from that map and writes an
 * error text when no handler ran.
 */
#include "WebRequestHandler.h"

#include "DataFiles.h"
#include "DataStore.h"

#include <QRegularExpression>

namespace {

// A non-digit gives -1, which percentDecode can tell from the valid digit 0.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only '%' with two hexadecimal digits is a byte; Qt's own decoders also take "%zz" and the like.
QByteArray percentDecode(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Both digits must lie inside the input: for "%4" at the end, i + 2 equals n and the '%'
        // is copied as it stands.
        if (in[i] == '%' && i + 2 < n) {
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, the letter A.
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return out;
}

} // namespace

// Works in one pass, so the '&' of an inserted entity is not escaped again. Quotes stay as they
// are: the result fits element text, not an attribute value.
QString WebRequestHandler::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

WebRequestHandler::WebRequestHandler(DataStore *store, Canbus *canService, GraphDataStore *graphs, Statistics *stats)
    : dataStore(store)
    , graphStore(graphs)
    , canbus(canService)
    , statistics(stats)
{
    LoadDelegates();
    // dataStore is used at once and must not be null; the readouts test the other three pointers
    // before use.
    dataStore->SaveChannels(DataFiles::cChannels);
}

void WebRequestHandler::LoadDelegates()
{
    using Member = int (WebRequestHandler::*)(Query &, QString &);
    const std::pair<QString, Member> table[] = {
        {Request::cBearingMode, &WebRequestHandler::RequestBearingMode},
        {Request::cPICBootload, &WebRequestHandler::PICBootload},
        {Request::cFields, &WebRequestHandler::RequestFields},
        {Request::cJSONFields, &WebRequestHandler::RequestJSONFields},
        {Request::cFirmware, &WebRequestHandler::RequestFirmware},
        {Request::cGraph, &WebRequestHandler::RequestGraph},
        {Request::cLighting, &WebRequestHandler::RequestLighting},
        {Request::cLogCANbusData, &WebRequestHandler::RequestCANbusLog},
        {Request::cPage, &WebRequestHandler::RequestPage},
        {Request::cSource, &WebRequestHandler::uploadSource},
        {Request::cReload, &WebRequestHandler::RequestReload},
        {Request::cReset, &WebRequestHandler::RequestReset},
        {Request::cResetDevice, &WebRequestHandler::resetDevice},
        {Request::cHeadingReset, &WebRequestHandler::RequestHeadingReset},
        {Request::cSplash, &WebRequestHandler::RequestSplash},
        {Request::cTest, &WebRequestHandler::toggelTestPage},
        {Request::cVersion, &WebRequestHandler::RequestVersion},
    };
    // The lambda copies the member pointer, so it does not depend on the local table.
    for (const auto &[key, member] : table)
        delegates.insert(key,
                         [this, member](Query &request, QString &reply) { return (this->*member)(request, reply); });
}

WebRequestHandler::Query WebRequestHandler::ParseQuery(const QString &query)
{
    // Without the Unicode-properties option \w stays ASCII.
    static const QRegularExpression pair(QStringLiteral("([\\w+%]+)=([^&]*)"));
    // Decoding comes before the split, so an encoded '=' or '&' separates like a plain one:
    // "%66ieldid%3D5" gives fieldid the value 5.
    const QString decoded = QString::fromUtf8(percentDecode(query.toUtf8()));
    Query parsed;
    QRegularExpressionMatchIterator it = pair.globalMatch(decoded);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // The last of repeated keys wins: "Page=1&page=2" leaves page as 2. Values keep their
        // case.
        parsed.insert(match.captured(1).toLower(), match.captured(2));
    }
    return parsed;
}

int WebRequestHandler::HandleRequest(QString query, QString &reply)
{
    const Query parsed = ParseQuery(query);
    if (!parsed.isEmpty()) {
        if (parsed.contains(Request::cFields)) {
            Query copy = parsed;
            return RequestFields(copy, reply);
        }
        // Stays -1 while no key has a handler, which leads to the error text below.
        int result = -1;
        for (auto it = parsed.cbegin(); it != parsed.cend(); ++it) {
            const auto delegate = delegates.constFind(it.key());
            if (delegate == delegates.cend())
                continue;
            // A fresh copy, so what one handler changes in its request reaches neither the next
            // handler nor the map being walked.
            Query copy = parsed;
            result = (*delegate)(copy, reply);
        }
        if (result != -1)
            return result;
    }

    reply.append(QStringLiteral("Error: Unrecognised VYR HTML Request<hr>"));
    qWarning("Unrecognised VYR HTML Request!");
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        reply.append(QStringLiteral("<br>") + escaped(it.key()) + QLatin1Char('=') + escaped(it.value()));
    return int(reply.size());
}

bool WebRequestHandler::ChangesSomething(const QString &query) const
{
    const Query parsed = ParseQuery(query);
    // Must match the early return in HandleRequest, which skips the other keys.
    if (parsed.contains(Request::cFields))
        return false;
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it) {
        const QString &key = it.key();
        // A new handler counts as a change unless its key is exempted here. "graph=day&channel=5"
        // is none: graph is exempt and channel has no handler.
        if (delegates.contains(key) && key != Request::cVersion && key != Request::cJSONFields
            && key != Request::cGraph)
            return true;
    }
    return false;
}

int WebRequestHandler::RequestVersion(Query &, QString &reply)
{
    reply.append(dataStore->GetSoftwareVersion());
    return int(reply.size());
}
