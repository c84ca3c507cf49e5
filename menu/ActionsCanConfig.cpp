// "Configure" of a CAN device: its instance and, where it has them, its depth, MHU and heading
// offsets, sent to the device over the network.
#include "MenuActions.h"

#include "Database.h"
#include "DatabaseKeys.h"
#include "DataStore.h"
#include "DeviceRecord.h"
#include "MenuHandler.h"

#include <QDebug>
#include <QRegularExpression>
#include <QThread>

#include <climits>
#include <cmath>
#include <optional>

// The Configure page points at this list, and populatesCANConfig refills it for the device in
// DeviceIDConfig.
MenuPageItems CANConfigEntries;
QSharedPointer<MenuPage> canConfigPage;
QSharedPointer<MenuPageItemNumeric> CANDeviceInstance;
QSharedPointer<MenuPageItemNumeric> CANDepthOffset;
QSharedPointer<MenuPageItemNumeric> CANMHUOffset;
QSharedPointer<MenuPageItemNumeric> CANHeadingOffset;
// When set, this is called in place of the sleep between two checks in saveInstance; when empty,
// the thread sleeps.
std::function<void(int ms)> canInstanceWait;

namespace {

constexpr uint kDepthPGN = 128267;
constexpr uint kAddressClaimPGN = 60928;
// Field 3 of the depth message is the transducer offset; of the address claim the instance's
// lower bits (field 4 its upper bits).
constexpr quint8 kOffsetField = 3;
constexpr quint8 kInstanceLowerField = 3;
constexpr quint8 kInstanceUpperField = 4;
// Ten checks 200 ms apart make saveInstance wait up to about 2 seconds.
constexpr int kInstanceChecks = 10;
constexpr int kInstanceCheckMs = 200;
constexpr double kRadiansPerDegree = 0.017453292519943295;

Database *databaseOf(DataStore *store)
{
    return store ? store->database : nullptr;
}

// The section is worked out from DeviceIDConfig on each call, so the same rows serve whichever
// device is selected. Without a database the result is an empty string, which reads as 0 when
// turned into a number.
QString deviceValue(DataStore *store, const QString &key)
{
    Database *database = databaseOf(store);
    return database ? database->ReadSectionAndKey(deviceSection(DeviceIDConfig), key) : QString();
}

void writeDeviceValue(DataStore *store, const QString &key, const QString &value)
{
    if (Database *database = databaseOf(store))
        database->WriteSectionAndKey(deviceSection(DeviceIDConfig), key, value);
}

// Offsets are kept with up to 6 significant digits, the shorter of plain and exponent notation.
QString offsetText(double value)
{
    return QString::number(value, 'g', 6);
}

// Each save asks here first and gives up when there is no address, before anything is sent or
// stored.
std::optional<quint8> addressOrWarn(DataStore *store)
{
    const std::optional<quint8> address = deviceAddress(databaseOf(store), DeviceIDConfig);
    if (!address)
        qWarning() << "CAN device" << DeviceIDConfig << "has no address: nothing is sent to it";
    return address;
}

QSharedPointer<MenuPageItemNumeric> numericRow(const QString &title, int decimal, int maxValue, const QString &unit,
                                               bool allowNegative, MenuValueGetter get, MenuValueSetter set)
{
    auto row = QSharedPointer<MenuPageItemNumeric>::create();
    row->title = title;
    row->decimal = decimal;
    row->tens = 3;
    row->maxValue = maxValue;
    row->unit = unit;
    row->allowNegative = allowNegative;
    row->valueGetter = std::move(get);
    row->valueSetter = std::move(set);
    return row;
}

int tenthsOfDegree(DataStore *store, const QString &key)
{
    // Stored degrees become whole tenths: "12.3" gives 123. Text that is not a number gives 0, and
    // so do infinity and NaN through the check below. The bounds are applied before the cast
    // because converting a double outside int's range is undefined.
    const double tenths = std::round(deviceValue(store, key).toDouble() * 10);
    return std::isfinite(tenths) ? int(qBound(double(INT_MIN), tenths, double(INT_MAX))) : 0;
}

// The offset is stored in degrees but sent in ten-thousandths of a radian, cut towards zero: 123
// tenths are stored as "12.3" and sent as 2146. The row's maximum of 1800 tenths gives 31415,
// which still fits a short; a larger maximum must be checked against 32767.
void saveAngleOffset(DataStore *store, MenuHandler *menu, int tenths, const QString &key, bool mhu)
{
    const std::optional<quint8> address = addressOrWarn(store);
    if (!address)
        return;
    const double degrees = tenths / 10.0;
    writeDeviceValue(store, key, offsetText(degrees));
    const short radians = short(std::trunc(degrees * kRadiansPerDegree * 10000));
    if (mhu)
        emit menu->SetMHUOffset(*address, radians);
    else
        emit menu->SetHeadingOffset(*address, radians);
}

// 150 centimetres are sent as 1500 millimetres and stored as "1.5" metres. The row's maximum of
// 3276 gives 32760, while 3277 would already pass the 32767 a qint16 holds.
void saveDepthOffset(DataStore *store, MenuHandler *menu, int centimetres)
{
    const std::optional<quint8> address = addressOrWarn(store);
    if (!address)
        return;
    // The 126208 builder writes each value with the width of its type: millimetres as signed 16 bits.
    const QMap<quint8, QVariant> fields{{kOffsetField, QVariant::fromValue<qint16>(qint16(centimetres * 10))}};
    emit menu->CommandGroupFunction(*address, kDepthPGN, fields);
    writeDeviceValue(store, DBKey::cConfigDepthOffset, offsetText(centimetres / 100.0));
}

void waitForCheck()
{
    if (canInstanceWait)
        canInstanceWait(kInstanceCheckMs);
    else
        QThread::msleep(kInstanceCheckMs);
}

// "[n]" becomes "[v]"; without one, "[v] " goes before the first "(" or at the start.
QString retitled(QString title, int instance)
{
    // With instance 5, "Sounder [2]" becomes "Sounder [5]", "Sounder (A)" becomes "Sounder [5]
    // (A)" and "Sounder" becomes "[5] Sounder".
    static const QRegularExpression bracketed(QStringLiteral("\\[(\\d+)\\]"));
    if (title.contains(bracketed))
        return title.replace(bracketed, QStringLiteral("[%1]").arg(instance));
    const int paren = title.indexOf(QLatin1Char('('));
    return title.insert(paren < 0 ? 0 : paren, QStringLiteral("[%1] ").arg(instance));
}

// Sends the new instance, then looks for the device's record under the id that instance gives it.
// Only when the record turns up do the old one, DeviceIDConfig and the parent page change; if no
// check finds it, all three stay as they were. The calling thread is held during the waits.
void saveInstance(DataStore *store, MenuHandler *menu, int instance)
{
    const std::optional<quint8> address = addressOrWarn(store);
    Database *database = databaseOf(store);
    if (!address || !database)
        return;
    // The lower three bits and the upper five travel as separate fields: instance 77 is sent as 5
    // and 9, since 9 * 8 + 5 = 77.
    const QMap<quint8, QVariant> fields {
        {kInstanceLowerField, QVariant::fromValue<quint8>(quint8(instance & 7))},
        {kInstanceUpperField, QVariant::fromValue<quint8>(quint8((instance >> 3) & 31))}};
    emit menu->CommandGroupFunction(*address, kAddressClaimPGN, fields);

    // The instance is the NAME's byte at bits 32 to 39, and the NAME is the device's id.
    const QString oldId = DeviceIDConfig;
    // The old instance byte is cleared before the new one is put in; otherwise going from 2 to 5
    // would leave 7. The 64-bit casts are needed because shifting an int by 32 bits is undefined.
    const quint64 name = oldId.toULongLong();
    const QString newId =
        QString::number((name & ~(quint64(0xFF) << 32)) | (quint64(quint8(instance)) << 32));

    // The CAN thread files the device under its new NAME once it claims with it.
    for (int check = 0; check < kInstanceChecks; ++check) {
        waitForCheck();
        if (database->ReadSectionAndKey(deviceSection(newId), DBKey::cDeviceInstance).isEmpty())
            continue;
        // Saving the instance the device already has gives the same id, and deleting then would
        // remove the live record.
        if (newId != oldId) {
            database->DeleteSection(deviceSection(oldId));
            database->DeleteSectionAndKey(DBSection::cCanbusDevices, oldId);
        }
        // The rows read and write through this id, so it has to move on once the old section is
        // gone.
        DeviceIDConfig = newId;
        if (const QSharedPointer<MenuPage> devicePage = menu->getParentPage()) {
            // Populating the parent page sets DeviceIDConfig, so it must carry the new id, or it
            // could select the deleted record again.
            devicePage->populate = [newId](DataStore *, MenuHandler *, Backend *) { DeviceIDConfig = newId; };
            devicePage->title = retitled(devicePage->title, instance);
        }
        return;
    }
}

} // namespace

