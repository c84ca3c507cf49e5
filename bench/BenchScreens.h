#pragma once

#include "Backend.h"
#include "CustomGraph.h"
#include "Startup.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VYRPlugin)

// The screens for a benchmark as start-up prepares them. Before the application exists: the
// offscreen screen unless a platform is chosen (options such as "configfile=..." after a colon).
inline void useOffscreen(const QByteArray &options = QByteArray())
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", options.isEmpty() ? QByteArray("offscreen") : "offscreen:" + options);
}

// Once the application exists: the value types, the documents' C++ types and the application font.
inline void prepareScreens(QGuiApplication &app)
{
    Backend::registerMetaTypes();
    qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
    qmlRegisterType<Backend>("VYR", 1, 0, "Backend");
    Startup::setApplicationFont(app);
}

// The module path and the context properties start-up gives the documents.
inline void setScreenContext(QQmlEngine &engine, Backend &backend, const QString &eventLogFolder)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
    engine.rootContext()->setContextProperty(QStringLiteral("serial"), QStringLiteral("VYR00000000"));
    engine.rootContext()->setContextProperty(QStringLiteral("DEVICE_NAME"), QStringLiteral("VYR"));
    engine.rootContext()->setContextProperty(QStringLiteral("eventLogFolder"), eventLogFolder);
}
