#!/usr/bin/python3
"""Writes the dial face documents of qml/ from the face contract (marks, bands, numerals, hull,
needle and boat), with the numerals and figures taken as outlines from the DejaVu fonts.

    tools/dials/make_dials.py [OUTPUT-FOLDER]     (default: the repository's qml/)

The output is deterministic; commit it with any change here. Every path is checked against the
renderer hints it declares (curve triangles that overlap are split until they do not).
"""

import argparse
import math
import os
import sys

# fontTools is Debian's (python3-fonttools): run by another python3 (one first on PATH, a venv),
# the generator hands itself over to Debian's.
DEBIAN_PYTHON = '/usr/bin/python3'
if __name__ == '__main__':
    try:
        import fontTools  # noqa: F401
    except ImportError:
        if sys.prefix == '/usr' or not os.path.exists(DEBIAN_PYTHON):
            sys.exit('make_dials.py: fontTools is missing: run scripts/setup (it installs python3-fonttools)')
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialgeom as g  # noqa: E402

FONT_DIR = '/usr/share/fonts/truetype/dejavu'
PLAIN_FONT = 'DejaVuSans.ttf'                 # fonts-dejavu-core
BOLD_FONT = 'DejaVuSansCondensed-Bold.ttf'    # fonts-dejavu-extra

RED = '"#ffdb1500"'
ENGINE_RED = '"#ffff0000"'
GREEN = '"#ff00892c"'

# Scale numerals: cap height and the pitch of tabular digits (two digits 0.16 R wide).
NUMERAL_HEIGHT = 0.116
NUMERAL_PITCH = 0.081
# Figures of the direction faces.
FIGURE_DIGIT_HEIGHT = 0.0746
FIGURE_LETTER_HEIGHT = 0.1105
FIGURE_PITCH = 0.056

ALL_HINTS = ('quadratic', 'nonIntersecting', 'nonOverlapping')


class Layer:
    def __init__(self, fill, contours, hints=ALL_HINTS, odd_even=False, gradient=None):
        self.fill = fill
        self.contours = contours
        self.hints = hints
        self.odd_even = odd_even
        self.gradient = gradient


class Group:
    """Shapes drawn together once into a texture of their own."""

    def __init__(self, comment, shapes):
        self.comment = comment
        self.shapes = shapes


class Face:
    def __init__(self, name, comment, implicit, design, props, shapes, cached=True):
        self.name = name
        self.comment = comment
        self.implicit = implicit
        self.design = design      # (width, height) of the design square
        self.props = props        # [(type, name, value text)]
        self.shapes = shapes      # list of lists of layers, one list per Shape item
        self.cached = cached


def face_props(offset, multiplier, low, high):
    return [('int', 'offset', str(offset)), ('double', 'multiplier', str(multiplier)),
            ('double', 'deadstopLow', low), ('double', 'deadstopHigh', high),
            ('color', 'colourBackground', '"black"'), ('color', 'colourData', '"White"')]


# ---------------------------------------------------------------------------------------------
# Scales

def scale_marks(values, angle_of, kind_of):
    return [(v, angle_of(v), kind_of(v)) for v in values]


def numeral(source, text, angle, radius, height=NUMERAL_HEIGHT, pitch=NUMERAL_PITCH):
    x, y = g.polar(angle, radius)
    return g.place(g.text_outline(source, text, height, pitch=pitch), x, y)


def speed_scale(plain):
    marks = scale_marks(range(0, 51, 2), lambda v: -120 + 4.8 * v, lambda v: 'major' if v % 10 == 0 else 'minor')
    numerals = [('0', -119.6, 0.697), ('10', -72.2, 0.658), ('20', -23.2, 0.668),
                ('30', 22.8, 0.666), ('40', 72.1, 0.655), ('50', 121.5, 0.659)]
    return marks, numerals


def data_contours(plain, marks, numerals):
    contours = [g.mark(a, k) for _, a, k in marks]
    for text, angle, radius in numerals:
        contours += numeral(plain, text, angle, radius)
    return contours


def wind_speed(plain, name, what):
    marks, numerals = speed_scale(plain)
    return Face(name, what + ' face: 0 to 50 over 240 degrees, needle stops at 55.', 566, (566.929, 566.929),
                face_props(-120, 4.8, '0', '55'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data_contours(plain, marks, numerals))]])


