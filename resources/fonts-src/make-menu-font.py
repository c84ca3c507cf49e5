#!/usr/bin/env python3
"""Builds the menu font: the latin Metrophobic subset as TrueType, renamed, with our icon glyphs.

Usage: make-menu-font.py <in.woff> <out.ttf>

The OFL reserves the name "Metrophobic" for the unmodified font, so the result carries a family
name of its own. The icons live in the private-use range U+E000..U+E032 and are drawn here from
plain geometry (lines, arcs, polygons) on a square em.
"""
import math
import sys

from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILY = "VYR Menu"
STYLE = "Regular"
PS_NAME = "VYRMenu-Regular"

EM = 2048
ADVANCE = 2048
# Icon box: 1600 units square, sitting on the baseline a little low so it centres on capitals.
X0, X1 = 224, 1824
Y0, Y1 = -160, 1440
CX, CY = (X0 + X1) / 2, (Y0 + Y1) / 2
R = (X1 - X0) / 2
LINE = 170  # stroke width of outlined icons


def area(points):
    s = 0.0
    for i, (x0, y0) in enumerate(points):
        x1, y1 = points[(i + 1) % len(points)]
        s += x0 * y1 - x1 * y0
    return s / 2


def oriented(points, hole=False):
    # TrueType fills clockwise contours (negative area with y up); holes run the other way.
    clockwise = area(points) < 0
    if clockwise == hole:
        points = list(reversed(points))
    return points


def circle_points(cx, cy, r, n=64, a0=0.0, a1=360.0):
    if abs(a1 - a0) >= 360:
        return [(cx + r * math.cos(math.radians(a0 + 360 * i / n)), cy + r * math.sin(math.radians(a0 + 360 * i / n))) for i in range(n)]
    steps = max(4, int(n * abs(a1 - a0) / 360))
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


class Icon:
    def __init__(self):
        self.contours = []

    def poly(self, points, hole=False):
        self.contours.append(oriented([(round(x), round(y)) for x, y in points], hole))
        return self

    def rect(self, x0, y0, x1, y1, hole=False):
        return self.poly([(x0, y0), (x0, y1), (x1, y1), (x1, y0)], hole)

    def disc(self, cx, cy, r, hole=False):
        return self.poly(circle_points(cx, cy, r), hole)

    def ring(self, cx, cy, r, width):
        self.disc(cx, cy, r)
        return self.disc(cx, cy, r - width, hole=True)

    def segment(self, p, q, width=LINE):
        (x0, y0), (x1, y1) = p, q
        length = math.hypot(x1 - x0, y1 - y0)
        if length == 0:
            return self
        nx, ny = -(y1 - y0) / length * width / 2, (x1 - x0) / length * width / 2
        return self.poly([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])

    def stroke(self, points, width=LINE, round_joins=True):
        # Overlapping contours of one direction join under the non-zero rule.
        for p, q in zip(points, points[1:]):
            self.segment(p, q, width)
        if round_joins:
            for x, y in points[1:-1]:
                self.poly(circle_points(x, y, width / 2, 24))
        return self

    def arc(self, cx, cy, r, a0, a1, width=LINE):
        outer = circle_points(cx, cy, r + width / 2, 96, a0, a1)
        inner = circle_points(cx, cy, r - width / 2, 96, a0, a1)
        return self.poly(outer + list(reversed(inner)))

    def draw(self, glyph_set):
        pen = TTGlyphPen(glyph_set)
        for contour in self.contours:
            pen.moveTo(contour[0])
            for point in contour[1:]:
                pen.lineTo(point)
            pen.closePath()
        return pen.glyph()


def rotate(points, degrees, cx=CX, cy=CY):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c) for x, y in points]


def arrow(degrees):
    """A thick arrow pointing up, turned anticlockwise by degrees."""
    head = [(CX, Y1), (X1 - 100, CY + 100), (CX + 260, CY + 100), (CX + 260, Y0 + 60),
            (CX - 260, Y0 + 60), (CX - 260, CY + 100), (X0 + 100, CY + 100)]
    return Icon().poly(rotate(head, degrees))


def arrow_head(tip, direction_deg, size=420):
    """A filled triangle whose tip points along direction_deg (0 = +x, anticlockwise)."""
    a = math.radians(direction_deg)
    tx, ty = tip
    bx, by = tx - size * math.cos(a), ty - size * math.sin(a)
    nx, ny = -math.sin(a) * size * 0.6, math.cos(a) * size * 0.6
    return [(tx, ty), (bx + nx, by + ny), (bx - nx, by - ny)]


