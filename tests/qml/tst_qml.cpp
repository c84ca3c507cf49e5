// Quick Test runner for the screens: a real Backend and the context properties start-up sets.
#include "Backend.h"
#include "CustomGraph.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

// Lets a test build a document under other context properties than the engine's.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    explicit TestSupport(QQmlEngine *engine)
        : QObject(engine), m_engine(engine)
    {
    }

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
    QQmlEngine *m_engine;
};

class Setup : public QObject
{
    Q_OBJECT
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
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), new TestSupport(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(vyr_qml, Setup)

#include "tst_qml.moc"
