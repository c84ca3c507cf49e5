#pragma once

// How the settings object writes a value and reads it back, for the parts of the settings file.
#include <QString>
#include <QVariant>

namespace IniText {

// A value as the settings object writes it and reads it back: a number set here and the text it is
// read back as are one value, and so are a list of one and its one text.
QString canonical(const QVariant &value);

} // namespace IniText
