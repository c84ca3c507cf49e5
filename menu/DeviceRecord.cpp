/*
 * Turns a device's database record into a title or a bus address. Both lookups find the record
 * through deviceSection, and the title passes its texts through tidyDeviceText. Numbers are stored
 * as text, so each is parsed with a check: a bad instance counts as 0 and drops out of the title,
 * while a bad address gives no value.
 */
#include "DeviceRecord.h"

#include "Database.h"
#include "DatabaseKeys.h"

#include <QRegularExpression>

QString deviceSection(const QString &id)
{
    return DBSection::cCanbusDevices + QLatin1Char(':') + id;
}

QString tidyDeviceText(const QString &text)
{
    // Static, so each pattern is built once and reused by later calls.
    static const QRegularExpression runs(QStringLiteral("\\s{2,}"));
    static const QRegularExpression ends(QStringLiteral("^\\s+|\\s+$"));
    QString tidy = text;
    tidy.replace(runs, QStringLiteral(" "));
    tidy.remove(ends);
    return tidy;
}

QString deviceTitle(const QString &model, const QString &instance, const QString &serial)
{
    // All placeholders in one pass: a model holding "%2" must not take the serial into it.
    if (storedInt(instance) > 0)
        return QStringLiteral("%1 [%2] (%3)").arg(tidyDeviceText(model), instance, tidyDeviceText(serial));
    return QStringLiteral("%1 (%2)").arg(tidyDeviceText(model), tidyDeviceText(serial));
}

QString deviceTitle(Database *database, const QString &id)
{
    if (!database)
        return deviceTitle(QString(), QString(), QString());
    const QString section = deviceSection(id);
    return deviceTitle(database->ReadSectionAndKey(section, DBKey::cDeviceModel),
                       database->ReadSectionAndKey(section, DBKey::cDeviceInstance),
                       database->ReadSectionAndKey(section, DBKey::cDeviceSerial));
}

int storedInt(const QString &text, int base)
{
    bool ok = false;
    const int value = text.toInt(&ok, base);
    return ok ? value : 0;
}

std::optional<quint8> deviceAddress(Database *database, const QString &id)
{
    if (!database)
        return std::nullopt;
    bool ok = false;
    // A separate check, not storedInt, because its 0 would pass for a real address.
    const int address = database->ReadSectionAndKey(deviceSection(id), DBKey::cDeviceSource).toInt(&ok);
    if (!ok)
        return std::nullopt;
    // Only the low byte is kept: 300 becomes 44.
    return quint8(address & 0xFF);
}
