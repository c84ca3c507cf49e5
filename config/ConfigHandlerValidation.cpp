#include "ConfigHandler.h"

#include "ConfigDocument.h"

#include <QDebug>

using namespace ConfigDocument;

// The structure the accessors rely on, checked level by level with one warning for the first
// fault; and the deep equality that keeps night differences free of day values.

namespace {

// Warns with the first of `keys` the object lacks.
bool hasKeys(const QJsonObject &object, const QStringList &keys, const char *warning)
{
    for (const QString &key : keys) {
        if (!object.contains(key)) {
            qWarning() << warning << key;
            return false;
        }
    }
    return true;
}

// The level below: `arrayKey` is an array of at least `countKey` objects (all of them checked,
// also those beyond the count), each of which `valid` accepts. `owner` and `child` name the two
// levels in the warnings ("Config" and "page", "Page" and "field").
bool validChildren(const QJsonObject &holder, const QString &arrayKey, const QString &countKey, const char *owner,
                   const char *child, bool (*valid)(QJsonObject &))
{
    const QJsonValue arrayValue = holder.value(arrayKey);
    if (!arrayValue.isArray()) {
        qWarning().noquote() << QStringLiteral("Config expects array for property: %1.").arg(arrayKey);
        return false;
    }
    const QJsonArray children = arrayValue.toArray();
    const int count = holder.value(countKey).toInt(0);
    if (children.size() < count) {
        qWarning().noquote() << QStringLiteral("%1 must have at least (").arg(QLatin1String(owner)) << count
                             << QStringLiteral(") %1 definitions.").arg(QLatin1String(child));
        return false;
    }
    for (const QJsonValue &value : children) {
        if (!value.isObject()) {
            qWarning().noquote() << QStringLiteral("Each %1 definition must be a Json object.").arg(QLatin1String(child));
            return false;
        }
        QJsonObject object = value.toObject();
        if (!valid(object))
            return false;
    }
    return true;
}

} // namespace

bool ConfigHandler::IsValidConfig(QJsonObject &config)
{
    if (!config.contains(QStringLiteral("orientation")))
        config[QStringLiteral("orientation")] = QStringLiteral("landscape");

    static const QStringList required = { QStringLiteral("orientation"), kNumberOfPages,
                                          kPageDefinitions,             QStringLiteral("showalarm"),
                                          QStringLiteral("showmob"),    kMobPage };
    // The MOB page is not looked into: its accessors find nothing when it is malformed.
    return hasKeys(config, required, "Config must contain property: ")
           && validChildren(config, kPageDefinitions, kNumberOfPages, "Config", "page", &IsValidPage);
}

bool ConfigHandler::IsValidPage(QJsonObject &pageDef)
{
    static const QStringList required = { QStringLiteral("pagenumber"), kNumberOfFields, kFieldDefinitions };
    return hasKeys(pageDef, required, "Each page definition must contain property: ")
           && validChildren(pageDef, kFieldDefinitions, kNumberOfFields, "Page", "field", &IsValidField);
}

bool ConfigHandler::IsValidField(QJsonObject &cellDef)
{
    static const QStringList required = { kChannelNumber, QStringLiteral("pos") };
    return hasKeys(cellDef, required, "Each field definition must contain property: ");
}

bool ConfigHandler::jsonEqual(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!jsonEqual(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    if (a.isObject()) {
        const QJsonObject left = a.toObject();
        const QJsonObject right = b.toObject();
        const QStringList leftKeys = left.keys();
        if (leftKeys != right.keys())
            return false;
        for (const QString &key : leftKeys) {
            if (!jsonEqual(left.value(key), right.value(key)))
                return false;
        }
        return true;
    }
    return a == b;
}