def turn(clockwise):
    icon = Icon()
    r = R - 220
    if clockwise:
        # Arc from the top, round the right side and bottom to the left; head pointing up at the left.
        icon.arc(CX, CY, r, 180, 450)
        icon.poly(arrow_head((CX - r, CY + 420), 90))
    else:
        icon.arc(CX, CY, r, 90, 360)
        icon.poly(arrow_head((CX + r, CY + 420), 90))
    return icon


def back():
    icon = Icon()
    r = 420
    # A U-turn: shaft along the top to the right, round the right, back along the bottom to a head at the left.
    top, bottom = CY + r, CY - r
    icon.segment((X0 + 380, top), (X1 - 100 - r, top))
    icon.arc(X1 - 100 - r, CY, r, -90, 90)
    icon.segment((X1 - 100 - r, bottom), (CX - 100, bottom))
    icon.poly(arrow_head((X0 + 60, top), 180, 460))
    return icon


def enter():
    icon = Icon()
    y = CY - 200
    icon.stroke([(X1 - 120, Y1 - 80), (X1 - 120, y), (X0 + 380, y)])
    icon.poly(arrow_head((X0 + 40, y), 180, 460))
    return icon


def plus():
    return Icon().rect(CX - LINE, Y0 + 120, CX + LINE, Y1 - 120).rect(X0 + 120, CY - LINE, X1 - 120, CY + LINE)


def minus():
    return Icon().rect(X0 + 120, CY - LINE, X1 - 120, CY + LINE)


def speaker(icon):
    icon.poly([(X0 + 40, CY - 230), (X0 + 40, CY + 230), (X0 + 300, CY + 230), (X0 + 700, Y1 - 100),
               (X0 + 700, Y0 + 100), (X0 + 300, CY - 230)])
    return icon


def silence():
    icon = speaker(Icon())
    icon.segment((X0 + 900, CY - 330), (X1 - 60, CY + 330), 150)
    icon.segment((X0 + 900, CY + 330), (X1 - 60, CY - 330), 150)
    return icon


def lock(closed):
    icon = Icon()
    body_top = CY + 60
    icon.rect(X0 + 160, Y0 + 40, X1 - 160, body_top)
    icon.disc(CX, (Y0 + 40 + body_top) / 2 + 40, 110, hole=True)
    r = 380
    top = Y1 - 60 - r
    if closed:
        icon.arc(CX, top, r, 0, 180)
        icon.rect(CX - r - LINE / 2, body_top - 20, CX - r + LINE / 2, top)
        icon.rect(CX + r - LINE / 2, body_top - 20, CX + r + LINE / 2, top)
    else:
        # The shackle lifted and swung to the right, free of the body on its left side.
        shift = 2 * r - 60
        icon.arc(CX + shift, top, r, 0, 180)
        icon.rect(CX + shift - r - LINE / 2, top - 200, CX + shift - r + LINE / 2, top)
        icon.rect(CX + shift + r - LINE / 2, top - 120, CX + shift + r + LINE / 2, top)
        icon.rect(CX + r - LINE / 2, body_top - 20, CX + r + LINE / 2, top - 120)
    return icon


def triangle_down():
    return Icon().poly([(X0 + 80, Y1 - 260), (X1 - 80, Y1 - 260), (CX, Y0 + 200)])


def tick():
    return Icon().stroke([(X0 + 140, CY + 20), (X0 + 560, Y0 + 220), (X1 - 100, Y1 - 140)], 230)


def cross(width=230, inset=220):
    icon = Icon()
    icon.segment((X0 + inset, Y0 + inset), (X1 - inset, Y1 - inset), width)
    icon.segment((X0 + inset, Y1 - inset), (X1 - inset, Y0 + inset), width)
    return icon


def arrow_to_bar():
    # A right arrow whose head meets an upright bar at the right.
    icon = Icon()
    bar = X1 - 120
    icon.rect(bar - 150, Y0 + 120, bar, Y1 - 120)
    icon.segment((X0 + 60, CY), (bar - 620, CY), 200)
    icon.poly(arrow_head((bar - 230, CY), 0, 560))
    return icon


def cross_in_ring():
    icon = Icon().ring(CX, CY, R - 20, 150)
    r = (R - 20 - 150) * 0.62
    icon.segment((CX - r, CY - r), (CX + r, CY + r), 170)
    icon.segment((CX - r, CY + r), (CX + r, CY - r), 170)
    return icon


def menu():
    icon = Icon()
    for y in (Y1 - 280, CY, Y0 + 280):
        icon.rect(X0 + 80, y - LINE * 0.75, X1 - 80, y + LINE * 0.75)
    return icon


def light():
    icon = Icon().disc(CX, CY, 330)
    for k in range(8):
        a = math.radians(45 * k)
        icon.segment((CX + 500 * math.cos(a), CY + 500 * math.sin(a)),
                     (CX + 780 * math.cos(a), CY + 780 * math.sin(a)), 140)
    return icon


