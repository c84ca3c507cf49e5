#pragma once

// A device on the network as the menus see it: its record in the device database, titled the same
// way by the CAN source options, the CAN device pages and the remote displays.

#include <QString>

#include <optional>

class Database;

// The device's own section: "candevices:" and its id (the NAME in decimal).
QString deviceSection(const QString &id);

// A model or serial text from the network made presentable: every run of two or more white-space
// characters becomes one blank, then the ends are trimmed. A single tab stays.
QString tidyDeviceText(const QString &text);

// "model [instance] (serial)", or "model (serial)" when the instance is not a number above 0.
QString deviceTitle(const QString &model, const QString &instance, const QString &serial);
// The same from the device's record; a missing record gives " ()".
QString deviceTitle(Database *database, const QString &id);

// A stored decimal as an int: 0 when it is not a number or does not fit 32 bits.
int storedInt(const QString &text, int base = 10);

// The device's bus address; none when its record holds no number there (address 0 would reach
// another node).
std::optional<quint8> deviceAddress(Database *database, const QString &id);
