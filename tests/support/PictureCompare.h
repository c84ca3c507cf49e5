#pragma once

// Two pictures of one screen compared as a person would: the same, or something shown differently.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <cstdlib>
#include <vector>

namespace Picture {

// Where two pictures of one size differ inside a box: the differing pixels, and the largest
// cluster of them that touch (side or corner).
struct Difference
{
    int pixels = 0;
    int largestCluster = 0;
    QRect largestBox;
    QRect box;
};

// Glyphs drawn twice may come out a few levels apart in their antialiased edges (seen up to 4 of
// 255 when the renderer's glyph cache had changed in between); a colour a user tells apart
// differs by far more.
constexpr int cShadeTolerance = 16;

inline bool sameShade(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= cShadeTolerance && std::abs(qGreen(a) - qGreen(b)) <= cShadeTolerance
           && std::abs(qBlue(a) - qBlue(b)) <= cShadeTolerance;
}

inline Difference difference(const QImage &a, const QImage &b, const QRect &area)
{
    Difference found;
    const QRect box = area & a.rect() & b.rect();
    if (box.isEmpty())
        return found;
    const int width = box.width();
    std::vector<char> differs(size_t(width) * size_t(box.height()), 0);
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (!sameShade(a.pixel(x, y), b.pixel(x, y))) {
                differs[size_t(y - box.top()) * width + size_t(x - box.left())] = 1;
                ++found.pixels;
                found.box |= QRect(x, y, 1, 1);
            }
    QList<QPoint> pending;
    for (size_t start = 0; start < differs.size(); ++start) {
        if (differs[start] != 1)
            continue;
        differs[start] = 2;
        pending = {QPoint(int(start % width), int(start / width))};
        int size = 0;
        QRect around;
        while (!pending.isEmpty()) {
            const QPoint p = pending.takeLast();
            ++size;
            around |= QRect(p + box.topLeft(), QSize(1, 1));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint n(p.x() + dx, p.y() + dy);
                    if (n.x() < 0 || n.y() < 0 || n.x() >= width || n.y() >= box.height())
                        continue;
                    char &mark = differs[size_t(n.y()) * width + size_t(n.x())];
                    if (mark == 1) {
                        mark = 2;
                        pending.append(n);
                    }
                }
        }
        if (size > found.largestCluster) {
            found.largestCluster = size;
            found.largestBox = around;
        }
    }
    return found;
}

// One screen drawn twice by a busy renderer may differ in a lone pixel at the edge of a glyph;
// anything shown differently (one digit, a needle, a band's colour) differs in a cluster of many
// pixels side by side, however small the part of the screen.
inline bool alike(const Difference &d)
{
    return d.largestCluster <= 2 && d.pixels <= 8;
}

inline bool alike(const QImage &a, const QImage &b, const QRect &area)
{
    return a.size() == b.size() && alike(difference(a, b, area));
}

} // namespace Picture