// Has to run before populatesCANConfig, which puts these row pointers in the list; they are null
// until set here.
void buildCanConfigItems()
{
    CANDeviceInstance = numericRow(
        QStringLiteral("Instance"), 0, 255, QString(), false,
        [](DataStore *store, MenuHandler *, Backend *) {
            return qMin(storedInt(deviceValue(store, DBKey::cDeviceInstance)), 255);
        },
        saveInstance);
    // Held to what the signed 16-bit millimetre field carries.
    CANDepthOffset = numericRow(
        QStringLiteral("Depth Offset"), 2, 3276, QStringLiteral("m"), true,
        [](DataStore *store, MenuHandler *, Backend *) {
            return toImpliedDecimals(deviceValue(store, DBKey::cConfigDepthOffset).toDouble(), 2);
        },
        saveDepthOffset);
    CANMHUOffset = numericRow(
        QStringLiteral("MHU Offset"), 1, 1800, QStringLiteral("\u00B0"), true,
        [](DataStore *store, MenuHandler *, Backend *) { return tenthsOfDegree(store, DBKey::cConfigMHUOffset); },
        [](DataStore *store, MenuHandler *menu, int tenths) {
            saveAngleOffset(store, menu, tenths, DBKey::cConfigMHUOffset, true);
        });
    CANHeadingOffset = numericRow(
        QStringLiteral("Heading Offset"), 1, 1800, QStringLiteral("\u00B0"), true,
        [](DataStore *store, MenuHandler *, Backend *) { return tenthsOfDegree(store, DBKey::cConfigHeadingOffset); },
        [](DataStore *store, MenuHandler *menu, int tenths) {
            saveAngleOffset(store, menu, tenths, DBKey::cConfigHeadingOffset, false);
        });
    CANConfigEntries = {CANDeviceInstance};

    canConfigPage = QSharedPointer<MenuPage>::create();
    canConfigPage->title = QStringLiteral("Configure");
    canConfigPage->pageType = MenuPageType::Edit;
    canConfigPage->pageItems = &CANConfigEntries;
    canConfigPage->populate = populatesCANConfig;
}

void populatesCANConfig(DataStore *store, MenuHandler *, Backend *)
{
    // Starting again from the instance row keeps rows of the device shown before from staying or
    // doubling. Without a database it is the only row.
    CANConfigEntries = {CANDeviceInstance};
    Database *database = databaseOf(store);
    if (!database)
        return;
    // Splitting compares whole ids, so an id that is merely part of a longer one does not match.
    const QStringList depthSources =
        database->ReadSectionAndKey(DBSection::cCanbusSources, DBKey::Depth).split(QLatin1Char(';'));
    // The check for an empty id matters because splitting an empty string yields one empty entry,
    // which an empty id would match.
    if (!DeviceIDConfig.isEmpty() && depthSources.contains(DeviceIDConfig))
        CANConfigEntries.append(CANDepthOffset);
    // A stored value, even "0", is what marks the device as having this offset; the heading row
    // below follows the same rule.
    if (!deviceValue(store, DBKey::cConfigMHUOffset).isEmpty())
        CANConfigEntries.append(CANMHUOffset);
    if (!deviceValue(store, DBKey::cConfigHeadingOffset).isEmpty())
        CANConfigEntries.append(CANHeadingOffset);
}
