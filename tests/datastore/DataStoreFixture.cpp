/*
 * Sets up and takes down the surroundings of the data store tests and gives them access to the
 * files and signals involved. SetUp moves the process into the sysroot's work folder before a test
 * builds its store, and TearDown moves it back. The file helpers reach that same folder by its
 * path, and recordSignals turns the store's signals into a list of texts that a test can compare.
 */
#include "DataStoreFixture.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTimer>

void DataStoreTest::SetUp()
{
    Backend::registerMetaTypes();
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(sysroot.workDir());
    const QString record = sysroot.path(QStringLiteral("/tmp/fw_setenv.log"));
    // Each call appends its arguments as one line to the record, which bootEnvironmentWrites reads
    // back.
    bin.addScript(QStringLiteral("fw_setenv"), "echo \"$*\" >> '" + QFile::encodeName(record) + "'");
    // The handler holds a pointer to this fixture, so TearDown has to clear it before the fixture
    // is destroyed.
    QuitRequest::setHandler([this] { ++quits; });
}

void DataStoreTest::TearDown()
{
    QuitRequest::setHandler({});
    QDir::setCurrent(m_previousDir);
}

std::unique_ptr<InspectableStore> DataStoreTest::makeStore()
{
    return std::make_unique<InspectableStore>();
}

void DataStoreTest::runInEventLoop(const std::function<void()> &fn)
{
    ::runInEventLoop(fn);
}

bool DataStoreTest::waitUntil(const std::function<bool()> &pred, int ms)
{
    // The leading :: picks the free function; without it the member would call itself without end.
    return ::waitUntil(pred, ms);
}

void DataStoreTest::processEvents(int ms)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    // Handling events may post new ones; this pass delivers them before returning.
    QCoreApplication::sendPostedEvents();
}

void DataStoreTest::changeWatchedFile(const QString &name, const std::function<void()> &change)
{
    // The probe has to exist before the change is made, and the file before the probe, since
    // QFileSystemWatcher does not take on a missing path.
    QFileSystemWatcher probe({workFile(name)});
    QSignalSpy told(&probe, &QFileSystemWatcher::fileChanged);
    change();
    // The count is looked at first because the signal may have arrived during change(), and wait()
    // would then sit out its time for another one. A failed assertion only leaves this helper, not
    // the calling test.
    ASSERT_TRUE(told.count() > 0 || told.wait(30000)) << "no change of " << name.toStdString() << " was seen";
    processEvents();
}

QStringList DataStoreTest::bootEnvironmentWrites() const
{
    const QString text = QString::fromUtf8(sysroot.readFile(QStringLiteral("/tmp/fw_setenv.log")));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString DataStoreTest::workFile(const QString &name) const
{
    return sysroot.workDir() + QLatin1Char('/') + name;
}

QByteArray DataStoreTest::readWorkFile(const QString &name) const
{
    return sysroot.readFile(QStringLiteral("/opt/VYR/") + name);
}

void DataStoreTest::writeWorkFile(const QString &name, const QByteArray &content) const
{
    sysroot.writeFile(QStringLiteral("/opt/VYR/") + name, content);
}

QJsonObject DataStoreTest::defaultConfig()
{
    QFile f(QStringLiteral(":/config/config.default.json"));
    // Returns an empty object if the resource cannot be opened.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void InspectableStore::recordSignals()
{
    // Drops earlier entries, "save" ones included, but leaves the saves counter alone. Connections
    // add up, so a second call on the same store would record each signal twice.
    events.clear();
    auto add = [this](const QString &name) { events << name; };
    connect(this, &DataStore::MenuTheme, this, [add] { add("MenuTheme"); });
    connect(this, &DataStore::LightingOverdrive, this, [add] { add("LightingOverdrive"); });
    connect(this, &DataStore::KeySensitivty, this, [add] { add("KeySensitivty"); });
    connect(this, &DataStore::LightingUpdate, this,
            [add](int, const QString &source) { add("LightingUpdate:" + source); });
    // Arguments follow a colon, so level 5 reads "LightingUpdateForNetwork:5".
    connect(this, &DataStore::LightingUpdateForNetwork, this,
            [add](uchar level) { add("LightingUpdateForNetwork:" + QString::number(level)); });
    connect(this, &DataStore::ButtonLightingUpdate, this, [add] { add("ButtonLightingUpdate"); });
    connect(this, &DataStore::ConfigUpdate, this, [add] { add("ConfigUpdate"); });
    connect(this, &DataStore::PageChange, this, [add](int page) { add("PageChange:" + QString::number(page)); });
    connect(this, &DataStore::MOBPageUpdate, this, [add] { add("MOBPageUpdate"); });
    connect(this, &DataStore::AlarmUpdate, this, [add] { add("AlarmUpdate"); });
    connect(this, &DataStore::SplashUpdate, this, [add] { add("SplashUpdate"); });
    connect(this, &DataStore::OrientationUpdate, this, [add] { add("OrientationUpdate"); });
    connect(this, &DataStore::splashToggled, this, [add](bool on) { add(on ? "splashToggled:1" : "splashToggled:0"); });
    connect(this, &DataStore::powerSaveToggled, this,
            [add](bool on) { add(on ? "powerSaveToggled:1" : "powerSaveToggled:0"); });
}
