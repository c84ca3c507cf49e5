/*
 * Shows values over time as a graph that scrolls by one column per timer tick. append() only
 * collects values; handleTimer() averages them into one point at the far end of the time axis,
 * moves the points back and asks for a repaint, while setData() rebuilds the points from a
 * history. The tick interval follows from the period and the axis length, so a change of either
 * sets it anew. Painting reads the shared state through GraphPainting, into an image node or,
 * under OpenGL, through GraphRenderer.
 */
#include "CustomGraph.h"

#include "GraphMath.h"
#include "GraphPainting.h"
#include "GraphRenderer.h"
#include "SplineHelper.h"

#include <QImage>
#include <QJsonObject>
#include <QMetaObject>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using GraphMath::cDeg;
// Stands for a column without a value; recentre() leaves such points out of its mean and does not
// shift them.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// One pixel column of the time axis stands for period / length seconds.
int intervalFor(quint32 period, double length)
{
    // 300 s over 600 columns gives 500 ms. A length of zero gives infinity and so the longest
    // interval, but 0 / 0 is not a number and gives 0.
    const double q = double(period) / length * 1000.0;
    if (std::isnan(q))
        return 0;
    // Below this floor the graph covers more time than its period: 3 s over 600 columns would need
    // 5 ms a tick, and at 10 ms it spans 6 s.
    if (q < 10)
        return 10;
    // Converting a double beyond the range of int is undefined, so the bound is tested before the
    // cast.
    if (q >= 2147483647.0)
        return std::numeric_limits<int>::max();
    return int(q);
}

} // namespace

CustomGraph::CustomGraph(QQuickItem *parent)
    : QQuickFramebufferObject(parent)
{
    // The item has no size yet, so this interval is provisional until sizeChanged() sees a width.
    timer.setInterval(intervalFor(state.period, axisLength()));
    connect(&timer, &QTimer::timeout, this, &CustomGraph::handleTimer);
    timer.start();
    connect(this, &QQuickItem::widthChanged, this, &CustomGraph::sizeChanged);
    connect(this, &QQuickItem::heightChanged, this, &CustomGraph::sizeChanged);
}

CustomGraph::~CustomGraph()
{
    delete splineHelper;
}

QQuickFramebufferObject::Renderer *CustomGraph::createRenderer() const
{
    return new GraphRenderer(this);
}

// QQuickFramebufferObject works with OpenGL alone; under other graphics interfaces the graph is
// painted into an image instead.
QSGNode *CustomGraph::updatePaintNode(QSGNode *node, UpdatePaintNodeData *data)
{
    const QQuickWindow *w = window();
    if (w && w->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL)
        return QQuickFramebufferObject::updatePaintNode(node, data);
    return updatePictureNode(node);
}

QSGNode *CustomGraph::updatePictureNode(QSGNode *node)
{
    QQuickWindow *w = window();
    // Counted in device pixels to stay sharp on scaled screens: an item of 200 x 100 at a ratio of
    // 2 gets a picture of 400 x 200.
    const QSize size = (QSizeF(width(), height()) * (w ? w->effectiveDevicePixelRatio() : 1.0)).toSize();
    if (!w || size.isEmpty()) {
        // Returning null does not free the old node, so it is deleted here.
        delete node;
        return nullptr;
    }
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the picture is turned into a texture.
        QPainter painter(&picture);
        // Painter rows grow upward on the screen, as in the framebuffer the OpenGL renderer shows.
        painter.setTransform(QTransform(1, 0, 0, -1, 0, size.height()));
        // The GUI thread waits while nodes are updated, so the item's own state is painted.
        paint(&painter);
    }
    auto *image = static_cast<QSGImageNode *>(node);
    if (!image) {
        image = w->createImageNode();
        // Each update makes a new texture; as their owner, the node frees them.
        image->setOwnsTexture(true);
        image->setFiltering(QSGTexture::Linear);
    }
    image->setTexture(w->createTextureFromImage(picture));
    image->setRect(boundingRect());
    return image;
}