def boat_speed(plain):
    marks = scale_marks(range(0, 16), lambda v: -120 + 16 * v, lambda v: 'major' if v % 3 == 0 else 'minor')
    numerals = [('0', -119.8, 0.693), ('3', -71.7, 0.697), ('6', -24.2, 0.683),
                ('9', 24.4, 0.684), ('12', 70.4, 0.656), ('15', 121.7, 0.659)]
    return Face('BSP', 'Boat speed face: 0 to 15 knots over 240 degrees, needle stops at 16.', 566, (566.929, 566.929),
                face_props(-120, 16, '0', '16'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data_contours(plain, marks, numerals))]])


def engine(plain):
    marks, numerals = speed_scale(plain)
    data = data_contours(plain, marks, numerals)
    # The "x100" legend under the top of the scale: cross, gap, digits, 0.287 R wide in all.
    digit_height = 0.093
    cross_size = 0.073
    digits = g.text_outline(plain, '100', digit_height, pitch=NUMERAL_PITCH * digit_height / NUMERAL_HEIGHT)
    x0, _, x1, _ = g.bounds_of(digits)
    width = 0.287
    gap = width - cross_size - (x1 - x0)
    left = -width / 2.0
    centre_y = -0.224
    data.append(g.cross(left + cross_size / 2.0, centre_y, cross_size, 0.0115))
    data += g.place(digits, left + cross_size + gap + (x1 - x0) / 2.0, centre_y)
    band = g.band(marks, 36, 50, clearance=0.0145)
    return Face('RPM', 'Engine speed face: 0 to 50 hundred rpm, red from 3600 rpm, needle stops at 55.', 566,
                (566.929, 566.929), face_props(-120, 4.8, '0', '55'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data), Layer(ENGINE_RED, band)]])


def depth_angle(d):
    return -120 + 12 * d if d <= 10 else (min(d, 110) - 10) * 120.0 / 90.0


def depth(plain):
    values = list(range(0, 11)) + list(range(20, 101, 10))
    marks = scale_marks(values, depth_angle, lambda d: 'major' if d in (0, 5, 10, 50, 100) else 'minor')
    numerals = [('0', -119.5, 0.691), ('5', -60.6, 0.697), ('10', 0.5, 0.686),
                ('50', 52.2, 0.655), ('100', 123.1, 0.623)]
    band = g.band(marks, 0, 3)
    return Face('Depth', 'Depth face: 0 to 10 on the left half, 10 to 100 on the right, red below 3.', 566,
                (566.929, 566.929), face_props(0, 1, '0', '110'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data_contours(plain, marks, numerals)),
                  Layer(RED, band)]])


def rudder(plain):
    def kind(v):
        return 'long' if v == 0 else 'major' if v % 10 == 0 else 'minor'
    marks = scale_marks(range(-40, 41, 5), lambda v: 180 - 3 * v, kind)
    numerals = [('10', 150.4, 0.671), ('20', 119.2, 0.652), ('30', 90.2, 0.661),
                ('10', 210.7, 0.678), ('20', 240.8, 0.651), ('30', 269.8, 0.665)]
    port = g.band(marks, -40, 0)
    starboard = g.band(marks, 0, 40)
    return Face('Rudder', 'Rudder face: 0 at the bottom, 40 degrees each side, port red and starboard green.', 258,
                (257.95, 257.96), face_props(180, -3, '-41', '41'),
                [[Layer('face.colourBackground', [g.disc()]), Layer(RED, port), Layer(GREEN, starboard),
                  Layer('face.colourData', data_contours(plain, marks, numerals),
                        hints=('nonIntersecting', 'nonOverlapping'), odd_even=True)]])


def prop(plain):
    def kind(v):
        return 'long' if v in (0, 90) else 'major' if v % 15 == 0 else 'minor'
    marks = scale_marks(range(-30, 91, 5), lambda v: 2 * v, kind)
    numerals = [('30', -60.3, 0.687), ('0', 0, 0.669), ('30', 60, 0.681), ('60', 119.5, 0.677), ('90', 180, 0.670)]
    return Face('Prop', 'Propeller face: -30 to 90 with 0 at the top, needle stops at -35 and 95.', 258,
                (257.96, 257.96), face_props(0, 2, '-35', '95'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data_contours(plain, marks, numerals))]])


