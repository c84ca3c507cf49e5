#pragma once

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class Canbus;
class DataStore;
class GraphDataStore;
class Statistics;

// Request keys of the control interface, in the order their handlers run.
namespace Request {
inline const QString cBearingMode = QStringLiteral("bearingmode");
inline const QString cPICBootload = QStringLiteral("bootload");
inline const QString cFields = QStringLiteral("fieldid");
inline const QString cJSONFields = QStringLiteral("fieldjson");
inline const QString cFirmware = QStringLiteral("firmware");
inline const QString cGraph = QStringLiteral("graph");
inline const QString cLighting = QStringLiteral("lighting");
inline const QString cLogCANbusData = QStringLiteral("logcanbusdata");
inline const QString cPage = QStringLiteral("page");
inline const QString cSource = QStringLiteral("qtlibrary");
inline const QString cReload = QStringLiteral("reload");
inline const QString cReset = QStringLiteral("reset");
inline const QString cResetDevice = QStringLiteral("resetdevice");
inline const QString cHeadingReset = QStringLiteral("resetheadings");
inline const QString cSplash = QStringLiteral("splash");
inline const QString cTest = QStringLiteral("testpage");
inline const QString cVersion = QStringLiteral("version");
// Values of "reload".
inline const QString cCanbusReloadStr = QStringLiteral("canbus");
inline const QString cUserChannelsReloadStr = QStringLiteral("user-channels");
} // namespace Request

// Turns the query string of one HTTP request into the text of its reply: percent-decodes it,
// splits it into key and value pairs and runs the handler of every key it knows, in key order.
// Lives on the GUI thread; every handler appends to the reply (which already holds the status
// line) and returns the reply's length.
class WebRequestHandler : public QObject
{
    Q_OBJECT

public:
    using Query = QMap<QString, QString>;
    using Delegate = std::function<int(Query &, QString &)>;

    WebRequestHandler(DataStore *dataStore, Canbus *canbus, GraphDataStore *graphStore, Statistics *statistics);

    void LoadDelegates();
    // The result of the last handler that ran, or the reply's length after the error text.
    virtual int HandleRequest(QString query, QString &reply);
    static Query ParseQuery(const QString &query);
    // Whether the query would run a handler that changes something: any known key but the
    // readouts (a field request runs alone, so it changes nothing).
    bool ChangesSomething(const QString &query) const;

    // Readouts.
    int RequestVersion(Query &request, QString &reply);
    int RequestFields(Query &request, QString &reply);
    int RequestJSONFields(Query &request, QString &reply);
    int RequestGraph(Query &request, QString &reply);
    void CanDevicesToHTMLTable(QString &reply, QMap<unsigned char, QString> rows);

    // Commands and maintenance.
    int RequestPage(Query &request, QString &reply);
    int RequestLighting(Query &request, QString &reply);
    int RequestSplash(Query &request, QString &reply);
    int toggelTestPage(Query &request, QString &reply);
    int RequestBearingMode(Query &request, QString &reply);
    int RequestReload(Query &request, QString &reply);
    int RequestReset(Query &request, QString &reply);
    int RequestHeadingReset(Query &request, QString &reply);
    int resetDevice(Query &request, QString &reply);
    int uploadSource(Query &request, QString &reply);
    int PICBootload(Query &request, QString &reply);
    int RequestFirmware(Query &request, QString &reply);
    int RequestCANbusLog(Query &request, QString &reply);

    // A part of the reply that waits for work done off the GUI thread (the firmware archive's copy):
    // where it goes in the reply, and its text once the work is done. The server takes it after
    // HandleRequest and answers once it is ready.
    struct DeferredReply
    {
        qsizetype position = 0;
        QFuture<QString> text;
    };
    std::optional<DeferredReply> takeDeferredReply() { return std::exchange(deferred, std::nullopt); }

    // Delays of the actions that follow a reply, in ms (tests shorten them).
    struct Delays
    {
        int headingReset = 10;
        int factoryReset = 250;
        int restart = 250;
        int firmware = 500;
    };
    Delays delays;

signals:
    void Update(QString key);
    void WRH_ChangeToPage(int page);
    void WRH_ChangeToAdjacentPage(bool nextOrPrev);
    void WRH_ReloadScreensaverImage();
    void WRH_ToggleScreensaver(bool on);
    void WRH_ToggleTest(bool on);
    void WRH_bootload();

private:
    // Request text echoed into a reply that a browser may show as HTML.
    static QString escaped(const QString &text);

    QMap<QString, Delegate> delegates;
    std::optional<DeferredReply> deferred;
    DataStore *dataStore = nullptr;
    GraphDataStore *graphStore = nullptr;
    Canbus *canbus = nullptr;
    Statistics *statistics = nullptr;
};