double CustomGraph::axisLength() const
{
    // A polar graph runs its time axis along the radius: 300 x 200 gives 100.
    if (state.polar)
        return std::min(width(), height()) / 2;
    return state.vertical ? height() : width();
}

void CustomGraph::applyInterval()
{
    timer.setInterval(intervalFor(state.period, axisLength()));
}

// Runs on a change of orientation too. While the width or the period is zero, the earlier interval
// stays.
void CustomGraph::sizeChanged()
{
    // The width decides for every orientation, as the graph cell relies on.
    if (width() > 0 && state.period != 0) {
        applyInterval();
        timer.start();
    }
}

void CustomGraph::requestRepaint()
{
    // update() has to run on the item's own thread; queued, it does so whichever thread asked for
    // the repaint.
    QMetaObject::invokeMethod(this, &QQuickItem::update, Qt::QueuedConnection);
}

bool CustomGraph::continuous() const
{
    return state.wrapMode == WrapContinuous180 || state.wrapMode == WrapContinuous360;
}

void CustomGraph::setPeriod(quint32 period)
{
    if (period == state.period)
        return;
    // Points already on the axis keep their columns; only the pace of new ones changes.
    state.period = period;
    emit periodChanged();
    applyInterval();
    requestRepaint();
}

void CustomGraph::setMin(qint64 min)
{
    if (min == state.min)
        return;
    state.min = min;
    // Counted so that settleRange() can recognise limits worked out for an earlier range and drop
    // them.
    ++rangeChanges;
    emit minChanged();
    requestRepaint();
}

void CustomGraph::setMax(qint64 max)
{
    if (max == state.max)
        return;
    state.max = max;
    ++rangeChanges;
    emit maxChanged();
    requestRepaint();
}

void CustomGraph::setMinNumber(double value)
{
    setMin(GraphMath::truncatedToInt64(value));
}

void CustomGraph::setMaxNumber(double value)
{
    setMax(GraphMath::truncatedToInt64(value));
}

void CustomGraph::setDefaultMin(double value)
{
    // Not-a-number never compares equal, so it is applied every time.
    if (value == state.defaultMin)
        return;
    state.defaultMin = value;
    // A new default also replaces the current limit, including one that settleRange() had put
    // there.
    state.min = GraphMath::truncatedToInt64(value);
    ++rangeChanges;
    emit defaultMinChanged();
    requestRepaint();
}

void CustomGraph::setDefaultMax(double value)
{
    if (value == state.defaultMax)
        return;
    state.defaultMax = value;
    state.max = GraphMath::truncatedToInt64(value);
    ++rangeChanges;
    emit defaultMaxChanged();
    requestRepaint();
}

void CustomGraph::setColor(const QColor &color)
{
    if (color == state.color)
        return;
    state.color = color;
    emit colorChanged();
    requestRepaint();
}

void CustomGraph::setColorBorder(const QColor &color)
{
    if (color == state.colorBorder)
        return;
    state.colorBorder = color;
    emit colorBorderChanged();
    requestRepaint();
}

void CustomGraph::setColorText(const QColor &color)
{
    if (color == state.colorText)
        return;
    state.colorText = color;
    emit colorTextChanged();
    requestRepaint();
}

void CustomGraph::setFill(bool fill)
{
    if (fill == state.fill)
        return;
    state.fill = fill;
    emit fillChanged();
    requestRepaint();
}

void CustomGraph::setResizable(bool resizable)
{
    if (resizable == state.resizable)
        return;
    state.resizable = resizable;
    emit resizableChanged();
    requestRepaint();
}

void CustomGraph::setVertical(bool vertical)
{
    if (vertical == state.vertical)
        return;
    state.vertical = vertical;
    emit verticalChanged();
    // The axis changed length: a cell sized before its channel made it vertical would otherwise
    // tick at the pace of its width.
    sizeChanged();
    requestRepaint();
}

void CustomGraph::setPolar(bool polar)
{
    if (polar == state.polar)
        return;
    state.polar = polar;
    emit polarChanged();
    sizeChanged();
    requestRepaint();
}