# ---------------------------------------------------------------------------------------------
# Ten-degree ring faces

def ring_marks():
    def kind(a):
        return 'long' if a % 90 == 0 else 'major' if a % 30 == 0 else 'minor'
    return [(a, a, kind(a)) for a in range(0, 360, 10)]


def wind_hull():
    return g.hull(bow=0.718, length=1.436, beam=0.5125, transom=0.169, bulge=0.005, band=0.0164)


def wind_angle(name, what, port, starboard, starboard_hints=ALL_HINTS):
    marks = ring_marks()
    data = [g.mark(a, k) for _, a, k in marks] + wind_hull()
    return Face(name, what + ' face: the boat from above, red port and green starboard bands.', 258,
                (257.96, 257.96), face_props(0, 1, 'NaN', 'NaN'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data),
                  Layer(RED, g.band(marks, port[0], port[1])),
                  Layer(GREEN, g.band(marks, starboard[0], starboard[1]), hints=starboard_hints)]])


TWD_FIGURES = [('N', 359.9, 0.626), ('030', 29.2, 0.676), ('060', 59.8, 0.664), ('E', 90.3, 0.646),
               ('120', 121.0, 0.665), ('150', 149.5, 0.674), ('S', 180.2, 0.627), ('210', 209.5, 0.668),
               ('240', 238.5, 0.654), ('W', 269.7, 0.622), ('300', 300.3, 0.662), ('330', 331.3, 0.673)]


def figure(bold, text):
    if text.isdigit():
        return g.text_outline(bold, text, FIGURE_DIGIT_HEIGHT, pitch=FIGURE_PITCH)
    return g.text_outline(bold, text, FIGURE_LETTER_HEIGHT)


def wind_direction(bold):
    data = [g.mark(a, k) for _, a, k in ring_marks()]
    for text, angle, radius in TWD_FIGURES:
        x, y = g.polar(angle, radius)
        data += g.place(figure(bold, text), x, y)
    return Face('TWD', 'True wind direction face: a fixed rose with upright bearings.', 258, (257.95, 257.96),
                face_props(0, 1, 'NaN', 'NaN'),
                [[Layer('face.colourBackground', [g.disc()]), Layer('face.colourData', data, odd_even=True)]])


def compass(bold):
    data = [g.mark(a, k) for _, a, k in ring_marks()]
    for text, angle, _ in TWD_FIGURES:
        # Written upright above the centre, then turned with the card to its bearing.
        centre = (0.662 + 0.736) / 2.0 if text.isdigit() else (0.571 + 0.682) / 2.0
        data += g.turn(g.place(figure(bold, text), 0.0, -centre), round(angle / 30.0) * 30.0)
    return Face('Compass', 'Compass card: north at the top, bearings written along the circle; the cell turns it.',
                258, (257.95, 257.96), face_props(0, 1, 'NaN', 'NaN'),
                [[Layer('face.colourBackground', [g.disc()]),
                  Layer('face.colourData', data, hints=('quadratic', 'nonOverlapping'))]])


def clock():
    data = [g.mark(a, 'long' if a % 90 == 0 else 'major') for a in range(0, 360, 30)]
    return Face('Clock', 'Plain face with twelve marks, for channels no other face shows.', 258, (257.95, 257.96),
                face_props(0, 1, 'NaN', 'NaN'),
                [[Layer('face.colourBackground', [g.disc()]),
                  Layer('face.colourData', data, hints=('nonIntersecting', 'nonOverlapping'))]])


# ---------------------------------------------------------------------------------------------
# Overlays

def design_point(face, x, y):
    w, h = face.design
    return (w / 2.0 + x * w / 2.0, h / 2.0 + y * h / 2.0)


