// What start-up gives the screens, for benchmarks that load the main window: the QML types, the
// application font, the context properties with a landscape Backend, and pages of nine cells.
#pragma once

#include "Backend.h"
#include "CustomGraph.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>

namespace ScreenSetup {

// Before the application exists: the offscreen screen unless a platform is chosen (options such as
// "configfile=..." follow a colon).
inline void useOffscreen(const QByteArray &options = QByteArray())
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", options.isEmpty() ? QByteArray("offscreen") : "offscreen:" + options);
}

inline void registerTypesAndFont()
{
    Backend::registerMetaTypes();
    qmlRegisterType<CustomGraph>("CustomGraphs", 1, 0, "CustomGraph");
    qmlRegisterType<Backend>("VYR", 1, 0, "Backend");
    const int font = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/RobotoMono-Bold.otf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(font);
    if (!families.isEmpty())
        QGuiApplication::setFont(QFont(families.first(), 1000, -1, false));
}

// The event log viewers list eventLogFolder (a file URL) when one is given.
inline void setContext(QQmlEngine &engine, Backend &backend, const QString &eventLogFolder = QString())
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    backend.setProperty("orientation", QVariant::fromValue(Qt::LandscapeOrientation));
    engine.rootContext()->setContextProperty(QStringLiteral("backend"), &backend);
    engine.rootContext()->setContextProperty(QStringLiteral("serial"), QStringLiteral("VYR00000000"));
    engine.rootContext()->setContextProperty(QStringLiteral("DEVICE_NAME"), QStringLiteral("VYR"));
    if (!eventLogFolder.isEmpty())
        engine.rootContext()->setContextProperty(QStringLiteral("eventLogFolder"), eventLogFolder);
}

// Cell i of a page of nine on a 3 x 3 layout.
inline void placeInNine(Backend::Cell &cell, int i)
{
    cell.index = i;
    cell.x = (i % 3) * 4;
    cell.y = (i / 3) * 4;
    cell.spanX = 4;
    cell.spanY = 4;
}

} // namespace ScreenSetup
