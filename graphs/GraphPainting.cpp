/*
 * Paints one graph state in up to three passes. The points are cut into runs, each run is mapped
 * to pixels and stroked or filled, the grid and labelled value lines go on top, and then the range
 * is compared with the highest and lowest drawn values. When that moves min or max, the picture is
 * cleared and drawn again. The passes share the state: the range carries over from one to the
 * next, and labelRects collects the labels already placed so that later ones do not cover them.
 */
#include "GraphPainting.h"

#include "GraphMath.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GraphPainting {

namespace {

using GraphMath::cDeg;
constexpr double cInf = std::numeric_limits<double>::infinity();
// Bounds the repainting. A range falling back to its default may have to step up again: with max
// 300, default 100 and high 150, the first pass sets 100, the second 200, and the third leaves it.
constexpr int cMaxPasses = 3;

using State = CustomGraph::State;

bool isContinuous(const State &s)
{
    return s.wrapMode == CustomGraph::WrapContinuous180 || s.wrapMode == CustomGraph::WrapContinuous360;
}

// Far-off or infinite values are held a long way outside the picture, where the painter still copes.
QPointF drawable(QPointF p)
{
    static constexpr double limit = 1e6;
    auto hold = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -limit, limit); };
    return QPointF(hold(p.x()), hold(p.y()));
}

int toInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The result of `while (m < target) m = trunc(m + step)`, computed directly: below zero each
// truncated step is ceil(step), from zero on floor(step). step is at least 1.
double stepUp(double m, double step, double target)
{
    if (!(m < target))
        return m;
    // From -10 with step 2.5 to target 10 the loop gives -7, -4, -1, then 1, 3 and on to 11: steps
    // of 3 below zero, of 2 above.
    const double up = std::ceil(step), down = std::floor(step);
    auto settle = [&](double from, double by, double count) {
        double r = from + std::max(1.0, count) * by;
        // Correct the rounding of the division by a step either way.
        for (int i = 0; i < 2 && r < target && std::isfinite(r); ++i)
            r += by;
        for (int i = 0; i < 2 && r - by >= target && r - by > from; ++i)
            r -= by;
        return r;
    };
    if (m + step < 0) {
        const double toTarget = std::ceil((target - m) / up);
        // Counts the steps that start while m + step is still negative; the one that reaches or
        // crosses zero belongs to the floor part. In the example these are 3 steps, from -10 to
        // -1.
        const double toZero = std::ceil((-step - m) / up);
        if (toTarget <= toZero)
            return settle(m, up, toTarget);
        m += toZero * up;
        if (!(m < target))
            return m;
    }
    return settle(m, down, std::ceil((target - m) / down));
}

QColor mutedColour(const QColor &c)
{
    if (c.valueF() > 0.5)
        return c.darker(200);
    if (c.valueF() != 0)
        return c.lighter(150);
    // Black has value 0 and lighter() multiplies the value, so it would stay black.
    return QColor(QStringLiteral("#444444"));
}

void clearPicture(QPainter *painter)
{
    const QRect all(0, 0, painter->device()->width(), painter->device()->height());
    painter->save();
    // Source mode makes the transparent fill replace the old pixels; normal blending would leave
    // them unchanged.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->fillRect(all, Qt::transparent);
    painter->restore();
}

void paintPass(State &s, QPainter *painter, int pass)
{
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Left infinite when nothing is drawn, which makes checkResize keep the range.
    double high = -cInf, low = cInf;
    for (const QList<QPointF> &run : splitValidPointGroups(s)) {
        if (run.isEmpty())
            continue;
        const auto [h, l] = paintLine(s, painter, run, s.drawMode == CustomGraph::LineFill,
                                      s.drawMode == CustomGraph::LineSpline);
        high = std::max(high, h);
        low = std::min(low, l);
    }
    // In spline mode the runs above were drawn muted and unfilled; the curves go filled on top.
    // Their highs and lows are dropped, so the range follows the points and not the curves.
    if (s.drawMode == CustomGraph::LineSpline) {
        for (const QList<QPointF> &curve : s.splineCurves) {
            if (!curve.isEmpty())
                paintLine(s, painter, curve, true, false);
        }
    }
    paintAxis(s, painter);
    // checkResize stands first so that it also adjusts the range after the last pass, when nothing
    // is repainted.
    if (checkResize(s, high, low) && pass < cMaxPasses) {
        clearPicture(painter);
        paintPass(s, painter, pass + 1);
    }
}

} // namespace

void paint(State &s, QPainter *painter)
{
    paintPass(s, painter, 1);
}