def pointer():
    needle = g.polygon([(-0.0177, -0.044), (-0.0062, -0.886), (0.0062, -0.886), (0.0177, -0.044)])
    hub = g.ellipse(-0.0037, -0.0037, 0.132, 0.132)
    outer = g.ellipse(-0.003, -0.004, 0.133, 0.132)
    inner = g.ellipse(-0.0035, -0.0035, 0.0945, 0.0945)
    # Gradient lines in design units, as the shading is drawn on the board.
    outer_gradient = ((120.33, 260.01 - 146.02), (137.48, 260.01 - 117.91),
                      [(0, '#ff212122'), (0.39, '#ff494649'), (0.82, '#ff2c2829')])
    inner_gradient = ((129.15, 260.01 - 143.74), (128.84, 260.01 - 120.35),
                      [(0, '#ff434644'), (0.81, '#ff1d1c1d')])
    return Face('Pointer', 'The needle: tapered from the hub to just inside the marks, dark hub over its foot.',
                258, (257.95, 257.96), [('color', 'pointerColour', '"white"')],
                [[Layer('face.pointerColour', [needle])],
                 Group('The hub, drawn once and turned with the needle: its shading is dear to draw each frame.',
                       [[Layer('"#ff000000"', [hub])],
                        [Layer('"#ff212122"', [outer], gradient=outer_gradient),
                         Layer('"#ff434644"', [inner], gradient=inner_gradient)]])], cached=False)


def vessel():
    hull = g.hull(bow=0.526, length=1.052, beam=0.381, transom=0.169 * 0.381 / 0.5125, bulge=0.0037, band=0.012)
    lubber = g.polygon([(-0.03325, -0.974), (0.03325, -0.974), (0.0, -0.876)])
    return Face('Vessel', 'The boat over the compass card, with the lubber mark at the top; it never turns.',
                257, (257.0, 257.0), [('color', 'pointerColour', '"white"')],
                [[Layer('face.pointerColour', hull, hints=('quadratic', 'nonOverlapping')),
                  Layer('face.pointerColour', [lubber])]])


# ---------------------------------------------------------------------------------------------
# Output

def number(v):
    text = '%.3f' % v
    text = text.rstrip('0').rstrip('.')
    return '0' if text in ('-0', '') else text


def svg(face, contours, origin):
    def point(p):
        x, y = design_point(face, *p)
        return number(x - origin[0]) + ' ' + number(y - origin[1])
    parts = []
    for c in contours:
        parts.append('M' + point(c.start))
        for s in c.segments:
            parts.append(('L' + point(s[1])) if s[0] == 'L' else ('Q' + point(s[1]) + ' ' + point(s[2])))
        parts.append('Z')
    return ''.join(parts)


def frame(face, layers):
    """The design-unit rectangle a shape needs: its outlines' bounds with a unit to spare, so a
    small part (the needle) repaints only its own surroundings when it turns."""
    w, h = face.design
    x0, y0, x1, y1 = g.bounds_of([c for layer in layers for c in layer.contours])
    (x0, y0), (x1, y1) = design_point(face, x0, y0), design_point(face, x1, y1)
    x0, y0 = max(0.0, math.floor(x0) - 1), max(0.0, math.floor(y0) - 1)
    x1, y1 = min(w, math.ceil(x1) + 1), min(h, math.ceil(y1) + 1)
    return x0, y0, x1 - x0, y1 - y0


def checked(layer, face_name):
    contours = layer.contours
    if 'nonOverlapping' in layer.hints:
        contours = g.resolve_triangle_overlaps(contours)
    if 'nonIntersecting' in layer.hints:
        crossing = g.crossing_lines(contours)
        if crossing:
            raise ValueError('%s: a layer declared non-intersecting has crossing outlines' % face_name)
    return contours


def shape_qml(face, layers, origin, indent):
    """One Shape of the given layers, placed in the item it lies in, whose top-left corner is at
    origin in design units."""
    w, h = face.design
    x, y, sw, sh = frame(face, layers)
    pad = ' ' * indent
    out = ['', pad + 'DialShape {']
    if x - origin[0] or y - origin[1]:
        out += [pad + '    x: %s * face.width / %s' % (number(x - origin[0]), number(w)),
                pad + '    y: %s * face.height / %s' % (number(y - origin[1]), number(h))]
    out += [pad + '    width: %s' % number(sw), pad + '    height: %s' % number(sh),
            pad + '    transform: Scale { xScale: face.width / %s; yScale: face.height / %s }' % (number(w), number(h))]
    for layer in layers:
        out += ['', pad + '    DialPath {', pad + '        fillColor: %s' % layer.fill]
        if layer.odd_even:
            out.append(pad + '        fillRule: ShapePath.OddEvenFill')
        for hint in ALL_HINTS:
            if hint not in layer.hints:
                out.append(pad + '        %s: false' % hint)
        if layer.gradient:
            (x1, y1), (x2, y2), stops = layer.gradient
            out += [pad + '        fillGradient: LinearGradient {',
                    pad + '            x1: %s; y1: %s; x2: %s; y2: %s' % (number(x1 - x), number(y1 - y), number(x2 - x), number(y2 - y))]
            for pos, colour in stops:
                out.append(pad + '            GradientStop { position: %s; color: "%s" }' % (number(pos), colour))
            out.append(pad + '        }')
        out.append(pad + '        svg: "%s"' % svg(face, layer.contours, (x, y)))
        out.append(pad + '    }')
    out.append(pad + '}')
    return out


