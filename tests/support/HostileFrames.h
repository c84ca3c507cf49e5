#pragma once

// Frames a peer on the virtual bus puts together by hand: hostile ones as well as what no encoder
// would make, and the floods made of them. Shared by the hostile-peer test, the bus tests and the
// hostile-peer benchmark.

#include <QByteArray>
#include <QCanBusFrame>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <iterator>
#include <utility>

namespace HostileFrames {

inline quint32 canId(int priority, unsigned long pgn, int source, int destination = 255)
{
    const unsigned pf = (pgn >> 8) & 0xFF;
    quint32 id = (quint32(priority) << 26) | (quint32(pgn & 0x30000) << 8) | (pf << 16);
    id |= (pf < 240 ? quint32(destination) : quint32(pgn & 0xFF)) << 8;
    return id | quint32(source);
}

inline QCanBusFrame frame(quint32 id, const QByteArray &data)
{
    QCanBusFrame f(id, data);
    f.setExtendedFrameFormat(true);
    return f;
}

inline QByteArray le(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A fast packet as a sender splits it: first frame with the length, then 7 bytes a frame.
inline QList<QCanBusFrame> fastPacket(unsigned long pgn, int source, const QByteArray &payload, int sequence)
{
    QList<QCanBusFrame> frames;
    const quint32 id = canId(3, pgn, source);
    const char seq = char((sequence & 7) << 5);
    frames << frame(id, QByteArray(1, seq) + char(payload.size()) + payload.left(6).leftJustified(6, char(0xFF)));
    for (int at = 6, n = 1; at < payload.size(); at += 7, ++n)
        frames << frame(id, QByteArray(1, char(seq | n)) + payload.mid(at, 7).leftJustified(7, char(0xFF)));
    return frames;
}

// A processor's title and precision for one of its channels (130833): five frames.
inline QByteArray userChannelInfo(int channel, const QString &title, int precision)
{
    return le(0x997D, 2) + le(quint64(channel), 2) + char(0xFF) + char(precision)
           + QByteArray("SHORT").leftJustified(8, '\0') + title.toLatin1().leftJustified(16, '\0', true);
}

// A processor's choice of source for one class of data (130840): three frames.
inline QByteArray sourceSelection(int classCode, int address, int counter, quint64 name)
{
    return le(0x9F41, 2) + char(0xFF) + char(classCode) + char(1) + char(address) + char(0xFF) + char(counter)
           + le(name, 8) + char(0xFF);
}

// Product information (126996) with the given model text: 134 bytes, twenty frames.
inline QByteArray productInformation(const QString &model)
{
    QByteArray data = le(2100, 2) + le(100, 2);
    for (const QString &text : {model, QStringLiteral("1.0"), QStringLiteral("A"), QStringLiteral("SN")})
        data += text.toLatin1().leftJustified(32, char(0xFF), true);
    return data + char(1) + char(1);
}

// An ISO request (59904) for `pgn`.
inline QCanBusFrame request(unsigned long pgn, int source, int destination = 255)
{
    return frame(canId(6, 59904, source, destination), le(pgn, 3));
}

// A processor's key-value message (130845): a setting (command 1) or a reply (command 2) under a
// 16-bit key, with its value bytes; a fast packet.
inline QByteArray keyValue(int key, int command, const QByteArray &value, int qualifier = 0xFF)
{
    return le(0x5F41, 2) + QByteArray(3, char(0xFF)) + char(qualifier) + le(quint64(key), 2) + char(0xFF)
           + char(command) + value;
}

// An event of the processor (130850): 107 raises a MOB, 108 clears it; a fast packet.
inline QByteArray processorEvent(int code)
{
    return le(0x5F41, 2) + char(0xFF) + char(0xFF) + char(0) + char(0) + char(code) + char(0) + char(0) + le(0, 2)
           + char(0);
}

// A MOB notification (127233) from an emitter, with its status (2: a test); a fast packet.
inline QByteArray mobNotification(quint32 emitter, int status, quint32 mmsi)
{
    return char(1) + le(emitter, 4) + char(0xF8 | status) + QByteArray(24, char(0xFF)) + le(mmsi, 4) + char(0xFF);
}

// The backlight level as a single property (61184), addressed to everyone.
inline QCanBusFrame lightingProperty(int source, int level)
{
    return frame(canId(3, 61184, source), le(0x5F41, 2) + char(16) + char(128) + le(quint64(level), 2));
}

// NAMEs that lose every contest against the display's (industry group 7 is above its 4).
inline quint64 losingName(QRandomGenerator &rng)
{
    return 0xF000000000000000ULL | (rng.generate64() & 0x0FFFFFFFFFFFFFFFULL);
}

// A claim of a random NAME at a random address 0-251; with `winning`, a NAME that wins every
// contest against the display's (industry group 0).
inline QCanBusFrame stormClaim(QRandomGenerator &rng, bool winning = false)
{
    const quint64 name = rng.generate64() & (winning ? 0x0FFFFFFFFFFFFFFFULL : ~0ULL);
    return frame(canId(6, 60928, int(rng.bounded(252))), le(name, 8));
}

// A remote display's answer naming the channel it shows (130845 key 36655, command 2): two frames.
inline QByteArray remoteDisplayReply(int channel)
{
    return le(0x5F41, 2) + QByteArray(3, char(0xFF)) + char(0) + le(36655, 2) + char(0) + char(2)
           + le(quint64(channel), 2);
}

// The display's default document (the file at `defaultPath`) with its MOB page shown: a raised MOB
// then swaps the page on screen, the dearest thing MOB does there.
inline QByteArray mobPageDocument(const QString &defaultPath)
{
    QFile file(defaultPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    if (document.isEmpty())
        return {};
    document.insert(QStringLiteral("showmob"), true);
    return QJsonDocument(document).toJson();
}

// The display's default document (the file at `defaultPath`) with its first page showing the
// status channels the alarms of engine and transmission 0 write, the alarm display on: each alarm
// then changes the page's cells and the alarm dialog.
inline QByteArray alarmPageDocument(const QString &defaultPath)
{
    QFile file(defaultPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray pages = document.value(QStringLiteral("pagedefinitions")).toArray();
    if (pages.isEmpty())
        return {};
    QJsonObject page = pages.first().toObject();
    const QJsonArray fields = page.value(QStringLiteral("fielddefinitions")).toArray();
    if (fields.isEmpty())
        return {};
    // Beside them the water speed and the depth ordinary data changes, so data has cells to change too.
    QJsonArray shown;
    for (const auto &[channel, position] : {std::pair<int, const char *>{2569, "0 0 6 6"},
                                            {2572, "6 0 6 6"},
                                            {65, "0 6 6 6"},
                                            {193, "6 6 6 6"}}) {
        QJsonObject field = fields.first().toObject();
        field.insert(QStringLiteral("channelnumber"), channel);
        field.insert(QStringLiteral("pos"), QLatin1String(position));
        shown.append(field);
    }
    page.insert(QStringLiteral("fielddefinitions"), shown);
    page.insert(QStringLiteral("numberoffields"), int(shown.size()));
    pages.replace(0, page);
    document.insert(QStringLiteral("pagedefinitions"), pages);
    document.insert(QStringLiteral("activepage"), 0);
    document.insert(QStringLiteral("showalarm"), true);
    return QJsonDocument(document).toJson();
}

// One kind of network message after another, each changing what it says, from many senders: what
// a processor repeats without pause, or a peer gone wrong. The last value of each kind that the
// display files is kept, so a run can check that it is on file.
class Flood
{
public:
    enum class Kind {
        Titles,
        Formats,
        RandomSelections,
        FixedSelections,
        ProductInformation,
        Claims,
        Requests,
        RemoteDisplays,
        Settings,
        Events,
        ClaimStorm,
        RequestPgns,
        Mob,
        Alarms,
        Data,
        Mix
    };
    static constexpr int cPeer = 200;
    // The display keeps titles and formats of the channels below this.
    static constexpr int cHeldChannels = 4096;
    // The class codes of 130840 that name a source kind.
    static constexpr int cClassCodes[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 19, 22, 28, 36, 37};

    static const QMap<QString, Kind> &kinds()
    {
        static const QMap<QString, Kind> names = {
            {QStringLiteral("titles"), Kind::Titles},
            {QStringLiteral("formats"), Kind::Formats},
            {QStringLiteral("selections"), Kind::RandomSelections},
            {QStringLiteral("fixed-selections"), Kind::FixedSelections},
            {QStringLiteral("product-information"), Kind::ProductInformation},
            {QStringLiteral("claims"), Kind::Claims},
            {QStringLiteral("requests"), Kind::Requests},
            {QStringLiteral("remote-displays"), Kind::RemoteDisplays},
            {QStringLiteral("settings"), Kind::Settings},
            {QStringLiteral("events"), Kind::Events},
            {QStringLiteral("claims-storm"), Kind::ClaimStorm},
            {QStringLiteral("request-pgns"), Kind::RequestPgns},
            {QStringLiteral("mob"), Kind::Mob},
            {QStringLiteral("alarms"), Kind::Alarms},
            {QStringLiteral("data"), Kind::Data},
            {QStringLiteral("mix"), Kind::Mix},
        };
        return names;
    }

    Flood(Kind kind, quint32 seed, int displayAddress)
        : m_kind(kind), m_rng(seed), m_display(displayAddress)
    {
    }

    // The frames of the next message.
    QList<QCanBusFrame> next()
    {
        Kind kind = m_kind;
        if (kind == Kind::Mix)
            kind = Kind(m_rng.bounded(int(Kind::Mix)));
        // MOB, alarms and data come from an instrument that claimed its address first (the NAME that
        // the benchmark's probe claims): the display takes MOB only from a device on its list.
        if (!m_claimed && (kind == Kind::Mob || kind == Kind::Alarms || kind == Kind::Data)) {
            m_claimed = true;
            return {frame(canId(6, 60928, cPeer), le(1, 8))};
        }
        ++messages;
        switch (kind) {
        case Kind::Titles: {
            // A new title for any channel number the message can carry, its precision kept.
            const int channel = int(m_rng.bounded(65536));
            QString text;
            for (int k = 0; k < 16; ++k)
                text.append(QLatin1Char(char('A' + m_rng.bounded(26))));
            if (channel < cHeldChannels) {
                titles.insert(channel, text);
                precisions.insert(channel, 2);
            }
            return fastPacket(130833, cPeer, userChannelInfo(channel, text, 2), m_sequence++);
        }
        case Kind::Formats: {
            // A new precision for any channel number under a title that stays.
            const int channel = int(m_rng.bounded(65536));
            const int places = int(m_rng.bounded(6));
            const QString text = QStringLiteral("Channel %1").arg(channel);
            if (channel < cHeldChannels) {
                titles.insert(channel, text);
                precisions.insert(channel, places);
            }
            return fastPacket(130833, cPeer, userChannelInfo(channel, text, places), m_sequence++);
        }
        case Kind::RandomSelections:
        case Kind::FixedSelections: {
            const int code = cClassCodes[m_rng.bounded(int(std::size(cClassCodes)))];
            // A fixed NAME per class: only the counter changes.
            const quint64 name
                = kind == Kind::FixedSelections ? 0x8000000000000100ULL + quint64(code) : losingName(m_rng);
            const int counter = int(m_rng.bounded(256));
            selections.insert(code, {name, counter});
            return fastPacket(130840, cPeer, sourceSelection(code, int(m_rng.bounded(250)), counter, name),
                              m_sequence++);
        }
        case Kind::ProductInformation: {
            // A sender at a new address claims with a new NAME, then tells what it is.
            const int address = senderAddress();
            const quint64 name = losingName(m_rng);
            const QString model = QStringLiteral("Model %1").arg(m_rng.bounded(1000000));
            devices.insert(name, model);
            lastDevices << name;
            if (lastDevices.size() > 10)
                devices.remove(lastDevices.takeFirst());
            return QList<QCanBusFrame>{frame(canId(6, 60928, address), le(name, 8))}
                   + fastPacket(126996, address, productInformation(model), m_sequence++);
        }
        case Kind::Claims:
            return {frame(canId(6, 60928, senderAddress()), le(losingName(m_rng), 8))};
        case Kind::Requests: {
            // For claims or product information, to everyone or to the display.
            const unsigned long pgn = m_rng.bounded(2) ? 60928 : 126996;
            return {request(pgn, senderAddress(), m_rng.bounded(2) ? 255 : m_display)};
        }
        case Kind::RemoteDisplays: {
            // A new device tells what it is, then which channel it shows as a remote display. A reply
            // goes to every device filed at its address: the last ten keep addresses of their own.
            int address = senderAddress();
            while (m_displayAddresses.contains(address))
                address = senderAddress();
            const quint64 name = losingName(m_rng);
            const int channel = int(m_rng.bounded(256));
            displayChannels.insert(name, channel);
            lastDisplays << name;
            m_displayAddresses << address;
            if (lastDisplays.size() > 10) {
                displayChannels.remove(lastDisplays.takeFirst());
                m_displayAddresses.removeFirst();
            }
            return QList<QCanBusFrame>{frame(canId(6, 60928, address), le(name, 8))}
                   + fastPacket(126996, address, productInformation(QStringLiteral("Display %1").arg(name)),
                                m_sequence++)
                   + fastPacket(130845, address, keyValue(36655, 2, le(quint64(channel), 2), 0), m_sequence++);
        }
        case Kind::Settings:
            return fastPacket(130845, cPeer, nextSetting(), m_sequence++);
        case Kind::Events: {
            // MOB raised and cleared by turns, MOB tests from new emitters, lighting changes.
            switch (m_rng.bounded(4)) {
            case 0: return fastPacket(130850, cPeer, processorEvent(m_events++ % 2 ? 108 : 107), m_sequence++);
            case 1:
                return fastPacket(127233, cPeer, mobNotification(m_rng.generate(), 2, m_rng.generate()), m_sequence++);
            case 2: return {lightingProperty(cPeer, int(m_rng.bounded(5)))};
            default:
                return fastPacket(130845, cPeer, keyValue(4863, 1, QByteArray(1, char(m_rng.bounded(256)))),
                                  m_sequence++);
            }
        }
        case Kind::ClaimStorm:
            // Any NAME, winning or losing against the display's, at any address a device may take.
            return {frame(canId(6, 60928, int(m_rng.bounded(252))), le(m_rng.generate64(), 8))};
        case Kind::RequestPgns:
            // A new requester asks for any PGN, of the display or of everyone.
            return {request(m_rng.bounded(0x1FFFF + 1), senderAddress(), m_rng.bounded(2) ? 255 : m_display)};
        case Kind::Mob: {
            // MOB raised and cleared by turns, by the processor's events and by MOB notifications.
            const bool raise = m_events++ % 2 == 0;
            if ((m_events / 2) % 2 == 0)
                return fastPacket(130850, cPeer, processorEvent(raise ? 107 : 108), m_sequence++);
            return fastPacket(127233, cPeer, mobNotification(1, raise ? 1 : 3, 0), m_sequence++);
        }
        case Kind::Alarms: {
            // Engine and transmission status raising an alarm and clearing it by turns: each raise
            // names the alarm again.
            const int k = m_events++ % 4;
            const int status = k % 2 ? 0 : 1;
            if (k < 2)
                return {frame(canId(2, 127493, cPeer), char(0) + le(0xFFFF, 2) + le(0xFFFF, 2) + char(status)
                                                           + QByteArray(2, char(0xFF)))};
            return fastPacket(127489, cPeer, char(0) + QByteArray(19, char(0xFF)) + le(quint64(status), 2) + le(0, 2)
                                                 + char(0x7F) + char(0x7F),
                              m_sequence++);
        }
        case Kind::Data: {
            // Ordinary instrument data, each value new: depth, water speed and wind by turns.
            const int value = int(m_rng.bounded(2000));
            switch (m_events++ % 3) {
            case 0:
                // The offset the benchmark's depth probe sends, so the depth values write nothing to storage.
                return {frame(canId(3, 128267, cPeer), char(1) + le(quint64(value), 4) + le(400, 2) + char(0xFF))};
            case 1:
                return {frame(canId(2, 128259, cPeer), char(1) + le(quint64(value), 2) + QByteArray(5, char(0xFF)))};
            default:
                return {frame(canId(2, 130306, cPeer), char(1) + le(quint64(value), 2) + le(quint64(value * 30), 2)
                                                           + char(2) + QByteArray(2, char(0xFF)))};
            }
        }
        case Kind::Mix: break;
        }
        return {};
    }

    // The last values sent that the files in `work` (the display's working folder) do not hold;
    // `checked` counts the values looked for.
    QStringList notOnFile(const QString &work, int *checked = nullptr) const
    {
        const auto json = [&](const char *name) {
            QFile file(work + QLatin1Char('/') + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        };
        QStringList missing;
        const QJsonObject headings = json("headings.json").value(QStringLiteral("channels")).toObject();
        for (auto it = titles.cbegin(); it != titles.cend(); ++it) {
            if (headings.value(QString::number(it.key())).toString() != it.value())
                missing << QStringLiteral("title %1").arg(it.key());
        }
        const QJsonObject formats = json("user_channel_formats.json");
        for (auto it = precisions.cbegin(); it != precisions.cend(); ++it) {
            if (formats.value(QString::number(it.key())).toObject().value(QStringLiteral("precision")).toInt(-1)
                != it.value())
                missing << QStringLiteral("precision %1").arg(it.key());
        }
        const QJsonObject database = json("database.json");
        // Filed by class name: each class sent names its last NAME, with its last counter.
        const QJsonObject chosen = database.value(QStringLiteral("canbusreceive")).toObject();
        const QJsonObject counters = database.value(QStringLiteral("canbusreceivecount")).toObject();
        QMap<QString, int> lastCounter;
        for (const auto &selection : selections)
            lastCounter.insert(QString::number(selection.first), selection.second);
        int filed = 0;
        for (auto it = chosen.constBegin(); it != chosen.constEnd(); ++it) {
            if (!lastCounter.contains(it.value().toString()))
                continue;
            ++filed;
            if (counters.value(it.key()).toString().toInt() != lastCounter.value(it.value().toString()))
                missing << QStringLiteral("counter of %1").arg(it.key());
        }
        if (filed < selections.size())
            missing << QStringLiteral("%1 source selections").arg(selections.size() - filed);
        for (const quint64 name : lastDevices) {
            const QJsonObject device = database.value(QStringLiteral("candevices:%1").arg(name)).toObject();
            if (device.value(QStringLiteral("model")).toString() != devices.value(name))
                missing << QStringLiteral("device %1").arg(name);
        }
        for (const quint64 name : lastDisplays) {
            const QJsonObject device = database.value(QStringLiteral("candevices:%1").arg(name)).toObject();
            if (device.value(QStringLiteral("channel")).toString() != QString::number(displayChannels.value(name)))
                missing << QStringLiteral("display %1").arg(name);
        }
        for (auto it = databaseValues.cbegin(); it != databaseValues.cend(); ++it) {
            if (database.value(it.key().first).toObject().value(it.key().second).toString() != it.value())
                missing << QStringLiteral("%1/%2").arg(it.key().first, it.key().second);
        }
        const QSettings ini(work + QStringLiteral("/config.ini"), QSettings::IniFormat);
        for (auto it = iniValues.cbegin(); it != iniValues.cend(); ++it) {
            if (ini.value(it.key()).toString() != it.value())
                missing << QStringLiteral("config.ini %1").arg(it.key());
        }
        if (checked)
            *checked = int(titles.size() + precisions.size() + selections.size() + lastDevices.size()
                           + lastDisplays.size() + databaseValues.size() + iniValues.size());
        return missing;
    }

    qint64 messages = 0;
    // The last value sent: titles and precisions by channel, source selections (NAME, counter) by
    // class code, the last ten devices' NAMEs and their models.
    QMap<int, QString> titles;
    QMap<int, int> precisions;
    QMap<int, QPair<quint64, int>> selections;
    QMap<quint64, QString> devices;
    QList<quint64> lastDevices;
    // The last ten remote displays' NAMEs and the channel each shows.
    QMap<quint64, int> displayChannels;
    QList<quint64> lastDisplays;
    // Settings by database section and key, and by config.ini key.
    QMap<QPair<QString, QString>, QString> databaseValues;
    QMap<QString, QString> iniValues;

private:
    // One of the settings a processor sends with a new value: units, damping, time offset, race
    // timer, bearing mode.
    QByteArray nextSetting()
    {
        static const int unitKeys[] = {36871, 5123, 5125, 5126, 5127, 5128, 5134, 5163, 5164};
        static const char *const unitNames[] = {"dist s", "speed w", "speed", "temp", "dist", "depth",
                                                "volume", "press", "baro"};
        static const int dampingFields[] = {0, 3, 4, 5, 49, 55, 56, 57, 65, 69};
        static const char *const dampingNames[] = {"Heading", "AppWind", "TrueWind", "Speed", "Trim",
                                                   "SOG", "COG", "Heel", "Tide", "TrueWindSpeed"};
        switch (m_rng.bounded(5)) {
        case 0: {
            const int k = int(m_rng.bounded(int(std::size(unitKeys))));
            const int value = int(m_rng.bounded(4));
            databaseValues.insert({QStringLiteral("units"), QLatin1String(unitNames[k])}, QString::number(value));
            return keyValue(unitKeys[k], 1, QByteArray(1, char(value)));
        }
        case 1: {
            const int k = int(m_rng.bounded(int(std::size(dampingFields))));
            const int value = int(m_rng.bounded(2000));
            const int divisor = dampingFields[k] == 4 || dampingFields[k] == 69 ? 111 : 11;
            databaseValues.insert({QStringLiteral("damping"), QLatin1String(dampingNames[k])},
                                  QString::number(value / divisor));
            return keyValue(1280 + dampingFields[k], 1, le(quint64(value), 2));
        }
        case 2: {
            const int minutes = int(m_rng.bounded(1441)) - 720;
            databaseValues.insert({QStringLiteral("me"), QStringLiteral("timeoffset")}, QString::number(minutes));
            return keyValue(41, 1, le(quint64(quint16(minutes)), 2));
        }
        case 3: {
            const int value = int(m_rng.bounded(65535));
            iniValues.insert(QStringLiteral("Timer Value"), QString::number(value));
            return keyValue(16903, 1, le(quint64(value), 2));
        }
        default: {
            const int value = int(m_rng.bounded(2));
            // Value 0 chooses magnetic bearings.
            iniValues.insert(QStringLiteral("Bearing Mode"), QLatin1String(value == 0 ? "true" : "false"));
            return keyValue(5120, 1, QByteArray(1, char(value)));
        }
        }
    }

    int senderAddress()
    {
        int address = 0;
        do
            address = int(m_rng.bounded(250));
        while (address == m_display || address == cPeer);
        return address;
    }

    Kind m_kind;
    QRandomGenerator m_rng;
    int m_display;
    int m_sequence = 0;
    int m_events = 0;
    bool m_claimed = false;
    QList<int> m_displayAddresses;
};

// What a hostile peer plays: a storm of 250 NAMEs claiming (many of them the display's address),
// channel titles, engine instances above 7, fast packets of absurd sizes or out of sequence,
// transport sessions of absurd sizes and anything at all.
class Storm
{
public:
    static constexpr int cPeer = 200;

    Storm(quint32 seed, int displayAddress)
        : m_rng(seed), m_display(displayAddress)
    {
        for (int i = 0; i < 250; ++i)
            names << losingName(m_rng);
    }

    // About `budget` frames.
    QList<QCanBusFrame> next(int budget)
    {
        QList<QCanBusFrame> out;
        while (budget > 0) {
            const int kind = int(m_rng.bounded(100));
            if (claims < names.size() && kind < 12) {
                const int address = m_rng.bounded(4) == 0 ? m_display : int(m_rng.bounded(250));
                out << frame(canId(6, 60928, address), le(names.at(claims++), 8));
                budget -= 1;
            } else if (kind < 30 && budget >= 5) {
                const QByteArray payload =
                    userChannelInfo(317 + titles % 500, QStringLiteral("Hostile %1").arg(titles), 2);
                out << fastPacket(130833, cPeer, payload, m_sequence++);
                ++titles;
                budget -= 5;
            } else if (kind < 40) {
                out << frame(canId(2, 127488, cPeer),
                             QByteArray(1, char(8 + m_rng.bounded(248))) + le(0x1000, 2) + QByteArray(5, char(0xFF)));
                budget -= 1;
            } else if (kind < 50) {
                QByteArray data(8, char(0));
                m_rng.fillRange(reinterpret_cast<quint32 *>(data.data()), 2);
                data[0] = char((m_rng.bounded(8) << 5) | m_rng.bounded(32));
                if ((data[0] & 0x1F) == 0)
                    data[1] = char(0xE0 | m_rng.bounded(32));
                out << frame(canId(3, 129029, cPeer), data);
                budget -= 1;
            } else if (kind < 60) {
                // RTS to the display and BAM to everyone, then data frames that fit none of them.
                const int size = 224 + int(m_rng.bounded(0xFFFF - 224));
                const int control = m_rng.bounded(2) ? 16 : 32;
                const int to = control == 16 ? m_display : 255;
                out << frame(canId(7, 60416, cPeer, to),
                             QByteArray(1, char(control)) + le(quint64(size), 2) + char(0xFF) + char(0xFF)
                                 + le(126996, 3));
                QByteArray dt(8, char(0xAA));
                dt[0] = char(1 + m_rng.bounded(255));
                out << frame(canId(7, 60160, cPeer, to), dt);
                budget -= 2;
            } else {
                QByteArray data(int(m_rng.bounded(9)), char(0));
                for (char &b : data)
                    b = char(m_rng.bounded(256));
                out << frame(m_rng.generate() & 0x1FFFFFFF, data);
                budget -= 1;
            }
        }
        return out;
    }

    QList<quint64> names;
    int claims = 0;
    int titles = 0;

private:
    QRandomGenerator m_rng;
    int m_display;
    int m_sequence = 0;
};

} // namespace HostileFrames
