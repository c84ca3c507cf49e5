// The floor of Qt Quick for bench_live: a minimal page with the display's visible cells (its first
// page: one text cell, its heading in a band along the top and its value filling the rest, both
// fitted to their boxes) on the virtual bus. A thread of its own reads every frame, as the display's
// CAN thread does, and hands the cell its value (the boat speed of the last speed message, in
// knots, as the display's first page shows it) at most every 15 ms while frames come, as the
// display's data store paces its hand-overs; the GUI thread only sets the text and draws. Answers
// each line on stdin with "<frames read> <hand-overs>".
//
// Usage: bench_live_floor INTERFACE [Qt options]
#include "OwnRunFolders.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

// What the page binds to; set on the GUI thread.
class Feed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)

public:
    QString value() const { return m_value; }
    void setValue(const QString &value)
    {
        m_value = value;
        emit valueChanged();
    }

signals:
    void valueChanged();

private:
    QString m_value = QStringLiteral("  0.0");
};

// The display's first page as it draws it: one text cell over the whole screen, black, its heading
// in a band along the top and its value filling the rest, each fitted to its box as the display's
// text cell fits them, in the display's font (set for the whole application, as the display does).
const char *const cPage = R"(
import QtQuick
Window {
    visible: true
    width: 800
    height: 600
    color: "black"

    Item {
        id: content
        anchors.fill: parent

        function inkRatio(metrics) {
            const box = metrics.tightBoundingRect
            return box.width > 0 ? box.height / box.width : 0
        }

        Item {
            id: band
            readonly property real capHeight: content.inkRatio(headingMetric) * content.width
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.max(20, Math.min(content.height / 8, capHeight))

            TextMetrics {
                id: headingMetric
                font: heading.font
                text: "12345678901234"
            }

            Text {
                id: heading
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: Math.min(parent.height, band.capHeight)
                text: "Boat Speed kt"
                color: "white"
                font.pointSize: 100
                minimumPointSize: 1
                fontSizeMode: Text.Fit
                verticalAlignment: Text.AlignVCenter
                leftPadding: 5
                rightPadding: 5
                topPadding: 1
            }
        }

        Item {
            id: box
            anchors.top: band.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            Text {
                id: value
                anchors.centerIn: parent
                width: box.width
                height: Math.min(box.height, content.inkRatio(valueMetric) * box.width)
                transform: Scale {
                    origin.y: value.height / 2
                    yScale: value.height > 0 ? Math.min(box.height / value.height, 2) : 1
                }
                text: feed.value
                color: "white"
                font.pointSize: 500
                minimumPointSize: 1
                fontSizeMode: Text.Fit
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                bottomPadding: 1

                TextMetrics {
                    id: valueMetric
                    font: value.font
                    text: "000.0"
                }
            }
        }
    }
}
)";

// The speed as the display shows it: in knots, by the display's factor, one decimal, right-aligned
// in five characters (the padding moves the digits in the centred value, so it is drawn too).
QString knotsText(double metresPerSecond)
{
    return QStringLiteral("%1").arg(metresPerSecond * 1.943784, 5, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QString interfaceName = QString::fromLocal8Bit(argv[1]);
    // The scripts interpreted, as the display runs them (see Startup::interpretScripts).
    qputenv("QV4_FORCE_INTERPRETER", "1");
    // Its text smoothed as the display smooths it (see Startup::setEnvironment): the pictures are compared.
    qputenv("QSG_DISTANCEFIELD_ANTIALIASING", "gray");
    const OwnRunFolders folders;
    QGuiApplication app(argc, argv);
    const QStringList families =
        QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/RobotoMono-Bold.otf")));
    if (families.isEmpty())
        return 1;
    app.setFont(QFont(families.first(), 1000, -1, false));
    Feed feed;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("feed"), &feed);
    engine.loadData(cPage);
    if (engine.rootObjects().isEmpty())
        return 1;

    std::atomic<qint64> frames{0};
    std::atomic<qint64> handOvers{0};
    QThread reader;
    // Named, so that bench_live tells the floor's reading from its drawing.
    reader.setObjectName(QStringLiteral("reader"));
    QObject inReader;
    inReader.moveToThread(&reader);
    reader.start();
    std::unique_ptr<QCanBusDevice> bus;
    std::unique_ptr<QTimer> pacing;
    auto speed = std::make_shared<QString>(QStringLiteral("  0.0"));
    bool joined = false;
    QMetaObject::invokeMethod(
        &inReader,
        [&] {
            QString error;
            bus.reset(QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), interfaceName, &error));
            if (!bus || !bus->connectDevice())
                return;
            joined = true;
            QObject::connect(bus.get(), &QCanBusDevice::framesReceived, bus.get(), [&] {
                while (bus->framesAvailable() > 0) {
                    const QCanBusFrame frame = bus->readFrame();
                    if (!frame.isValid())
                        break;
                    frames.fetch_add(1, std::memory_order_relaxed);
                    const QByteArray payload = frame.payload();
                    // Speed, water referenced: 0.01 m/s in bytes 1 and 2.
                    if (((frame.frameId() >> 8) & 0x3FFFF) == 128259 && payload.size() >= 3) {
                        const quint16 raw = quint16(quint8(payload[1]) | (quint8(payload[2]) << 8));
                        if (raw < 0xFFFD)
                            *speed = knotsText(raw * 0.01);
                    }
                }
            });
            pacing = std::make_unique<QTimer>();
            pacing->setInterval(15);
            auto handedOver = std::make_shared<qint64>(0);
            QObject::connect(pacing.get(), &QTimer::timeout, [&, handedOver] {
                const qint64 now = frames.load(std::memory_order_relaxed);
                if (now == *handedOver)
                    return;
                *handedOver = now;
                const QString text = *speed;
                handOvers.fetch_add(1, std::memory_order_relaxed);
                QMetaObject::invokeMethod(&feed, [&feed, text] { feed.setValue(text); }, Qt::QueuedConnection);
            });
            pacing->start();
        },
        Qt::BlockingQueuedConnection);
    if (!joined) {
        reader.quit();
        reader.wait();
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) {
            QCoreApplication::quit();
            return;
        }
        std::printf("%lld %lld\n", static_cast<long long>(frames.load()), static_cast<long long>(handOvers.load()));
        std::fflush(stdout);
    });
    const int code = QCoreApplication::exec();
    QMetaObject::invokeMethod(
        &inReader,
        [&] {
            pacing.reset();
            bus.reset();
        },
        Qt::BlockingQueuedConnection);
    reader.quit();
    reader.wait();
    return code;
}

#include "bench_live_floor.moc"
