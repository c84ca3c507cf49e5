"""Outline geometry of the dial faces.

Everything is built in unit coordinates: the face centre at the origin, R (half the face side) = 1,
y pointing down, angles in degrees clockwise from straight up. A path is a list of closed contours;
a contour is a start point and a list of segments, ('L', end) or ('Q', control, end). Curves are
quadratic only, so every path the generator writes can carry the curve renderer's quadratic hint.
"""

import math

# Mark kinds of every face: (inner radius, width); the outer end is always at MARK_OUTER.
MARK_OUTER = 0.901
MARKS = {
    'minor': (0.846, 0.0275),
    'major': (0.813, 0.033),
    'long': (0.7585, 0.044),
}
BAND_INNER = 0.846
BAND_OUTER = 0.901

# Longest arc one quadratic piece may span: its midpoint then strays 3.5e-5 R from the circle.
ARC_STEP = 15.0


def polar(angle, radius):
    a = math.radians(angle)
    return (radius * math.sin(a), -radius * math.cos(a))


def rotate(point, angle):
    """Turns a point clockwise (on the screen) about the centre."""
    a = math.radians(angle)
    x, y = point
    return (x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a))


class Contour:
    def __init__(self, start):
        self.start = start
        self.segments = []

    def line(self, end):
        self.segments.append(('L', end))
        return self

    def quad(self, control, end):
        self.segments.append(('Q', control, end))
        return self

    def end_point(self):
        return self.segments[-1][-1] if self.segments else self.start

    def map(self, f):
        c = Contour(f(self.start))
        for s in self.segments:
            c.segments.append((s[0],) + tuple(f(p) for p in s[1:]))
        return c

    def reversed(self):
        points = [self.start] + [s[-1] for s in self.segments]
        c = Contour(points[-1])
        for i in range(len(self.segments) - 1, -1, -1):
            s = self.segments[i]
            c.segments.append((s[0],) + s[1:-1] + (points[i],))
        return c

    def area(self):
        """Signed area with y down: positive for a contour that runs clockwise on the screen."""
        total = 0.0
        prev = self.start
        for s in self.segments:
            end = s[-1]
            if s[0] == 'Q':
                c = s[1]
                # Exact area of a quadratic piece: chord part plus 2/3 of the control triangle.
                total += prev[0] * end[1] - end[0] * prev[1]
                total += (2.0 / 3.0) * ((c[0] - prev[0]) * (end[1] - prev[1]) - (c[1] - prev[1]) * (end[0] - prev[0]))
            else:
                total += prev[0] * end[1] - end[0] * prev[1]
            prev = end
        total += prev[0] * self.start[1] - self.start[0] * prev[1]
        return total / 2.0

    def bounds(self):
        xs = [self.start[0]] + [p[0] for s in self.segments for p in s[1:]]
        ys = [self.start[1]] + [p[1] for s in self.segments for p in s[1:]]
        return min(xs), min(ys), max(xs), max(ys)


def clockwise(contour, wanted=True):
    """The contour running clockwise on the screen (or anticlockwise when wanted is False)."""
    return contour if (contour.area() > 0) == wanted else contour.reversed()


def polygon(points):
    c = Contour(points[0])
    for p in points[1:]:
        c.line(p)
    return clockwise(c)


def arc_pieces(radius, start, end):
    """Quadratic pieces of the circle arc from angle start to angle end (either direction)."""
    span = end - start
    n = max(1, int(math.ceil(abs(span) / ARC_STEP - 1e-9)))
    step = span / n
    pieces = []
    for i in range(n):
        a0 = start + i * step
        a1 = a0 + step
        mid = (a0 + a1) / 2.0
        control = polar(mid, radius / math.cos(math.radians(step / 2.0)))
        pieces.append((control, polar(a1, radius)))
    return pieces


def disc(radius=1.0):
    c = Contour(polar(0, radius))
    for control, end in arc_pieces(radius, 0, 360):
        c.quad(control, end)
    return clockwise(c)


def ellipse(cx, cy, rx, ry):
    """A closed ellipse of quadratic pieces (for the needle hub's shading)."""
    c = disc(1.0)
    return c.map(lambda p: (cx + p[0] * rx, cy + p[1] * ry))


