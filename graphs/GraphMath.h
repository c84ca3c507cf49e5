#pragma once

#include <QList>
#include <QtGlobal>

#include <cmath>

// Angle and averaging rules shared by the graph item's points and its painting.
namespace GraphMath {

// Radians in one degree.
constexpr double cDeg = M_PI / 180.0;

// The wrap modes of the graph item, by value (CustomGraph::WrapMode).
enum Wrap { NoWrap, Wrap180, Wrap360, WrapContinuous180, WrapContinuous360 };

// a - b folded into -180..180 (both included); not-a-number for an infinite difference.
double angleDiff(double a, double b);
// The mean of the values: arithmetic without wrapping, else the direction of their unit vectors.
double computeAverage(Wrap mode, const QList<double> &values);
// Whether the line jumps across the range's edge between previous and current.
bool checkWrap(Wrap mode, double previous, double current);
// v truncated toward zero, held within the 64-bit range; 0 for not-a-number.
qint64 truncatedToInt64(double v);

} // namespace GraphMath
