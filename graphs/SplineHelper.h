#pragma once

#include <QList>
#include <QObject>
#include <QPointF>

// Smoothed curves for a graph's LineSpline mode: the points split at gaps in the time axis, each
// run replaced by moving means, and a cubic Hermite curve through them that turns flat where the
// slope changes sign. Owned by the graph item; lives on the GUI thread.
class SplineHelper : public QObject
{
public:
    // One gap-free run of points.
    struct SplineGroup
    {
        QList<QPointF> control;
        QList<QPointF> curve;
    };

    explicit SplineHelper(int gap);

    // Rebuilds every group from a whole point list.
    void setData(const QList<QPointF> &points);
    // Takes the graph's newest point.
    void append(const QPointF &point);
    // Moves everything one pixel towards the oldest edge and drops what has left the axis.
    void handleTimer();
    // The curves of all groups; valid until the next call that changes the groups.
    QList<const QList<QPointF> *> getPoints() const;

    QList<QPointF> averagePoints(const QList<QPointF> &points) const;
    QList<QPointF> buildMonotoneHermite(const QList<QPointF> &control) const;

    const QList<SplineGroup> &allGroups() const { return groups; }
    const QList<QPointF> &recentPoints() const { return recent; }

private:
    SplineGroup closeRun(const QList<QPointF> &run) const;
    void updateNewestGroup();

    int gap;
    int steps = 10;
    QList<QPointF> recent;
    QList<SplineGroup> groups;
};
