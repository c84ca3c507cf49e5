#pragma once

#include "EventHandOver.h"
#include "GraphPeriod.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The one object through which the Qt Quick screens see the rest of the system.
class Backend : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")

    Q_PROPERTY(int menuIndex MEMBER menuIndex NOTIFY menuIndexEmitted)
    Q_PROPERTY(int cellIndex MEMBER cellIndex NOTIFY cellIndexEmitted)
    Q_PROPERTY(int digit MEMBER digit NOTIFY digitEmitted)
    Q_PROPERTY(int openDropdown MEMBER openDropdown NOTIFY openDropdownEmitted)
    Q_PROPERTY(int currentPage MEMBER currentPage NOTIFY currentPageEmitted)
    Q_PROPERTY(State state MEMBER state NOTIFY stateChange)
    Q_PROPERTY(Qt::ScreenOrientation orientation MEMBER orientation NOTIFY orientationChange)
    Q_PROPERTY(bool MOB MEMBER MOB NOTIFY mobEmitted)
    Q_PROPERTY(bool MOB_Show MEMBER MOB_Show NOTIFY mobShowEmitted)
    Q_PROPERTY(bool alarm MEMBER alarm NOTIFY alarmEmitted)
    Q_PROPERTY(bool alarm_Show MEMBER alarm_Show NOTIFY alarmShowEmitted)
    Q_PROPERTY(bool warning MEMBER warning NOTIFY warningEmitted)
    Q_PROPERTY(bool keylock MEMBER keylock NOTIFY keylockEmitted)
    Q_PROPERTY(bool darkMode MEMBER darkMode NOTIFY darkModeEmitted)
    Q_PROPERTY(bool wifi MEMBER wifi NOTIFY wifiEmitted)
    Q_PROPERTY(QString warningTitle MEMBER warningTitle NOTIFY warningTitleEmitted)
    Q_PROPERTY(QColor preset1 MEMBER preset1 NOTIFY preset1Emitted)
    Q_PROPERTY(QColor preset2 MEMBER preset2 NOTIFY preset2Emitted)
    Q_PROPERTY(QColor preset3 MEMBER preset3 NOTIFY preset3Emitted)

public:
    // Of a fixed type: a document may give a number outside the list (it reads as DATA).
    enum State : int {
        DATA,
        MENU,
        MENU_EDIT,
        MENU_COLOUR,
        MENU_CELL_PREVIEW,
        MENU_SUBSELECT,
        MENU_EVENTLOGS,
        SELECT,
        ALARM,
        TEST,
    };
    Q_ENUM(State)

    enum CellType { TEXT, ANALOGUE, GRAPH, BAR };
    Q_ENUM(CellType)

    enum Condition { LESS_THAN, EQUAL, GREATER_THAN };
    Q_ENUM(Condition)

    enum AnalogueOverride { NONE, SPEED, DEPTH, HEADING, AWA, TWA, CLOCK, RUDDER, DIRECTION, PROP, RPM };
    Q_ENUM(AnalogueOverride)

    struct Rule
    {
        int channel;
        double value;
        Condition condition;
        QColor colourBackground;
        QColor colourHeading;
        QColor colourData;
        QColor colourMisc;
    };

    struct Cell
    {
        int index = -1;
        QList<QVariant> channel;
        CellType type = TEXT;
        QString heading = QStringLiteral("Select Channel");
        QString dataString = QStringLiteral("OFF");
        double dataVal = 0;
        QColor colourBorder = QColor(Qt::black);
        QColor colourBackground = QColor(Qt::white);
        QColor colourHeading = QColor(Qt::black);
        QColor colourData = QColor(Qt::black);
        QColor colourMisc = QColor(Qt::black);
        GraphPeriod graphPeriod = GraphPeriod::FIVE_MIN;
        AnalogueOverride analogueOverride = NONE;
        double max = 100;
        double min = 0;
        QList<Rule> rules;
        int x = 0;
        int y = 0;
        int spanX = 0;
        int spanY = 0;
    };

    struct CellData
    {
        int channel = -1;
        QString dataString = QStringLiteral("OFF");
        double dataVal = 0;
    };

    explicit Backend(QObject *parent = nullptr);

    // Registers the value types under the names that signal and slot signatures use,
    // so they travel through queued connections. Safe to call more than once.
    static void registerMetaTypes();

    // Properties: written through the property system (setProperty) so their notify signals fire.
    int menuIndex = 0;
    int cellIndex = 0;
    int currentPage = 0;
    int digit = -1;
    int openDropdown = -1;
    State state = DATA;
    Qt::ScreenOrientation orientation = Qt::PrimaryOrientation;
    bool MOB = false;
    bool MOB_Show = true;
    bool alarm = false;
    bool alarm_Show = true;
    bool warning = false;
    bool keylock = false;
    bool darkMode = false;
    bool wifi = false;
    QString warningTitle;
    QColor preset1 = QColor(QStringLiteral("#ff8080"));
    QColor preset2 = QColor(QStringLiteral("#80ff80"));
    QColor preset3 = QColor(QStringLiteral("#8080ff"));

    // True when a graph cell of the page or of the MOB page shows the channel: graph cells average
    // every value they are given, other cells show the last.
    bool graphShows(int channel) const
    {
        return m_gridGraphChannels.contains(channel) || m_mobGraphChannels.contains(channel);
    }

    // What other threads (the CAN thread) raise for the screens reaches them through this: the
    // latest of each kind, at most once an interval (see EventHandOver).
    EventHandOver &handOver() { return m_handOver; }

    // The channels the screens show or colour by, told by the screens whenever that changes: from then
    // on `updateCell` carries only these. Every other value waits, the last of each channel, and leaves
    // the moment its channel is told, so a page shown shows its values at once. Until the screens tell
    // (and again once they let go), every value is handed over. The screens that tell are let go of
    // when they are destroyed, heard here: script run while a window is torn down is not to be relied on.
    Q_INVOKABLE void watchChannels(const QVariantList &channels, QObject *screens = nullptr);
    Q_INVOKABLE void watchEveryChannel();

