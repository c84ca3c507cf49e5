#pragma once

#include <QColor>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QQuickFramebufferObject>
#include <QRectF>
#include <QTimer>

#include <limits>

class QPainter;
class SplineHelper;

// The graph item of graph cells: one channel's history as a line or filled area scrolling one
// pixel column per tick, drawn into a framebuffer object by GraphRenderer on the render thread.
// Scene graphs without OpenGL (the software one among them) show the same painting as a picture.
// Its points, timer, setters and data intake belong to the GUI thread.
class CustomGraph : public QQuickFramebufferObject
{
    Q_OBJECT
    Q_PROPERTY(quint32 period READ period WRITE setPeriod NOTIFY periodChanged)
    // Whole numbers held in 64 bits; QML sees them as numbers (Qt 6.4 cannot assign qint64 there).
    Q_PROPERTY(double min READ minNumber WRITE setMinNumber NOTIFY minChanged)
    Q_PROPERTY(double max READ maxNumber WRITE setMaxNumber NOTIFY maxChanged)
    Q_PROPERTY(double defaultMin READ defaultMin WRITE setDefaultMin NOTIFY defaultMinChanged)
    Q_PROPERTY(double defaultMax READ defaultMax WRITE setDefaultMax NOTIFY defaultMaxChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor colorBorder READ colorBorder WRITE setColorBorder NOTIFY colorBorderChanged)
    Q_PROPERTY(QColor colorText READ colorText WRITE setColorText NOTIFY colorTextChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(bool resizable READ resizable WRITE setResizable NOTIFY resizableChanged)
    Q_PROPERTY(bool vertical READ vertical WRITE setVertical NOTIFY verticalChanged)
    Q_PROPERTY(bool polar READ polar WRITE setPolar NOTIFY polarChanged)
    Q_PROPERTY(WrapMode wrapMode READ wrapMode WRITE setWrapMode NOTIFY wrapModeChanged)
    Q_PROPERTY(DrawMode drawMode READ drawMode WRITE setDrawMode NOTIFY drawModeChanged)

public:
    enum WrapMode { NoWrap, Wrap180, Wrap360, WrapContinuous180, WrapContinuous360 };
    Q_ENUM(WrapMode)
    enum DrawMode { Line, LineFill, LineSpline };
    Q_ENUM(DrawMode)

    // Everything painting reads, in one value the renderer copies whole while the GUI thread waits.
    struct State
    {
        QList<QPointF> points;
        double centre = 0;
        quint32 period = 0;
        qint64 min = 0;
        qint64 max = 0;
        double defaultMin = std::numeric_limits<double>::quiet_NaN();
        double defaultMax = std::numeric_limits<double>::quiet_NaN();
        QColor color;
        QColor colorBorder;
        QColor colorText;
        bool fill = false;
        bool resizable = true;
        bool vertical = false;
        bool polar = false;
        WrapMode wrapMode = NoWrap;
        DrawMode drawMode = Line;
        // The smoothed curves of LineSpline, copied from the helper (its own lists change on every tick).
        QList<QList<QPointF>> splineCurves;
        QList<QRectF> labelRects;
    };

    explicit CustomGraph(QQuickItem *parent = nullptr);
    ~CustomGraph() override;

    quint32 period() const { return state.period; }
    qint64 min() const { return state.min; }
    qint64 max() const { return state.max; }
    double defaultMin() const { return state.defaultMin; }
    double defaultMax() const { return state.defaultMax; }
    QColor color() const { return state.color; }
    QColor colorBorder() const { return state.colorBorder; }
    QColor colorText() const { return state.colorText; }
    bool fill() const { return state.fill; }
    bool resizable() const { return state.resizable; }
    bool vertical() const { return state.vertical; }
    bool polar() const { return state.polar; }
    WrapMode wrapMode() const { return state.wrapMode; }
    DrawMode drawMode() const { return state.drawMode; }

    void setPeriod(quint32 period);
    void setMin(qint64 min);
    void setMax(qint64 max);
    void setDefaultMin(double value);
    void setDefaultMax(double value);
    void setColor(const QColor &color);
    void setColorBorder(const QColor &color);
    void setColorText(const QColor &color);
    void setFill(bool fill);
    void setResizable(bool resizable);
    void setVertical(bool vertical);
    void setPolar(bool polar);
    void setWrapMode(WrapMode mode);
    void setDrawMode(DrawMode mode);

    // Replaces the points by a stored history (elements {"x": slot 0..799, "y": value}).
    Q_INVOKABLE void setData(const QJsonArray &points);
    // Queues a live value for the next tick.
    Q_INVOKABLE void append(double y);

    Renderer *createRenderer() const override;
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

    // One tick: the average of the queued values becomes the newest point and all move one column.
    void handleTimer();

    double computeAverage(const QList<double> &values) const;
    double angleDiff(double a, double b) const;
    bool checkWrap(double previous, double current) const;

    // Painting, on the item's own state (the renderer runs the same on its copy).
    void paint(QPainter *painter);
    QList<QList<QPointF>> splitValidPointGroups() const;
    QPointF mapXY(QPointF point, int width, int height) const;
    QPair<double, double> paintLine(QPainter *painter, const QList<QPointF> &run, bool fill, bool muted);
    void paintAxis(QPainter *painter);
    void drawValueLine(QPainter *painter, int value, int width, int height);
    bool checkResize(double high, double low);

    // The state painting reads, with the spline curves; what the renderer copies.
    State snapshot() const;
    // A range the renderer settled reaches the item unsignalled, unless a setter changed the
    // range since the copy it was settled on.
    void settleRange(quint64 generation, qint64 min, qint64 max);
    quint64 rangeGeneration() const { return rangeChanges; }

    // Read by tests and the graph cell.
    const QList<QPointF> &currentPoints() const { return state.points; }
    double centre() const { return state.centre; }
    const SplineHelper *spline() const { return splineHelper; }
    Q_INVOKABLE int pointCount() const { return int(state.points.size()); }
    Q_INVOKABLE double pointY(int index) const
    {
        return index >= 0 && index < state.points.size() ? state.points[index].y()
                                                         : std::numeric_limits<double>::quiet_NaN();
    }
    Q_INVOKABLE int pendingCount() const { return int(pendingValues.size()); }
    Q_INVOKABLE int tickInterval() const { return timer.interval(); }
    Q_INVOKABLE bool ticking() const { return timer.isActive(); }

signals:
    void periodChanged();
    void minChanged();
    void maxChanged();
    void defaultMinChanged();
    void defaultMaxChanged();
    void colorChanged();
    void colorBorderChanged();
    void colorTextChanged();
    void fillChanged();
    void resizableChanged();
    void verticalChanged();
    void polarChanged();
    void wrapModeChanged();
    void drawModeChanged();

private:
    double minNumber() const { return double(state.min); }
    double maxNumber() const { return double(state.max); }
    void setMinNumber(double value);
    void setMaxNumber(double value);
    double axisLength() const;
    void applyInterval();
    void sizeChanged();
    void requestRepaint();
    // The frame painted into an image the scene graph shows, where framebuffer objects do not work.
    QSGNode *updatePictureNode(QSGNode *node);
    bool continuous() const;
    // Moves the centre to the newest points' mean when it has drifted 10 degrees or more, then
    // stores v relative to it.
    double recentre(double v);

    State state;
    QTimer timer;
    QList<double> pendingValues;
    SplineHelper *splineHelper = nullptr;
    quint64 rangeChanges = 0;
};