def mark(angle, kind):
    inner, width = MARKS[kind]
    return radial_bar(angle, inner, MARK_OUTER, width)


def radial_bar(angle, inner, outer, width):
    ux, uy = polar(angle, 1.0)
    tx, ty = -uy, ux
    h = width / 2.0
    pts = [(inner * ux - h * tx, inner * uy - h * ty), (outer * ux - h * tx, outer * uy - h * ty),
           (outer * ux + h * tx, outer * uy + h * ty), (inner * ux + h * tx, inner * uy + h * ty)]
    return polygon(pts)


def edge_angle(mark_angle, distance, radius, towards):
    """Angle at a radius of the line parallel to a mark's centre line, distance away from it
    on the side of increasing angle (towards +1) or decreasing angle (towards -1)."""
    return mark_angle + towards * math.degrees(math.asin(distance / radius))


def band_piece(angle0, kind0, angle1, kind1, clearance):
    """The band between two neighbouring marks (angle0 < angle1), ending on lines parallel to
    the marks' edges and the clearance away from them."""
    d0 = MARKS[kind0][1] / 2.0 + clearance
    d1 = MARKS[kind1][1] / 2.0 + clearance
    o0 = edge_angle(angle0, d0, BAND_OUTER, +1)
    o1 = edge_angle(angle1, d1, BAND_OUTER, -1)
    i0 = edge_angle(angle0, d0, BAND_INNER, +1)
    i1 = edge_angle(angle1, d1, BAND_INNER, -1)
    c = Contour(polar(o0, BAND_OUTER))
    for control, end in arc_pieces(BAND_OUTER, o0, o1):
        c.quad(control, end)
    c.line(polar(i1, BAND_INNER))
    for control, end in arc_pieces(BAND_INNER, i1, i0):
        c.quad(control, end)
    return clockwise(c)


def band(marks, first, last, clearance=0.011):
    """Band pieces between every neighbouring pair of the marks from value first to value last;
    marks is a list of (value, angle, kind) in rising value order."""
    inside = sorted([m for m in marks if first <= m[0] <= last], key=lambda m: m[1])
    return [band_piece(a[1], a[2], b[1], b[2], clearance) for a, b in zip(inside, inside[1:])]


def cross(cx, cy, size, thickness):
    """A diagonal cross (multiplication sign) as one outline, size across its bounding box."""
    s = math.sqrt(0.5)
    half = thickness / 2.0
    # Arm end corners lie at (length +- half) along the diagonals; the box edge is at size / 2.
    length = size / 2.0 / s - half
    pts = []
    for k in range(4):
        a = 45 + 90 * k
        d = polar(a, 1.0)
        n = (-d[1], d[0])
        pts.append((length * d[0] - half * n[0], length * d[1] - half * n[1]))
        pts.append((length * d[0] + half * n[0], length * d[1] + half * n[1]))
        between = polar(a + 45, half / s)
        pts.append(between)
    return polygon([(cx + x, cy + y) for x, y in pts])


# ---------------------------------------------------------------------------------------------
# Smooth outlines through points

def smooth_closed(points):
    """A closed smooth outline through the given points: each point is the control of a
    quadratic piece whose ends are the midpoints of its neighbours (the TrueType rule)."""
    n = len(points)
    mids = [((points[i][0] + points[(i + 1) % n][0]) / 2.0, (points[i][1] + points[(i + 1) % n][1]) / 2.0)
            for i in range(n)]
    c = Contour(mids[-1])
    for i in range(n):
        c.quad(points[i], mids[i])
    return c


