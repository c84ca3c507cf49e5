#pragma once

// Frames a peer on the virtual bus puts together by hand: hostile ones as well as what no encoder
// would make, and the floods made of them. Shared by the hostile-peer test, the bus tests and the
// hostile-peer benchmark.

#include <QByteArray>
#include <QCanBusFrame>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <iterator>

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

// One kind of network message after another, each changing what it says, from many senders: what
// a processor repeats without pause, or a peer gone wrong. The last value of each kind that the
// display files is kept, so a run can check that it is on file.
class Flood
{
public:
    enum class Kind { Titles, Formats, RandomSelections, FixedSelections, ProductInformation, Claims, Requests, Mix };
    static constexpr int cPeer = 200;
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
        ++messages;
        switch (kind) {
        case Kind::Titles: {
            // A new title for one of 500 channels, its precision kept.
            const int channel = 317 + int(m_rng.bounded(500));
            QString text;
            for (int k = 0; k < 16; ++k)
                text.append(QLatin1Char(char('A' + m_rng.bounded(26))));
            titles.insert(channel, text);
            precisions.insert(channel, 2);
            return fastPacket(130833, cPeer, userChannelInfo(channel, text, 2), m_sequence++);
        }
        case Kind::Formats: {
            // A new precision for one of 500 channels under a title that stays.
            const int channel = 317 + int(m_rng.bounded(500));
            const int places = int(m_rng.bounded(6));
            const QString text = QStringLiteral("Channel %1").arg(channel);
            titles.insert(channel, text);
            precisions.insert(channel, places);
            return fastPacket(130833, cPeer, userChannelInfo(channel, text, places), m_sequence++);
        }
        case Kind::RandomSelections:
        case Kind::FixedSelections: {
            const int code = cClassCodes[m_rng.bounded(int(std::size(cClassCodes)))];
            // A fixed NAME per class: only the counter changes.
            const quint64 name = kind == Kind::FixedSelections ? 0x8000000000000100ULL + quint64(code) : losingName(m_rng);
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
        if (checked)
            *checked = int(titles.size() + precisions.size() + selections.size() + lastDevices.size());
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

private:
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
                             QByteArray(1, char(control)) + le(quint64(size), 2) + char(0xFF) + char(0xFF) + le(126996, 3));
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