def page():
    icon = Icon()
    fold = 360
    outline = [(X0 + 200, Y0 + 20), (X0 + 200, Y1 - 20), (X1 - 200 - fold, Y1 - 20), (X1 - 200, Y1 - 20 - fold), (X1 - 200, Y0 + 20)]
    inset = 130
    inner = [(X0 + 200 + inset, Y0 + 20 + inset), (X0 + 200 + inset, Y1 - 20 - inset),
             (X1 - 200 - fold - inset * 0.4, Y1 - 20 - inset), (X1 - 200 - inset, Y1 - 20 - fold + inset * 0.4),
             (X1 - 200 - inset, Y0 + 20 + inset)]
    icon.poly(outline)
    icon.poly(inner, hole=True)
    for y in (CY + 220, CY - 40, CY - 300):
        icon.rect(X0 + 420, y - 55, X1 - 420, y + 55)
    return icon


def mob():
    # A lifebuoy: a ring with four bands across it.
    icon = Icon().ring(CX, CY, R - 40, 330)
    for k in range(4):
        a = math.radians(45 + 90 * k)
        icon.segment((CX + (R - 460) * math.cos(a), CY + (R - 460) * math.sin(a)),
                     (CX + (R - 10) * math.cos(a), CY + (R - 10) * math.sin(a)), 120)
    return icon


def alarm():
    # A warning triangle with an exclamation mark.
    icon = Icon()
    outer = [(CX, Y1), (X1, Y0 + 20), (X0, Y0 + 20)]
    icon.poly(outer)
    icon.poly([(CX, Y1 - 420), (X1 - 300, Y0 + 170), (X0 + 300, Y0 + 170)], hole=True)
    icon.rect(CX - 75, Y0 + 520, CX + 75, Y1 - 620)
    icon.rect(CX - 75, Y0 + 280, CX + 75, Y0 + 420)
    return icon


def wifi():
    icon = Icon()
    base = Y0 + 200
    icon.disc(CX, base, 130)
    for r in (480, 830, 1180):
        icon.arc(CX, base, r, 45, 135, 170)
    return icon


ICONS = {
    0xE000: ("icon.dropdown", triangle_down),
    0xE001: ("icon.up", lambda: arrow(0)),
    0xE002: ("icon.down", lambda: arrow(180)),
    0xE003: ("icon.left", lambda: arrow(90)),
    0xE004: ("icon.right", lambda: arrow(-90)),
    0xE005: ("icon.toend", arrow_to_bar),
    0xE006: ("icon.back", back),
    0xE007: ("icon.enter", enter),
    0xE008: ("icon.anticlockwise", lambda: turn(False)),
    0xE009: ("icon.clockwise", lambda: turn(True)),
    0xE010: ("icon.plus", plus),
    0xE011: ("icon.minus", minus),
    0xE012: ("icon.dismiss", cross_in_ring),
    0xE013: ("icon.tick", tick),
    0xE014: ("icon.cross", lambda: cross()),
    0xE015: ("icon.silence", silence),
    0xE016: ("icon.lockopen", lambda: lock(False)),
    0xE017: ("icon.lockclosed", lambda: lock(True)),
    0xE020: ("icon.menu", menu),
    0xE021: ("icon.light", light),
    0xE022: ("icon.page", page),
    0xE030: ("icon.mob", mob),
    0xE031: ("icon.alarm", alarm),
    0xE032: ("icon.wifi", wifi),
}


def rename(font):
    name = font["name"]
    copyright_text = name.getDebugName(0) or ""
    for record in list(name.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22):
            name.removeNames(nameID=record.nameID)
    for name_id, text in ((1, FAMILY), (2, STYLE), (3, "1.0;VYR;" + PS_NAME), (4, FAMILY + " " + STYLE), (6, PS_NAME)):
        name.setName(text, name_id, 3, 1, 0x409)
    name.setName(copyright_text + " Modified: renamed, converted to TrueType and extended with icon glyphs.", 0, 3, 1, 0x409)


def main(source, target):
    font = TTFont(source)
    font.flavor = None
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    order = list(font.getGlyphOrder())
    for code, (glyph_name, make) in sorted(ICONS.items()):
        glyph = make().draw(glyf)
        glyf[glyph_name] = glyph
        order.append(glyph_name)
        glyph.recalcBounds(glyf)
        hmtx[glyph_name] = (ADVANCE, getattr(glyph, "xMin", 0))
    font.setGlyphOrder(order)
    glyf.glyphOrder = list(order)
    for table in font["cmap"].tables:
        if table.isUnicode():
            for code, (glyph_name, _) in ICONS.items():
                table.cmap[code] = glyph_name
    rename(font)
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make-menu-font.py <in.woff> <out.ttf>")
    main(sys.argv[1], sys.argv[2])
