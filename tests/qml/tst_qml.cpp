// Quick Test runner for the screens: a real Backend and the context properties start-up sets.
#include "Backend.h"
#include "CustomGraph.h"
#include "DataStore.h"
#include "UiHarness.h"
#include "Services.h"
#include "Startup.h"
#include "TempSysroot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <cmath>
#include <limits>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

// Lets a test build a document under other context properties than the engine's.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    TestSupport(QQmlEngine *engine, Backend *backend)
        : QObject(engine), m_engine(engine), m_backend(backend)
    {
    }

    // Sends a page through Backend as the data store does: maps with the keys of a cell map.
    Q_INVOKABLE void populateGrid(const QVariantList &cells) { m_backend->populateGrid(toCells(cells)); }
    Q_INVOKABLE void populateMOB(bool show, const QVariantList &cells) { m_backend->populateMOB(show, toCells(cells)); }

    Q_INVOKABLE void sendData(int channel, const QString &text, double value)
    {
        Backend::CellData data;
        data.channel = channel;
        data.dataString = text;
        data.dataVal = value;
        m_backend->sendData(data);
    }

    Q_INVOKABLE void emitDataForGraph(int channel, int period, const QVariantList &points)
    {
        QList<QVariantMap> data;
        for (const QVariant &point : points) {
            QVariantMap map = point.toMap();
            // A gap travels as a single-precision not-a-number, as the graph store sends it.
            if (std::isnan(map.value(QStringLiteral("y")).toDouble()))
                map[QStringLiteral("y")] = QVariant(std::numeric_limits<float>::quiet_NaN());
            data.append(map);
        }
        emit m_backend->dataForGraph(channel, period, data);
    }

    // The menu engine's signals with maps as it builds them: options as a string list.
    Q_INVOKABLE void emitMenuDataModel(const QVariantList &lines)
    {
        emit m_backend->menuDataModelEmitted(toMaps(lines));
    }
    Q_INVOKABLE void emitMenuEditModel(const QString &title, const QVariantList &rows)
    {
        emit m_backend->menuEditModelEmitted(title, toMaps(rows));
    }
    Q_INVOKABLE void emitMenuColourModel(const QString &title, const QVariantList &rows)
    {
        emit m_backend->menuColourModelEmitted(title, toMaps(rows));
    }

    // The characters of the private-use area (U+E000..U+F8FF) that a font file maps to a glyph.
    Q_INVOKABLE QVariantList privateUseCharacters(const QString &fontFile)
    {
        QFile file(fontFile);
        QVariantList found;
        if (!file.open(QIODevice::ReadOnly))
            return found;
        const QRawFont font(file.readAll(), 12);
        for (uint c = 0xE000; c <= 0xF8FF; ++c) {
            if (font.supportsCharacter(c))
                found.append(int(c));
        }
        return found;
    }

    // Points the event log viewers at a folder (a file URL), as start-up does with the board's.
    Q_INVOKABLE void setEventLogFolder(const QString &url)
    {
        m_engine->rootContext()->setContextProperty(QStringLiteral("eventLogFolder"), url);
    }

    Q_INVOKABLE QString eventLogFolder() const
    {
        return m_engine->rootContext()->contextProperty(QStringLiteral("eventLogFolder")).toString();
    }

    // Files for the event log tests, in folders that last as long as the test binary.
    Q_INVOKABLE QString newFolder()
    {
        m_folders.push_back(std::make_unique<QTemporaryDir>());
        return m_folders.back()->path();
    }

    Q_INVOKABLE bool writeText(const QString &path, const QString &text, bool append)
    {
        return writeBytes(path, text.toUtf8(), append);
    }

    // Bytes given as numbers, for text that is not valid UTF-8 or ends inside a character.
    Q_INVOKABLE bool writeByteList(const QString &path, const QVariantList &values, bool append)
    {
        QByteArray bytes;
        for (const QVariant &value : values)
            bytes.append(char(value.toInt()));
        return writeBytes(path, bytes, append);
    }

    Q_INVOKABLE bool truncateFile(const QString &path, qint64 size) { return QFile::resize(path, size); }
    Q_INVOKABLE bool removeFile(const QString &path) { return QFile::remove(path); }
    Q_INVOKABLE bool makeLink(const QString &target, const QString &path) { return QFile::link(target, path); }
    Q_INVOKABLE bool makeFifo(const QString &path) { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }
    Q_INVOKABLE bool renameFile(const QString &from, const QString &to) { return QFile::rename(from, to); }
    Q_INVOKABLE qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }

    Q_INVOKABLE bool setModified(const QString &path, const QString &isoTime)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromString(isoTime, Qt::ISODate), QFileDevice::FileModificationTime);
    }

    // Dates a folder's last change of names far back: as a folder of logs looks once it is settled.
    Q_INVOKABLE bool ageFolder(const QString &path)
    {
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0) == 0;
    }

    Q_INVOKABLE int childCount(QObject *object) { return object ? int(object->children().size()) : -1; }

    // Runs the deletions that destroy() leaves for the event loop.
    Q_INVOKABLE void flushDeletions()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Lets the tasks of Qt's thread pool end and hands on the results they posted back.
    Q_INVOKABLE void finishPoolWork()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // A picture of the given size in one colour with a white cross, so its extent shows in a grab.
    Q_INVOKABLE bool writePicture(const QString &path, int width, int height, const QString &colour)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(colour));
        QPainter painter(&image);
        painter.setPen(QPen(Qt::white, 4));
        painter.drawLine(0, 0, width, height);
        painter.drawLine(0, height, width, 0);
        painter.end();
        QDir().mkpath(QFileInfo(path).absolutePath());
        return image.save(path, "PNG");
    }

    // A data store under a private board file system, wired to Backend as start-up wires it.
    Q_INVOKABLE QString startDataStore()
    {
        stopDataStore();
        m_sysroot = std::make_unique<TempSysroot>();
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_sysroot->workDir());
        m_store = std::make_unique<DataStore>();
        connectDataStoreToScreens(m_store.get(), m_backend);
        QObject::connect(m_store.get(), &DataStore::splashToggled, m_backend, &Backend::toggleSplash);
        return m_sysroot->root();
    }

    // The real menu engine and state machine on a data store of their own, driven by keys.
    Q_INVOKABLE bool startMenuEngine()
    {
        stopDataStore();
        m_ui = std::make_unique<UiHarness>(m_backend);
        return true;
    }

    // "menu", "page", "up" or "down".
    Q_INVOKABLE void menuKey(const QString &key)
    {
        if (!m_ui)
            return;
        if (key == QLatin1String("menu"))
            m_ui->menu();
        else if (key == QLatin1String("page"))
            m_ui->page();
        else if (key == QLatin1String("up"))
            m_ui->up();
        else if (key == QLatin1String("down"))
            m_ui->down();
    }

    // Walks by the menus' own titles (see UiHarness); a false answer leaves the reason in uiFailure().
    Q_INVOKABLE void uiPress(const QString &keys)
    {
        if (m_ui)
            m_ui->press(keys.toLatin1().constData());
    }
    Q_INVOKABLE bool uiOpen(const QStringList &path, int cell = -1) { return m_ui && m_ui->open(path, cell); }
    Q_INVOKABLE bool uiOpenRow(const QString &title) { return m_ui && m_ui->openRow(title); }
    Q_INVOKABLE bool uiOpenRowAt(int index) { return m_ui && m_ui->openRowAt(index); }
    Q_INVOKABLE bool uiChoose(const QString &label, bool save = true) { return m_ui && m_ui->choose(label, save); }
    Q_INVOKABLE QString uiFailure() const { return m_ui ? m_ui->failure : QStringLiteral("no menu engine"); }
    Q_INVOKABLE void uiMenuOnCell(int cell)
    {
        if (m_ui)
            m_ui->menuOnCell(cell);
    }

    // What the engine published last: the list's entries, the page's title and rows (as the screens get them).
    Q_INVOKABLE QStringList uiListEntries() const { return m_ui ? m_ui->listEntries : QStringList(); }
    Q_INVOKABLE QString uiPageTitle() const { return m_ui ? m_ui->pageTitle : QString(); }
    Q_INVOKABLE QVariantList uiPageRows() const
    {
        QVariantList rows;
        if (m_ui) {
            for (const QVariantMap &row : m_ui->pageRows)
                rows.append(row);
        }
        return rows;
    }

    // What the walks stored, read back from the engine's data store and device settings.
    Q_INVOKABLE int uiChannel(int page, int cell) { return m_ui ? m_ui->store->GetChannel(page, cell) : -1; }
    Q_INVOKABLE double uiBarMax(int page, int cell) { return m_ui ? m_ui->store->GetBarMax(page, cell) : -1; }
    Q_INVOKABLE QString uiSetting(const QString &section, const QString &key)
    {
        return m_ui ? m_ui->database->ReadSectionAndKey(section, key) : QString();
    }
    Q_INVOKABLE void uiSetActivePage(int page)
    {
        if (m_ui)
            m_ui->store->SetActivePage(uchar(page));
    }

    Q_INVOKABLE void stopDataStore()
    {
        m_ui.reset();
        if (!m_store)
            return;
        m_store.reset();
        QDir::setCurrent(m_previousDir);
        m_sysroot.reset();
    }

    Q_INVOKABLE void storeSetActivePage(int page) { m_store->SetActivePage(uchar(page)); }
    Q_INVOKABLE void storeReloadSplash() { m_store->reloadSplash(); }
    Q_INVOKABLE void storeToggleSplash(bool on) { m_store->toggleSplash(on); }
    Q_INVOKABLE void storeSetPowerSave(bool on) { m_store->SetScreensaverMode(on); }
    Q_INVOKABLE int storePageCount() { return m_store->GetNumberPages(); }

    Q_INVOKABLE QObject *createWithContext(const QString &url, const QVariantMap &contextProperties)
    {
        auto *context = new QQmlContext(m_engine->rootContext(), this);
        for (auto it = contextProperties.begin(); it != contextProperties.end(); ++it)
            context->setContextProperty(it.key(), it.value());
        QQmlComponent component(m_engine, QUrl(url));
        QObject *object = component.create(context);
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        context->setParent(object);
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
        return object;
    }

    // Finds non-visual children (font loaders, timers) that TestCase.findChild cannot see.
    Q_INVOKABLE QObject *findObject(QObject *root, const QString &name)
    {
        return root ? root->findChild<QObject *>(name) : nullptr;
    }

    Q_INVOKABLE QString shotDirectory()
    {
        const QString dir = qEnvironmentVariable("VYR_QML_SHOTS", QDir::tempPath());
        QDir().mkpath(dir);
        return dir;
    }

    Q_INVOKABLE bool saveShot(QObject *window, const QString &name)
    {
        auto *quickWindow = qobject_cast<QQuickWindow *>(window);
        if (!quickWindow)
            return false;
        return quickWindow->grabWindow().save(shotDirectory() + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    static bool writeBytes(const QString &path, const QByteArray &bytes, bool append)
    {
        QFile file(path);
        if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return file.write(bytes) == bytes.size();
    }

    static QList<QVariantMap> toMaps(const QVariantList &list)
    {
        QList<QVariantMap> maps;
        for (const QVariant &item : list) {
            QVariantMap m = item.toMap();
            const auto options = m.find(QStringLiteral("options"));
            if (options != m.end() && options->typeId() == QMetaType::QVariantList)
                *options = options->toStringList();
            maps.append(m);
        }
        return maps;
    }

    static QList<Backend::Cell> toCells(const QVariantList &list)
    {
        QList<Backend::Cell> cells;
        for (const QVariant &item : list) {
            const QVariantMap m = item.toMap();
            Backend::Cell cell;
            cell.index = m.value(QStringLiteral("index"), int(cells.size())).toInt();
            const QVariant channel = m.value(QStringLiteral("channel"), -1);
            cell.channel
                = channel.typeId() == QMetaType::QVariantList ? channel.toList() : QVariantList {channel.toInt()};
            cell.type = Backend::CellType(m.value(QStringLiteral("type"), 0).toInt());
            cell.heading = m.value(QStringLiteral("heading"), cell.heading).toString();
            cell.dataString = m.value(QStringLiteral("dataString"), cell.dataString).toString();
            cell.dataVal = m.value(QStringLiteral("dataVal"), 0).toDouble();
            cell.colourBorder = QColor(m.value(QStringLiteral("colourBorder"), QStringLiteral("#000000")).toString());
            cell.colourBackground
                = QColor(m.value(QStringLiteral("colourBackground"), QStringLiteral("#ffffff")).toString());
            cell.colourHeading = QColor(m.value(QStringLiteral("colourHeading"), QStringLiteral("#000000")).toString());
            cell.colourData = QColor(m.value(QStringLiteral("colourData"), QStringLiteral("#000000")).toString());
            cell.colourMisc = QColor(m.value(QStringLiteral("colourMisc"), QStringLiteral("#000000")).toString());
            cell.graphPeriod = GraphPeriod(m.value(QStringLiteral("graphPeriod"), 300).toInt());
            cell.analogueOverride = Backend::AnalogueOverride(m.value(QStringLiteral("analogueOverride"), 0).toInt());
            cell.min = m.value(QStringLiteral("min"), 0).toDouble();
            cell.max = m.value(QStringLiteral("max"), 100).toDouble();
            cell.x = m.value(QStringLiteral("x"), 0).toInt();
            cell.y = m.value(QStringLiteral("y"), 0).toInt();
            cell.spanX = m.value(QStringLiteral("spanX"), 12).toInt();
            cell.spanY = m.value(QStringLiteral("spanY"), 12).toInt();
            for (const QVariant &r : m.value(QStringLiteral("rules")).toList()) {
                const QVariantMap rm = r.toMap();
                cell.rules.append(Backend::Rule{
                    rm.value(QStringLiteral("channel")).toInt(), rm.value(QStringLiteral("value")).toDouble(),
                    Backend::Condition(rm.value(QStringLiteral("condition")).toInt()),
                    QColor(rm.value(QStringLiteral("colourBackground")).toString()),
                    QColor(rm.value(QStringLiteral("colourHeading")).toString()),
                    QColor(rm.value(QStringLiteral("colourData")).toString()),
                    QColor(rm.value(QStringLiteral("colourMisc")).toString())});
            }
            cells.append(cell);
        }
        return cells;
    }

    QQmlEngine *m_engine;
    Backend *m_backend;
    std::unique_ptr<TempSysroot> m_sysroot;
    std::unique_ptr<DataStore> m_store;
    std::unique_ptr<UiHarness> m_ui;
    QString m_previousDir;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
};

class Setup : public QObject
{
    Q_OBJECT
public:
    // Made before the application: without a runtime folder Qt makes one in the system's temporary
    // folder, and the libraries the screens load keep their state and caches below the home folder.
    Setup()
    {
        // As the display runs them (see Startup::interpretScripts).
        Startup::interpretScripts();
        if (!m_runtime.isValid())
            return;
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        if (qEnvironmentVariableIsEmpty("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", QFile::encodeName(m_runtime.filePath(QStringLiteral("cache"))));
    }

public slots:
    void applicationAvailable()
    {
        Backend::registerMetaTypes();
        qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
        qmlRegisterType<Backend>("VYR", 1, 0, "Backend");
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/RobotoMono-Bold.otf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            QGuiApplication::setFont(QFont(families.first(), 1000, -1, false));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        auto *backend = new Backend(engine);
        backend->setProperty("orientation", QVariant::fromValue(Qt::LandscapeOrientation));
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), backend);
        engine->rootContext()->setContextProperty(QStringLiteral("serial"), QStringLiteral("VYR00012345"));
        engine->rootContext()->setContextProperty(QStringLiteral("DEVICE_NAME"), QStringLiteral("VYR"));
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), new TestSupport(engine, backend));
        // An empty folder of the test's own until a test names another.
        static QTemporaryDir logs;
        engine->rootContext()->setContextProperty(QStringLiteral("eventLogFolder"),
                                                  QUrl::fromLocalFile(logs.path()).toString());
    }

private:
    QTemporaryDir m_runtime;
};

QUICK_TEST_MAIN_WITH_SETUP(vyr_qml, Setup)

#include "tst_qml.moc"
