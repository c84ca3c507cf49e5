/*
 * Turns a graph's points into smoothed curves, held as groups that are filled in two ways. setData
 * cuts a whole list into runs and has closeRun average and interpolate each. append takes single
 * points, keeps the latest raw ones in recent and lets updateNewestGroup recompute the last group
 * alone. handleTimer shifts recent together with the groups, so new and stored points stay in the
 * same coordinates.
 */
#include "SplineHelper.h"

#include <algorithm>
#include <cmath>

SplineHelper::SplineHelper(int gap)
    : gap(gap)
{
}

// Averages over indices, not x. With gap 4 and 10 points the centres are 0, 2, 4, 6 and 8, and
// centre 4 takes the mean of points 2 to 6. A gap of 1 or less returns early, since a step of 0
// would never end the loop.
QList<QPointF> SplineHelper::averagePoints(const QList<QPointF> &points) const
{
    const qsizetype n = points.size();
    if (n <= 1 || gap <= 1)
        return points;
    const qsizetype half = gap / 2;
    QList<QPointF> result;
    for (qsizetype f = 0; f < n; f += half) {
        double sum = 0;
        int count = 0;
        for (qsizetype i = std::max<qsizetype>(f - half, 0); i <= std::min(f + half, n - 1); ++i) {
            if (!std::isnan(points[i].y())) {
                sum += points[i].y();
                ++count;
            }
        }
        if (count > 0)
            result.append(QPointF(points[f].x(), sum / count));
    }
    // The centres can miss the final point, which would end the curve short of it. In the example
    // above, index 9 is added with the mean of points 6 to 9.
    if (!result.isEmpty() && result.last().x() != points.last().x()) {
        const qsizetype tail = std::min<qsizetype>(n, gap);
        double sum = 0;
        for (qsizetype i = n - tail; i < n; ++i)
            sum += points[i].y();
        result.append(QPointF(points.last().x(), sum / tail));
    }
    return result;
}

QList<QPointF> SplineHelper::buildMonotoneHermite(const QList<QPointF> &c) const
{
    const qsizetype n = c.size();
    if (n <= 1)
        return c;
    QList<double> w(n - 1), m(n - 1), t(n);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        w[i] = c[i + 1].x() - c[i].x();
        m[i] = (c[i + 1].y() - c[i].y()) / w[i];
    }
    t[0] = m[0];
    t[n - 1] = m[n - 2];
    // Slopes of 2 and 4 give a tangent of 3; slopes of 2 and -1, or a level side, give 0.
    for (qsizetype i = 1; i + 1 < n; ++i)
        t[i] = m[i - 1] * m[i] > 0 ? (m[i - 1] + m[i]) / 2 : 0;
    QList<QPointF> curve;
    curve.reserve((n - 1) * (steps + 1));
    for (qsizetype i = 0; i + 1 < n; ++i) {
        for (int k = 0; k <= steps; ++k) {
            const double s = double(k) / steps;
            const double s2 = s * s, s3 = s2 * s;
            const double y = (2 * s3 - 3 * s2 + 1) * c[i].y() + (s3 - 2 * s2 + s) * w[i] * t[i]
                             + (-2 * s3 + 3 * s2) * c[i + 1].y() + (s3 - s2) * w[i] * t[i + 1];
            curve.append(QPointF(c[i].x() + w[i] * s, y));
        }
    }
    return curve;
}

SplineHelper::SplineGroup SplineHelper::closeRun(const QList<QPointF> &run) const
{
    SplineGroup group;
    group.control = averagePoints(run);
    // One or two points are drawn as they are, but control is still filled because append and
    // handleTimer read its last x.
    group.curve = run.size() >= 3 ? buildMonotoneHermite(group.control) : run;
    return group;
}

void SplineHelper::setData(const QList<QPointF> &points)
{
    groups.clear();
    if (points.isEmpty())
        return;
    QList<QPointF> run;
    double previousX = 0;
    for (const QPointF &p : points) {
        // With gap 10, x values 0, 5 and 20 close the run after 5. A run of one point is kept open
        // and joined to what follows. NaN points do not advance previousX, so a long stretch of
        // them counts as a gap.
        if (p.x() - previousX > gap && run.size() >= 2) {
            groups.append(closeRun(run));
            run.clear();
        }
        if (std::isnan(p.y()))
            continue;
        run.append(p);
        previousX = p.x();
    }
    if (!run.isEmpty())
        groups.append(closeRun(run));
    recent.clear();
}

void SplineHelper::append(const QPointF &p)
{
    if (!std::isnan(p.y())) {
        if (groups.isEmpty()) {
            // The first copy stays as the start of the group; the second is the moving end that
            // updateNewestGroup overwrites.
            groups.append(SplineGroup{{p, p}, {}});
            recent.append(p);
            return;
        }
        double d = 0;
        if (!recent.isEmpty())
            d = p.x() - recent.last().x();
        else if (!groups.last().control.isEmpty())
            d = p.x() - groups.last().control.last().x();
        recent.append(p);
        if (d > gap) {
            groups.append(SplineGroup{{p, p}, {}});
            recent = {p};
            return;
        }
    }
    updateNewestGroup();
}

void SplineHelper::updateNewestGroup()
{
    if (groups.isEmpty() || groups.last().control.isEmpty() || recent.isEmpty())
        return;
    SplineGroup &group = groups.last();
    double sum = 0;
    for (const QPointF &p : recent)
        sum += p.y();
    const double mean = sum / recent.size();
    const double lastX = recent.last().x();
    // Once recent spans gap, its mean becomes a fixed control point before the moving end. With
    // gap 10 and recent from x 0 to 10, it lands at x 5 and the points up to 5 are dropped.
    if (lastX - recent.first().x() >= gap) {
        group.control.insert(group.control.size() - 1, QPointF(lastX - gap / 2, mean));
        while (!recent.isEmpty() && recent.first().x() <= lastX - gap / 2)
            recent.removeFirst();
    }
    group.control.last() = QPointF(lastX, mean);
    group.curve = buildMonotoneHermite(group.control);
}

void SplineHelper::handleTimer()
{
    auto shift = [](QList<QPointF> &list) {
        for (QPointF &p : list)
            p.rx() -= 1;
    };
    auto trim = [](QList<QPointF> &list) {
        // The last point left of 0 stays, so the line still reaches the edge.
        while (list.size() > 2 && list[1].x() < 0)
            list.removeFirst();
    };
    shift(recent);
    for (qsizetype i = 0; i < groups.size();) {
        SplineGroup &g = groups[i];
        shift(g.control);
        shift(g.curve);
        trim(g.control);
        trim(g.curve);
        if (g.control.isEmpty() || g.control.last().x() < 0)
            groups.removeAt(i);
        else
            ++i;
    }
}

QList<const QList<QPointF> *> SplineHelper::getPoints() const
{
    QList<const QList<QPointF> *> curves;
    for (const SplineGroup &g : groups)
        curves.append(&g.curve);
    return curves;
}