def pchip(xs, ys):
    """Monotone cubic interpolation through the points (Fritsch and Carlson)."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def f(x):
        for i in range(n - 1):
            if x <= xs[i + 1] or i == n - 2:
                t = (x - xs[i]) / h[i]
                h00 = (1 + 2 * t) * (1 - t) ** 2
                h10 = t * (1 - t) ** 2
                h01 = t * t * (3 - 2 * t)
                h11 = t * t * (t - 1)
                return h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]
        return ys[-1]
    return f


# Beam of the hull along its length: (distance from the bow, beam), both as fractions.
HULL_BEAM = [(0.01, 0.12), (0.025, 0.18), (0.05, 0.25), (0.10, 0.39), (0.15, 0.52), (0.20, 0.63),
             (0.30, 0.80), (0.40, 0.92), (0.50, 0.98), (0.586, 1.00), (0.70, 0.97), (0.80, 0.90),
             (0.90, 0.78), (0.95, 0.70), (0.97, 0.62), (0.99, 0.47)]


def hull_controls(bow, length, beam, transom, bulge, samples=40):
    """Control points of the hull outline, clockwise from the bow: a smooth closed outline
    through them (smooth_closed) has its bow tip and stern middle exactly on the centre line."""
    f = pchip([s for s, _ in HULL_BEAM], [b for _, b in HULL_BEAM])
    half = beam / 2.0
    side = []
    for i in range(1, samples):
        # Denser towards the ends, where the outline bends most.
        s = 0.99 * (1 - math.cos(math.pi * i / samples)) / 2.0
        b = 0.12 * math.sqrt(s / 0.01) if s < 0.01 else f(s)
        side.append((s, b * half))
    side.append((0.99, 0.47 * half))
    stern = -bow + length
    tip = [(0.012, -bow)]
    starboard = [(b, -bow + s * length) for s, b in side]
    # Transom corner, then the flat stern edge bulging to its middle.
    starboard.append((transom / 2.0 + 0.04, stern - bulge * 1.2))
    starboard.append((transom / 4.0, stern))
    ctrl = tip + starboard
    ctrl += [(-x, y) for x, y in reversed(ctrl)]
    return ctrl


def offset_inwards(ctrl, distance):
    """Moves every point of a clockwise control polygon inwards along its local normal."""
    n = len(ctrl)
    out = []
    for i in range(n):
        p0, p1 = ctrl[i - 1], ctrl[(i + 1) % n]
        dx, dy = p1[0] - p0[0], p1[1] - p0[1]
        norm = math.hypot(dx, dy) or 1.0
        nx, ny = dy / norm, -dx / norm
        out.append((ctrl[i][0] - distance * nx, ctrl[i][1] - distance * ny))
    return out


def hull(bow, length, beam, transom, bulge, band):
    """The hull outline as a band: outer contour clockwise, inner contour anticlockwise."""
    ctrl = hull_controls(bow, length, beam, transom, bulge)
    outer = clockwise(smooth_closed(ctrl), True)
    inner = clockwise(smooth_closed(offset_inwards(ctrl, band)), False)
    return [outer, inner]


# ---------------------------------------------------------------------------------------------
# Glyph outlines

class GlyphSource:
    """Outlines of one font's glyphs in font units (y up), decomposed, quadratic only."""

    def __init__(self, path):
        from fontTools.ttLib import TTFont
        self.font = TTFont(path)
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.upem = self.font['head'].unitsPerEm

    def contours(self, char):
        from fontTools.pens.recordingPen import DecomposingRecordingPen
        pen = DecomposingRecordingPen(self.glyphs)
        self.glyphs[self.cmap[ord(char)]].draw(pen)
        contours = []
        current = None
        for op, args in pen.value:
            if op == 'moveTo':
                current = Contour(args[0])
            elif op == 'lineTo':
                current.line(args[0])
            elif op == 'qCurveTo':
                pts = list(args)
                if pts[-1] is None:
                    raise ValueError('contour of off-curve points only in ' + char)
                prev_off = None
                for p in pts[:-1]:
                    if prev_off is not None:
                        mid = ((prev_off[0] + p[0]) / 2.0, (prev_off[1] + p[1]) / 2.0)
                        current.quad(prev_off, mid)
                    prev_off = p
                current.quad(prev_off, pts[-1])
            elif op == 'curveTo':
                raise ValueError('cubic outline in ' + char)
            elif op in ('closePath', 'endPath'):
                if current.end_point() != current.start:
                    current.line(current.start)
                # A closing line onto the start point is implied by the path's Z.
                if current.segments and current.segments[-1][0] == 'L' and current.segments[-1][1] == current.start:
                    current.segments.pop()
                contours.append(current)
                current = None
        return contours

    def advance(self, char):
        return self.font['hmtx'][self.cmap[ord(char)]][0]


def bounds_of(contours):
    b = [c.bounds() for c in contours]
    return min(x[0] for x in b), min(x[1] for x in b), max(x[2] for x in b), max(x[3] for x in b)