// Walks the points once, growing a run and closing it at a gap, at a jump over the range's edge
// or, in polar graphs, where the angle turns back. Runs of fewer than two points are left out, as
// they give no line.
QList<QList<QPointF>> splitValidPointGroups(const State &s)
{
    QList<QList<QPointF>> result;
    QList<QPointF> run;
    const auto wrap = GraphMath::Wrap(s.wrapMode);
    double previous = std::numeric_limits<double>::quiet_NaN();
    // One or two invalid points in a row are bridged by a straight line; the third ends the run.
    int invalidInARow = 0;
    bool rising = true;
    auto rises
        = [](const QPointF &before, const QPointF &after) { return GraphMath::angleDiff(after.y(), before.y()) > 0; };
    for (const QPointF &p : s.points) {
        const bool valid = !std::isnan(p.x()) && !std::isnan(p.y());
        if (valid) {
            run.append(p);
            invalidInARow = 0;
        } else if (++invalidInARow == 3) {
            if (run.size() >= 2)
                result.append(run);
            run.clear();
            invalidInARow = 0;
            previous = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (!s.polar) {
            if (wrap != GraphMath::NoWrap && run.size() >= 2 && GraphMath::checkWrap(wrap, previous, run.last().y())) {
                const QPointF last = run.last();
                // From 170 to -170 in Wrap180 the folded difference is -20, so the value rose over
                // the top: the old run ends at 180 and the new one starts at -180, both at the new
                // point's x.
                const double d = GraphMath::angleDiff(previous, last.y());
                // The range's edges; Wrap360 runs from 0 to 360.
                const double top = wrap == GraphMath::Wrap360 ? 360 : 180;
                const double bottom = wrap == GraphMath::Wrap360 ? 0 : -180;
                const double closing = d < 0 ? top : bottom;
                const double opening = d < 0 ? bottom : top;
                // The new point is already in the run, so a size of 2 means a single point before
                // the jump, too few for a line.
                if (run.size() > 2) {
                    run.last() = QPointF(last.x(), closing);
                    result.append(run);
                }
                run = {QPointF(last.x(), opening), last};
            }
        } else if (run.size() == 2) {
            rising = rises(run[0], run[1]);
        } else if (run.size() > 2) {
            // The turning point goes into both runs, so the drawn line has no break there. An
            // unchanged angle counts as not rising.
            const bool now = rises(run[run.size() - 2], run.last());
            if (now != rising) {
                result.append(run.mid(0, run.size() - 1));
                run = run.mid(run.size() - 2);
                rising = rises(run[0], run[1]);
            }
        }
        // After an invalid point this is not-a-number, so no jump is found across a bridged gap.
        previous = valid ? p.y() : std::numeric_limits<double>::quiet_NaN();
    }
    if (run.size() >= 2)
        result.append(run);
    return result;
}

QPointF mapXY(const State &s, QPointF point, int width, int height)
{
    const double x = point.x(), y = point.y();
    if (s.polar) {
        // x is the radius and y the angle in degrees. With vertical set, 0 points up the screen
        // and 90 to the right; otherwise 0 points right.
        const double a = (s.vertical ? y - 90 : y) * cDeg;
        return QPointF(width / 2.0 + x * std::cos(a), height / 2.0 - x * std::sin(a));
    }
    const double span = double(s.max) - double(s.min);
    if (!std::isnan(y) && s.min != s.max) {
        // With min 0, max 200 and a width of 400, a vertical graph puts the value 50 at column
        // 100, and x becomes the row.
        const double f = (y - double(s.min)) / span;
        return s.vertical ? QPointF(f * width, x) : QPointF(x, f * height);
    }
    return s.vertical ? QPointF(width / 2, x) : QPointF(x, 0);
}

QPair<double, double> paintLine(const State &s, QPainter *painter, const QList<QPointF> &run, bool fill, bool muted)
{
    const int w = painter->device()->width(), h = painter->device()->height();
    QPen pen(muted ? mutedColour(s.colorBorder) : s.colorBorder, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    QPainterPath path;
    // Areas the outline goes round twice stay filled; the odd-even rule would leave holes.
    path.setFillRule(Qt::WindingFill);
    double high = -cInf, low = cInf;
    path.moveTo(drawable(mapXY(s, run.first(), w, h)));
    // high and low start from the second point, so the edge point that opens a run after a jump
    // does not count towards the range.
    for (qsizetype i = 1; i < run.size(); ++i) {
        path.lineTo(drawable(mapXY(s, run[i], w, h)));
        const double y = run[i].y();
        if (!std::isnan(y)) {
            high = std::max(high, y);
            low = std::min(low, y);
        }
    }
    painter->drawPath(path);
    // The border is stroked before the path is closed, so it follows the values alone. The fill
    // then extends the same path to the value 0, not to min, or to the middle of a polar graph.
    if (fill) {
        painter->setPen(QPen(s.color, 1.0, Qt::SolidLine));
        painter->setBrush(QBrush(s.color));
        if (s.polar) {
            path.lineTo(drawable(mapXY(s, QPointF(0, 0), w, h)));
        } else {
            path.lineTo(drawable(mapXY(s, QPointF(run.last().x(), 0), w, h)));
            path.lineTo(drawable(mapXY(s, QPointF(run.first().x(), 0), w, h)));
        }
        path.lineTo(drawable(mapXY(s, run.first(), w, h)));
        painter->drawPath(path);
    }
    return {high, low};
}

void paintAxis(State &s, QPainter *painter)
{
    const int w = painter->device()->width(), h = painter->device()->height();
    painter->setPen(QPen(s.color, 1.0, Qt::SolidLine));
    painter->setBrush(Qt::NoBrush);
    const double quarter = (s.vertical ? h : w) * 0.25;
    for (int i = 1; i <= 3; ++i) {
        const int c = int(i * quarter);
        if (s.vertical)
            painter->drawLine(0, c, w, c);
        else
            painter->drawLine(c, 0, c, h);
    }
    if (s.min == s.max)
        return;
    // Label places change with the range, so each pass starts with none taken.
    s.labelRects.clear();
    QFont font = painter->font();
    font.setPointSize(std::max(7, s.vertical ? w / 40 : h / 20));
    painter->setFont(font);

    // Order matters from here on: drawValueLine drops a label that would overlap an earlier one,
    // so zero wins over the values below.
    if (s.min <= 0 && s.max >= 0)
        drawValueLine(s, painter, 0, w, h);
    switch (s.wrapMode) {
    case CustomGraph::WrapContinuous360:
        // The whole circle can be offered because drawValueLine skips values outside the picture.
        // In a span of 90 or less, steps of 90 could leave a single line in view, hence the steps
        // of 30.
        if (s.resizable && double(s.max) - double(s.min) <= 90) {
            for (int v = 0; v <= 330; v += 30)
                drawValueLine(s, painter, v, w, h);
        } else {
            for (int v : {90, 180, 270, 360})
                drawValueLine(s, painter, v, w, h);
        }
        break;
    case CustomGraph::WrapContinuous180:
        for (int v : {180, -180, 90, -90})
            drawValueLine(s, painter, v, w, h);
        break;
    default:
        drawValueLine(s, painter, toInt(s.min), w, h);
        drawValueLine(s, painter, toInt(s.max), w, h);
        break;
    }
    if (s.wrapMode == CustomGraph::NoWrap) {
        // 128 bits keep max - min from overflowing. With min -50 and max 100 the middle is 75 - 50
        // = 25.
        const __int128 middle = (__int128(s.max) - s.min) / 2 + s.min;
        drawValueLine(s, painter, toInt(qint64(middle)), w, h);
    }
}

QString valueLabel(const State &s, int value, QPointF end, int width, int height)
{
    switch (s.wrapMode) {
    case CustomGraph::Wrap180:
        return QString::number(std::abs(value % 360));
    case CustomGraph::WrapContinuous180: {
        // Gives the unsigned distance from 0 round the circle: 270 and -90 both read 90. Widening
        // comes before abs because the smallest int has no positive counterpart.
        const int k = int(std::abs(qint64(value)) % 360);
        return QString::number(180 - std::abs(k - 180), 'g', 6);
    }
    case CustomGraph::WrapContinuous360: {
        // -90 reads 270 and 450 reads 90; multiples of 360 are both ends of the circle and depend
        // on the place below.
        const int k = value % 360;
        if (k != 0)
            return QString::number(k < 0 ? k + 360 : k);
        if (s.vertical && end.x() > 10 && end.x() < width - 10)
            return QStringLiteral("360 0  ");
        if (!s.vertical && end.y() > 10 && end.y() < height - 10)
            return QStringLiteral("0");
        return value == 0 ? QStringLiteral("0") : QStringLiteral("360");
    }
    default:
        return QString::number(value);
    }
}

void drawValueLine(State &s, QPainter *painter, int value, int width, int height)
{
    const int along = s.vertical ? height : width;
    double v = value;
    // Continuous graphs store values relative to their centre.
    if (isContinuous(s))
        v = GraphMath::angleDiff(v, s.centre);
    // With centre 350 the value 10 is placed at 20, while its label still reads 10.
    const QPointF start = mapXY(s, QPointF(0, v), width, height);
    const QPointF end = mapXY(s, QPointF(along, v), width, height);
    if (start.x() < 0 || start.x() > width || start.y() < 0 || start.y() > height)
        return;
    painter->setPen(QPen(s.color, 1.0, Qt::SolidLine));
    painter->drawLine(start, end);

    QString text = valueLabel(s, value, end, width, height);
    const QFontMetricsF metrics(painter->font());
    double tw = metrics.horizontalAdvance(text);
    const double th = metrics.height();
    double x, y;
    if (!s.vertical) {
        x = 2;
        y = start.y() - th / 2;
        if (y < 0 && y + th > 0)
            y = 0;
        if (y < height && height < y + th)
            y = height - th;
    } else {
        x = start.x() - tw / 2;
        if (x < 2 && x + tw > 0)
            x = 2;
        // Each turn drops one trailing space, and after two the text no longer matches. The label
        // thus gives up its padding before it is shifted.
        while (text.startsWith(QLatin1String("360 0 ")) && width < x + tw && width > x) {
            text.chop(1);
            tw = metrics.horizontalAdvance(text);
        }
        if (width < x + tw && width > x)
            x = width - tw - 2;
        y = start.y() - 2 - th;
        if (y < 0)
            y = 0;
    }
    const QRectF rect(x, y, tw, th);
    // The line is already drawn; only its label gives way.
    for (const QRectF &taken : std::as_const(s.labelRects)) {
        if (taken.intersects(rect))
            return;
    }
    s.labelRects.append(rect);
    // Painter rows grow upward on the screen: the text is mirrored about the label's middle line.
    QPainterPath path;
    path.addText(QPointF(x, y + th), painter->font(), text);
    // The last call applies first: the middle line moves to 0, is flipped and moves back. With y
    // 10 and th 20 the baseline goes from 30 to 10.
    QTransform mirror;
    mirror.translate(0, y + th / 2);
    mirror.scale(1, -1);
    mirror.translate(0, -(y + th / 2));
    painter->fillPath(mirror.map(path), QBrush(s.colorText));
}

bool checkResize(State &s, double high, double low)
{
    if (!s.resizable || !std::isfinite(high) || !std::isfinite(low))
        return false;
    const double max = double(s.max), min = double(s.min);
    const qint64 entryMax = s.max;
    qint64 newMax = s.max, newMin = s.min;

    // The default picks the rule: not-a-number follows the values, a size of 1 or more is also the
    // step. With default and max at 100, a high of 250 steps max to 300; it returns to 100 once
    // high is more than 110 below max.
    const double dMax = s.defaultMax;
    // A high of 47 under max 100 gives ceil(62 / 10) * 10 = 70. The new bound lies 15 to 25 above
    // high, within the 30 of slack, so the next pass keeps it.
    if (std::isnan(dMax)) {
        if (high > max || high < max - 30)
            newMax = GraphMath::truncatedToInt64(std::ceil((high + 15) / 10) * 10);
    } else if (std::fabs(dMax) >= 1) {
        // A default below 1 in size could never step: it holds its side like a default of 0.
        if (high > max)
            newMax = GraphMath::truncatedToInt64(stepUp(max, std::fabs(dMax), high));
        else if (high < max - std::fabs(1.1 * dMax) && max != dMax)
            newMax = GraphMath::truncatedToInt64(dMax);
    }

    const double dMin = s.defaultMin;
    if (std::isnan(dMin)) {
        if (low < min || min + 30 < low)
            newMin = GraphMath::truncatedToInt64(std::floor((low - 15) / 10) * 10);
    } else if (std::fabs(dMin) >= 1) {
        // stepUp only climbs, so the signs are turned: min -50, default -50 and low -120 give
        // stepUp(50, 50, 120) = 150, and min becomes -150.
        if (low < min)
            newMin = GraphMath::truncatedToInt64(-stepUp(-min, std::fabs(dMin), -low));
        else if (min + std::fabs(1.1 * dMin) < low && min != dMin)
            newMin = GraphMath::truncatedToInt64(dMin);
    }

    if (newMin != s.min) {
        s.min = newMin;
        s.max = newMax;
        return true;
    }
    const qint64 entryMin = s.min;
    // Holds a continuous graph within half a circle either side of its centre when neither bound
    // moved; a changed newMax replaces these limits below.
    if (isContinuous(s)) {
        s.min = std::max<qint64>(s.min, -180);
        s.max = std::min<qint64>(s.max, 180);
    }
    // Compared with entryMax because s.max may just have been limited.
    if (newMax != entryMax) {
        s.max = newMax;
        s.min = entryMin;
        return true;
    }
    return false;
}

} // namespace GraphPainting