void CustomGraph::setWrapMode(WrapMode mode)
{
    if (mode == state.wrapMode)
        return;
    state.wrapMode = mode;
    emit wrapModeChanged();
    requestRepaint();
}

void CustomGraph::setDrawMode(DrawMode mode)
{
    if (mode == state.drawMode)
        return;
    state.drawMode = mode;
    // The helper exists only in spline mode. The pointer is cleared at once, while the object
    // itself is deleted later from the event loop.
    if (mode == LineSpline) {
        if (!splineHelper)
            splineHelper = new SplineHelper(20);
    } else if (splineHelper) {
        splineHelper->deleteLater();
        splineHelper = nullptr;
    }
    emit drawModeChanged();
    requestRepaint();
}

double CustomGraph::computeAverage(const QList<double> &values) const
{
    // The cast needs WrapMode and GraphMath::Wrap to keep matching values.
    return GraphMath::computeAverage(GraphMath::Wrap(state.wrapMode), values);
}

double CustomGraph::angleDiff(double a, double b) const
{
    return GraphMath::angleDiff(a, b);
}

bool CustomGraph::checkWrap(double previous, double current) const
{
    return GraphMath::checkWrap(GraphMath::Wrap(state.wrapMode), previous, current);
}

// In the continuous modes points are stored as offsets from state.centre. When the mean direction
// of the newest points is 10 degrees or more from the centre, the stored offsets are rebased on
// that mean: a heading of 5 held as 15 from centre 350 becomes 0 from centre 5. Returns v as an
// offset from the centre now in force; not-a-number passes through.
double CustomGraph::recentre(double v)
{
    QList<QPointF> &points = state.points;
    const double along = state.vertical ? height() : width();
    // The newest sixteenth of the axis and one point more: 800 columns give 51 points, or fewer
    // while fewer exist.
    const qsizetype window = std::min<qsizetype>(points.size(), qsizetype(std::floor(along / 16)) + 1);
    double s = 0, c = 0;
    for (qsizetype i = points.size() - window; i < points.size(); ++i) {
        const double y = points[i].y();
        if (!std::isnan(y)) {
            // Directions are summed as vectors because angles wrap: 350 and 10 average to 0, where
            // a plain mean gives 180.
            s += std::sin((y + state.centre) * cDeg);
            c += std::cos((y + state.centre) * cDeg);
        }
    }
    double mean = 0;
    // Without valid points, or with opposite ones cancelling out, there is no direction to take
    // and the mean stays 0.
    if (!(std::hypot(s, c) < 1e-12)) {
        mean = std::atan2(s, c) / cDeg;
        if (mean < 0)
            mean += 360;
    }
    if (std::fabs(angleDiff(mean, state.centre)) >= 10) {
        for (QPointF &p : points) {
            if (!std::isnan(p.y()))
                p.setY(angleDiff(state.centre + p.y(), mean));
        }
        state.centre = mean;
    }
    return std::isnan(v) ? v : angleDiff(v, state.centre);
}

void CustomGraph::append(double y)
{
    pendingValues.append(y);
}

void CustomGraph::handleTimer()
{
    // A tick without values still adds a point, so time moves on and the pause shows as a gap.
    double v = cNaN;
    if (!pendingValues.isEmpty()) {
        v = computeAverage(pendingValues);
        pendingValues.clear();
    }
    if (continuous())
        v = recentre(v);
    QList<QPointF> &points = state.points;
    // The shift below takes the point to length - 1 in this same tick. At one column per tick it
    // crosses the axis in one period, unless the interval was held at a bound.
    points.append(QPointF(axisLength(), v));
    const bool spline = state.drawMode == LineSpline && splineHelper;
    // Handed over before the shift; the helper is told of the tick by its own handleTimer()
    // further down.
    if (spline)
        splineHelper->append(points.last());
    for (QPointF &p : points)
        p.rx() -= 1;
    // At most two points left of the axis, so the line enters from the edge.
    qsizetype left = 0;
    // Counts from the oldest point: with x at -3, -2, -1 and 0, three lie left of the axis and the
    // first is removed.
    while (left < points.size() && points[left].x() < 0)
        ++left;
    if (left > 2)
        points.remove(0, left - 2);
    if (spline)
        splineHelper->handleTimer();
    requestRepaint();
}