def text_outline(source, text, height, pitch=None, x_scale=1.0):
    """Outlines of a text in unit coordinates (y down), ink box centred on the origin.
    height: the height in R of the font's cap line (the digits' and capitals' flat tops).
    pitch: when given, each glyph's ink is centred in a cell of this width (tabular figures);
    otherwise the font's advance widths are used."""
    cap = 1493.0 * source.upem / 2048.0
    s = height / cap
    placed = []
    x = 0.0
    for ch in text:
        glyph = source.contours(ch)
        if pitch is not None:
            gx0, _, gx1, _ = bounds_of(glyph)
            shift = x - (gx0 + gx1) / 2.0 * s * x_scale
            x += pitch
        else:
            shift = x
            x += source.advance(ch) * s * x_scale
        placed += [c.map(lambda p, shift=shift: (shift + p[0] * s * x_scale, -p[1] * s)) for c in glyph]
    x0, y0, x1, y1 = bounds_of(placed)
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    return [c.map(lambda p: (p[0] - cx, p[1] - cy)) for c in placed]


def place(contours, dx, dy):
    return [c.map(lambda p: (p[0] + dx, p[1] + dy)) for c in contours]


def turn(contours, angle):
    return [c.map(lambda p: rotate(p, angle)) for c in contours]


# ---------------------------------------------------------------------------------------------
# Checks of the renderer hints

def _segments(contours):
    """Every segment as (kind, points, contour index, segment index)."""
    out = []
    for ci, c in enumerate(contours):
        prev = c.start
        for si, s in enumerate(c.segments):
            out.append((s[0], (prev,) + tuple(s[1:]), ci, si))
            prev = s[-1]
        if prev != c.start:
            out.append(('L', (prev, c.start), ci, len(c.segments)))
    return out


def _cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def _clip(poly, a, b):
    """Keeps the part of a convex polygon on the left of a -> b (Sutherland-Hodgman)."""
    out = []
    n = len(poly)
    for i in range(n):
        p, q = poly[i], poly[(i + 1) % n]
        cp, cq = _cross(a, b, p), _cross(a, b, q)
        if cp >= 0:
            out.append(p)
        if (cp >= 0) != (cq >= 0):
            t = cp / (cp - cq)
            out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
    return out


def _poly_area(poly):
    return abs(sum(poly[i][0] * poly[(i + 1) % len(poly)][1] - poly[(i + 1) % len(poly)][0] * poly[i][1]
                   for i in range(len(poly)))) / 2.0


def _ccw(tri):
    return tri if _cross(*tri) > 0 else (tri[0], tri[2], tri[1])


def triangles_overlap(t1, t2, eps=1e-10):
    if abs(_cross(*t1)) < eps or abs(_cross(*t2)) < eps:
        return False
    poly = list(t1)
    t2 = _ccw(t2)
    for i in range(3):
        poly = _clip(poly, t2[i], t2[(i + 1) % 3])
        if not poly:
            return False
    return _poly_area(poly) > eps


def segment_enters_triangle(a, b, tri, eps=1e-9):
    if abs(_cross(*tri)) < 1e-10:
        return False
    tri = _ccw(tri)
    t0, t1 = 0.0, 1.0
    d = (b[0] - a[0], b[1] - a[1])
    for i in range(3):
        p, q = tri[i], tri[(i + 1) % 3]
        # Inside is the left of p -> q: cross(p, q, x) >= 0, linear in t.
        f0 = _cross(p, q, a)
        df = (q[0] - p[0]) * d[1] - (q[1] - p[1]) * d[0]
        if abs(df) < 1e-15:
            if f0 < eps:
                return False
            continue
        t = -f0 / df
        if df > 0:
            t0 = max(t0, t)
        else:
            t1 = min(t1, t)
    if t1 - t0 <= 1e-9:
        return False
    tm = (t0 + t1) / 2.0
    m = (a[0] + tm * d[0], a[1] + tm * d[1])
    return all(_cross(tri[i], tri[(i + 1) % 3], m) > eps for i in range(3))


