#pragma once

#include "CustomGraph.h"

// How a graph looks, worked on one copy of the item's state: the runs of points, their place in
// the picture, lines and fills, the time grid with labelled value lines, and the automatic range.
// Painter coordinates have y upward on the screen (the framebuffer is shown unmirrored).
namespace GraphPainting {

void paint(CustomGraph::State &s, QPainter *painter);
QList<QList<QPointF>> splitValidPointGroups(const CustomGraph::State &s);
QPointF mapXY(const CustomGraph::State &s, QPointF point, int width, int height);
// Draws a run; returns its highest and lowest value after the first point.
QPair<double, double> paintLine(const CustomGraph::State &s, QPainter *painter, const QList<QPointF> &run, bool fill,
                                bool muted);
void paintAxis(CustomGraph::State &s, QPainter *painter);
void drawValueLine(CustomGraph::State &s, QPainter *painter, int value, int width, int height);
// Moves min and max to fit the drawn values; true when the picture must be painted again.
bool checkResize(CustomGraph::State &s, double high, double low);
// The label text of a value line whose end lies at `end`.
QString valueLabel(const CustomGraph::State &s, int value, QPointF end, int width, int height);

} // namespace GraphPainting