def qml(face):
    w, h = face.design
    out = ['// Generated by tools/dials/make_dials.py from the dial face contract: change the generator, not this file.',
           'import QtQuick', 'import QtQuick.Shapes', '', '// ' + face.comment, 'Item {', '    id: face', '']
    for t, n, v in face.props:
        out.append('    property %s %s: %s' % (t, n, v))
    out += ['', '    implicitWidth: %d' % face.implicit, '    implicitHeight: %d' % face.implicit]
    if face.cached:
        out += ['    // Drawn once into a texture, so nothing turning above or with it redraws the artwork.',
                '    layer.enabled: true', '    layer.smooth: true', '    layer.samples: 4']
    else:
        out += ['    // Redrawn as it turns, which costs the software renderer least; through a multisampled',
                '    // texture where the renderer would otherwise leave hard edges (without the curve renderer).',
                '    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software && Shape.CurveRenderer === undefined',
                '    layer.smooth: true', '    layer.samples: 4']
    for part in face.shapes:
        if isinstance(part, Group):
            shapes = [[Layer(l.fill, checked(l, face.name), l.hints, l.odd_even, l.gradient) for l in shape] for shape in part.shapes]
            x, y, gw, gh = frame(face, [l for shape in shapes for l in shape])
            out += ['', '    // ' + part.comment, '    Item {',
                    '        x: %s * face.width / %s' % (number(x), number(w)),
                    '        y: %s * face.height / %s' % (number(y), number(h)),
                    '        width: %s * face.width / %s' % (number(gw), number(w)),
                    '        height: %s * face.height / %s' % (number(gh), number(h)),
                    '        layer.enabled: true', '        layer.smooth: true', '        layer.samples: 4']
            for shape in shapes:
                out += shape_qml(face, shape, (x, y), 8)
            out.append('    }')
        else:
            out += shape_qml(face, [Layer(l.fill, checked(l, face.name), l.hints, l.odd_even, l.gradient) for l in part],
                             (0, 0), 4)
    out.append('}')
    return '\n'.join(out) + '\n'


def faces():
    plain = g.GlyphSource(os.path.join(FONT_DIR, PLAIN_FONT))
    bold = g.GlyphSource(os.path.join(FONT_DIR, BOLD_FONT))
    return [
        wind_speed(plain, 'AWS', 'Apparent wind speed'),
        wind_speed(plain, 'TWS', 'True wind speed'),
        boat_speed(plain),
        engine(plain),
        depth(plain),
        rudder(plain),
        prop(plain),
        wind_angle('AWA', 'Apparent wind angle', (310, 340), (20, 50)),
        wind_angle('TWA', 'True wind angle', (240, 300), (60, 120), starboard_hints=('nonIntersecting', 'nonOverlapping')),
        wind_direction(bold),
        compass(bold),
        clock(),
        pointer(),
        vessel(),
    ]


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(prog='make_dials.py', description='Writes the dial face documents of qml/.')
    parser.add_argument('out_dir', nargs='?', default=os.path.join(here, '..', '..', 'qml'), metavar='OUTPUT-FOLDER',
                        help="where the faces go (default: the repository's qml/)")
    out_dir = parser.parse_args(argv[1:]).out_dir
    if not os.path.isdir(out_dir):
        parser.error('%s is not a folder' % out_dir)
    for face in faces():
        # Only a changed face is written: a rewritten file, even the same, makes the next build
        # redo the QML module and re-link the display.
        path = os.path.join(out_dir, face.name + '.qml')
        text = qml(face)
        try:
            with open(path, encoding='utf-8', newline='') as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        try:
            with open(path, 'w', encoding='utf-8', newline='\n') as f:
                f.write(text)
        except OSError as e:
            print('make_dials.py: cannot write %s (%s)' % (path, e.strerror), file=sys.stderr)
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