void CustomGraph::setData(const QJsonArray &history)
{
    QList<QPointF> &points = state.points;
    points.clear();
    // Whole columns only; the negated test below also turns away a length that is not a number.
    const double length = std::trunc(axisLength());
    if (history.isEmpty() || !(length > 0))
        return;
    const int columns = int(std::min(length, 1e7));
    // One bucket more than there are columns, since both ends of the axis take points.
    QList<QList<double>> buckets(columns + 1);
    for (const QJsonValue &element : history) {
        if (!element.isObject())
            continue;
        const QJsonObject point = element.toObject();
        const auto xIt = point.constFind(QLatin1String("x"));
        const auto yIt = point.constFind(QLatin1String("y"));
        if (xIt == point.constEnd() || yIt == point.constEnd())
            continue;
        const double x = xIt->toDouble();
        const double y = yIt->toDouble();
        if (std::isnan(x) || std::isnan(y))
            continue;
        // History positions run from 0 to 800 whatever the item's size: on 400 columns, x = 600
        // lands in column 300. Positions outside are drawn in to the nearest end.
        const double column = std::round(std::clamp(x, 0.0, 800.0) / 800.0 * columns);
        buckets[qsizetype(column)].append(y);
    }
    points.reserve(columns + 3);
    for (int i = 0; i <= columns; ++i) {
        if (buckets[i].isEmpty()) {
            points.append(QPointF(i, cNaN));
            continue;
        }
        double v = computeAverage(buckets[i]);
        // May shift the columns already added, so they have to be in state.points, in order,
        // before the next one is worked out.
        if (continuous())
            v = recentre(v);
        points.append(QPointF(i, v));
    }
    if (state.drawMode == LineSpline && splineHelper)
        splineHelper->setData(points);
    requestRepaint();
}

CustomGraph::State CustomGraph::snapshot() const
{
    State copy = state;
    // The curves are copied out of the helper by value, so the snapshot does not depend on later
    // ticks or on the helper's lifetime.
    copy.splineCurves.clear();
    if (state.drawMode == LineSpline && splineHelper) {
        for (const QList<QPointF> *curve : splineHelper->getPoints())
            copy.splineCurves.append(*curve);
    }
    return copy;
}

void CustomGraph::settleRange(quint64 generation, qint64 min, qint64 max)
{
    // `generation` is the value of rangeChanges the limits were worked out against: 3 against a
    // count of 4 means a setter came in between, and its range stands.
    if (generation != rangeChanges)
        return;
    state.min = min;
    state.max = max;
}

void CustomGraph::paint(QPainter *painter)
{
    // The state's own curves are not updated on a tick, so they are fetched from the helper before
    // painting.
    state.splineCurves = snapshot().splineCurves;
    GraphPainting::paint(state, painter);
}

// This and the methods below lend the item's state to GraphPainting, so their results follow the
// same settings as paint().
QList<QList<QPointF>> CustomGraph::splitValidPointGroups() const
{
    return GraphPainting::splitValidPointGroups(state);
}

QPointF CustomGraph::mapXY(QPointF point, int width, int height) const
{
    return GraphPainting::mapXY(state, point, width, height);
}

QPair<double, double> CustomGraph::paintLine(QPainter *painter, const QList<QPointF> &run, bool fill, bool muted)
{
    return GraphPainting::paintLine(state, painter, run, fill, muted);
}

void CustomGraph::paintAxis(QPainter *painter)
{
    GraphPainting::paintAxis(state, painter);
}

void CustomGraph::drawValueLine(QPainter *painter, int value, int width, int height)
{
    GraphPainting::drawValueLine(state, painter, value, width, height);
}

bool CustomGraph::checkResize(double high, double low)
{
    return GraphPainting::checkResize(state, high, low);
}
