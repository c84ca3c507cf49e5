#pragma once

// GoogleTest shows Qt's strings as text in failures rather than as their bytes. Every test built
// on the shared entry point sees this (its library adds it to their sources).

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