public slots:
    virtual void sendData(Backend::CellData data);
    virtual void populateGrid(QList<Backend::Cell> cells);
    virtual void populateMOB(bool showMOB, QList<Backend::Cell> cells);
    virtual void showAlarm(bool show);
    virtual void menuTheme(bool dark);
    virtual void changeOrientation(Qt::ScreenOrientation orientation);
    virtual void changePage(int page);

public:
    // Says once, on the GUI thread, that `window` has shown its next frame: where drawing has a
    // thread of its own, the window tells of a frame from there, where no QML may run.
    Q_INVOKABLE void afterNextFrame(QQuickWindow *window);

signals:
    void nextFrameShown();
    void menuIndexEmitted();
    void cellIndexEmitted();
    void currentPageEmitted();
    void digitEmitted();
    void openDropdownEmitted();
    void stateChange();
    void orientationChange();
    void mobEmitted();
    void mobShowEmitted();
    void alarmEmitted();
    void alarmShowEmitted();
    void warningEmitted();
    void keylockEmitted();
    void darkModeEmitted();
    void wifiEmitted();
    void warningTitleEmitted();
    void preset1Emitted();
    void preset2Emitted();
    void preset3Emitted();

    void requestNewGraph(int cellIndex);
    void testPageText(QString text, QString offset);
    void RequestTestPageText();
    void alarmModelEmitted(QString Title, int Channel);
    void gridModelEmitted(QList<QVariantMap> model);
    void mobModelEmitted(QList<QVariantMap> model);
    void updateCell(int channel, QVariantMap data);
    void menuModelEmitted(QString title, QStringList model);
    void menuDataModelEmitted(QList<QVariantMap> data);
    void menuEditModelEmitted(QString title, QList<QVariantMap> model);
    void menuColourModelEmitted(QString title, QList<QVariantMap> model);
    void menuPreviewModelEmitted(QString model);
    void headingUpdate(int channel, QString heading);
    void buttonPress(int button);
    void dataForGraph(int channel, int period, QList<QVariantMap> data);
    void toggleSplash(bool visible);
    void loadSplash(QString colour, QString imageDir);

private:
    void handOver(const Backend::CellData &data);
    // Values the cells given carry are newer than any that waits for their channels.
    void forgetWaiting(const QList<Backend::Cell> &cells);

    QSet<int> m_gridGraphChannels;
    QSet<int> m_mobGraphChannels;
    bool m_watching = false;
    QSet<int> m_watched;
    // Only compared, never used: the screens whose filter this is.
    const QObject *m_watcher = nullptr;
    QMetaObject::Connection m_watcherGone;
    QHash<int, CellData> m_waiting;
    EventHandOver m_handOver{this};
};

Q_DECLARE_METATYPE(Backend::Cell)
Q_DECLARE_METATYPE(Backend::CellData)
Q_DECLARE_METATYPE(Backend::Rule)

// Turns cells into the maps the QML documents consume.
class Model : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void append(Backend::Cell cell);

    QList<QVariantMap> items;
};