def segments_cross(a, b, c, d):
    """True when two straight segments meet anywhere but at a shared end point."""
    shared = {a, b} & {c, d}
    d1, d2 = _cross(c, d, a), _cross(c, d, b)
    d3, d4 = _cross(a, b, c), _cross(a, b, d)
    if ((d1 > 0) != (d2 > 0)) and ((d3 > 0) != (d4 > 0)) and 0 not in (d1, d2, d3, d4):
        return True
    if shared:
        return False
    # Touching or collinear overlap.
    def on(p, q, r):
        return abs(_cross(p, q, r)) < 1e-12 and min(p[0], q[0]) - 1e-12 <= r[0] <= max(p[0], q[0]) + 1e-12 \
            and min(p[1], q[1]) - 1e-12 <= r[1] <= max(p[1], q[1]) + 1e-12
    return on(c, d, a) or on(c, d, b) or on(a, b, c) or on(a, b, d)


def _box(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def _pairs(segs, cell=0.05):
    """Pairs of segment indices whose bounding boxes meet (a grid keeps it near linear)."""
    grid = {}
    boxes = [_box(s[1]) for s in segs]
    for i, (x0, y0, x1, y1) in enumerate(boxes):
        for gx in range(int(math.floor(x0 / cell)), int(math.floor(x1 / cell)) + 1):
            for gy in range(int(math.floor(y0 / cell)), int(math.floor(y1 / cell)) + 1):
                grid.setdefault((gx, gy), []).append(i)
    seen = set()
    for members in grid.values():
        for i in range(len(members)):
            for j in range(i + 1, len(members)):
                a, b = members[i], members[j]
                if (a, b) in seen:
                    continue
                seen.add((a, b))
                ba, bb = boxes[a], boxes[b]
                if ba[0] <= bb[2] + 1e-12 and bb[0] <= ba[2] + 1e-12 and ba[1] <= bb[3] + 1e-12 and bb[1] <= ba[3] + 1e-12:
                    yield a, b


def _adjacent(s, t, contours):
    if s[2] != t[2]:
        return False
    n = len(_segments([contours[s[2]]]))
    return abs(s[3] - t[3]) == 1 or abs(s[3] - t[3]) == n - 1


def _split(contour, index):
    """Splits one quadratic segment of a contour in two halves (de Casteljau)."""
    prev = contour.start if index == 0 else contour.segments[index - 1][-1]
    _, c, end = contour.segments[index]
    c0 = ((prev[0] + c[0]) / 2.0, (prev[1] + c[1]) / 2.0)
    c1 = ((c[0] + end[0]) / 2.0, (c[1] + end[1]) / 2.0)
    mid = ((c0[0] + c1[0]) / 2.0, (c0[1] + c1[1]) / 2.0)
    contour.segments[index:index + 1] = [('Q', c0, mid), ('Q', c1, end)]


def overlapping_triangles(contours):
    """Segment pairs whose control-point triangles (or triangle and straight piece) overlap."""
    segs = _segments(contours)
    found = []
    for i, j in _pairs(segs):
        s, t = segs[i], segs[j]
        if s[0] == 'L' and t[0] == 'L':
            continue
        if s[0] == 'Q' and t[0] == 'Q':
            hit = triangles_overlap(s[1], t[1])
        elif s[0] == 'Q':
            hit = segment_enters_triangle(t[1][0], t[1][1], s[1])
        else:
            hit = segment_enters_triangle(s[1][0], s[1][1], t[1])
        if hit:
            found.append((s, t))
    return found


def resolve_triangle_overlaps(contours, rounds=8):
    """Splits curves until no two control-point triangles overlap; raises when that fails,
    which means the outlines themselves cross."""
    for _ in range(rounds):
        found = overlapping_triangles(contours)
        if not found:
            return contours
        marked = {}
        for pair in found:
            for s in pair:
                if s[0] == 'Q':
                    marked.setdefault(s[2], set()).add(s[3])
        for ci, indices in marked.items():
            for index in sorted(indices, reverse=True):
                _split(contours[ci], index)
    raise ValueError('curve triangles still overlap after %d rounds' % rounds)


def crossing_lines(contours):
    segs = _segments(contours)
    found = []
    for i, j in _pairs(segs):
        s, t = segs[i], segs[j]
        if s[0] == 'L' and t[0] == 'L' and segments_cross(s[1][0], s[1][1], t[1][0], t[1][1]):
            if not _adjacent(s, t, contours) or not ({s[1][0], s[1][1]} & {t[1][0], t[1][1]}):
                found.append((s, t))
    return found
