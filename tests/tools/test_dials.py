"""The dial face generator: band ends, mark and figure geometry, the hint checks, and that the
face documents in qml/ are what the generator writes."""

import filecmp
import math
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get('VYR_TEST_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.join(SOURCE, 'tools', 'dials'))
import dialgeom as g  # noqa: E402
import make_dials  # noqa: E402


def angle_of(point):
    return math.degrees(math.atan2(point[0], -point[1])) % 360


def outer_span(piece):
    """Angles at which a band piece starts and ends on the outer radius."""
    points = [piece.start] + [s[-1] for s in piece.segments]
    outer = [angle_of(p) for p in points if abs(math.hypot(*p) - g.BAND_OUTER) < 1e-9]
    return min(outer), max(outer)


class BandTest(unittest.TestCase):
    def test_piece_ends_at_the_outer_radius(self):
        cases = [
            ('engine band, first piece', (52.8, 'minor', 62.4, 'minor', 0.0145), (54.6, 60.6)),
            ('engine band, last piece', (110.4, 'minor', 120.0, 'major', 0.0145), (112.2, 118.1)),
            ('rudder, beside the long mark', (180.0, 'long', 195.0, 'minor', 0.011), (182.1, 193.4)),
            ('depth, beside the zero mark', (-120.0, 'major', -108.0, 'minor', 0.011), (241.7, 250.4)),
        ]
        for name, args, span in cases:
            with self.subTest(name):
                start, end = outer_span(g.band_piece(*args))
                self.assertAlmostEqual(start, span[0], delta=0.1)
                self.assertAlmostEqual(end, span[1], delta=0.1)

    def test_piece_clearance_seen_from_the_ring_middle(self):
        # A minor and a major mark: 1.6 and 1.8 degrees at 0.874 R.
        self.assertAlmostEqual(g.edge_angle(20, 0.0275 / 2 + 0.011, 0.874, +1), 21.6, delta=0.05)
        self.assertAlmostEqual(g.edge_angle(30, 0.033 / 2 + 0.011, 0.874, -1), 28.2, delta=0.05)

    def test_band_cut_at_every_mark(self):
        marks = make_dials.ring_marks()
        self.assertEqual(len(g.band(marks, 60, 120)), 6)
        self.assertEqual(len(g.band(marks, 310, 340)), 3)


class ShapeTest(unittest.TestCase):
    def test_mark_kinds(self):
        for kind, (inner, width) in g.MARKS.items():
            with self.subTest(kind):
                x0, y0, x1, y1 = g.mark(0, kind).bounds()
                self.assertAlmostEqual(-y1, inner)
                self.assertAlmostEqual(-y0, g.MARK_OUTER)
                self.assertAlmostEqual(x1 - x0, width)

    def test_disc_stays_within_the_face(self):
        disc = g.disc()
        prev = disc.start
        for _, control, end in disc.segments:
            mid = ((prev[0] + 2 * control[0] + end[0]) / 4, (prev[1] + 2 * control[1] + end[1]) / 4)
            self.assertAlmostEqual(math.hypot(*end), 1.0, places=12)
            self.assertLess(math.hypot(*mid), 1.00004)
            prev = end
        self.assertAlmostEqual(disc.area(), math.pi, delta=2e-4)

    def test_cross_fills_its_square(self):
        x0, y0, x1, y1 = g.cross(0, 0, 0.073, 0.0115).bounds()
        self.assertAlmostEqual(x1 - x0, 0.073)
        self.assertAlmostEqual(y1 - y0, 0.073)
        self.assertEqual(g.crossing_lines([g.cross(0, 0, 0.073, 0.0115)]), [])

    def test_hull_band(self):
        outer, inner = g.hull(bow=0.718, length=1.436, beam=0.5125, transom=0.169, bulge=0.005, band=0.0164)
        self.assertGreater(outer.area(), 0)
        self.assertLess(inner.area(), 0, 'the inner contour runs the other way')
        x0, y0, x1, y1 = outer.bounds()
        self.assertAlmostEqual(y0, -0.718, delta=1e-9)
        self.assertAlmostEqual(y1, 0.718, delta=1e-9)
        self.assertAlmostEqual(x1 - x0, 0.5125, delta=0.02)

    def test_figures_at_their_height(self):
        plain = g.GlyphSource(os.path.join(make_dials.FONT_DIR, make_dials.PLAIN_FONT))
        x0, y0, x1, y1 = g.bounds_of(g.text_outline(plain, '00', 0.116, pitch=0.081))
        self.assertAlmostEqual(x1 - x0, 0.16, delta=0.005)
        self.assertAlmostEqual(y1 - y0, 0.116 * 1549 / 1493, delta=0.002, msg='0 overshoots the cap line')
        self.assertAlmostEqual((x0 + x1) / 2, 0)


class HintTest(unittest.TestCase):
    def test_overlapping_curve_triangles_are_split(self):
        # Two curves bulging into each other's control triangle.
        a = g.Contour((0, 0)).quad((0.5, 0.4), (1, 0)).line((1, -0.1)).line((0, -0.1))
        b = g.Contour((0, 0.3)).quad((0.5, -0.02), (1, 0.3)).line((1, 0.4)).line((0, 0.4))
        contours = [a, b]
        self.assertTrue(g.overlapping_triangles(contours))
        g.resolve_triangle_overlaps(contours)
        self.assertEqual(g.overlapping_triangles(contours), [])

    def test_crossing_outlines_are_refused(self):
        a = g.polygon([(0, 0), (1, 0), (1, 1), (0, 1)])
        b = g.polygon([(0.5, 0.5), (1.5, 0.5), (1.5, 1.5), (0.5, 1.5)])
        self.assertTrue(g.crossing_lines([a, b]))
        self.assertEqual(g.crossing_lines([a]), [])


class OutputTest(unittest.TestCase):
    def test_committed_documents_are_the_generated_ones(self):
        with tempfile.TemporaryDirectory() as out:
            make_dials.main(['make_dials.py', out])
            names = sorted(os.listdir(out))
            self.assertEqual(len(names), 14)
            for name in names:
                with self.subTest(name):
                    self.assertTrue(filecmp.cmp(os.path.join(out, name), os.path.join(SOURCE, 'qml', name), shallow=False),
                                    name + ' differs from the generator: run tools/dials/make_dials.py')

    def test_unchanged_faces_are_not_written_again(self):
        with tempfile.TemporaryDirectory() as out:
            make_dials.main(['make_dials.py', out])
            for name in os.listdir(out):
                os.utime(os.path.join(out, name), ns=(1, 1))
            changed = os.path.join(out, 'AWS.qml')
            with open(changed, 'a', encoding='utf-8') as f:
                f.write('// edited by hand\n')
            os.utime(changed, ns=(1, 1))
            make_dials.main(['make_dials.py', out])
            rewritten = sorted(n for n in os.listdir(out) if os.stat(os.path.join(out, n)).st_mtime_ns != 1)
            self.assertEqual(rewritten, ['AWS.qml'])

    def test_runs_under_another_python_first_on_path(self):
        # A venv's python3 has no fontTools, as a python3 of one's own first on PATH has not.
        with tempfile.TemporaryDirectory() as work:
            venv = os.path.join(work, 'venv')
            subprocess.run([sys.executable, '-m', 'venv', '--without-pip', venv], check=True)
            out = os.path.join(work, 'out')
            os.mkdir(out)
            env = dict(os.environ, PATH=os.path.join(venv, 'bin') + os.pathsep + os.environ.get('PATH', ''))
            run = subprocess.run(['python3', os.path.join(SOURCE, 'tools', 'dials', 'make_dials.py'), out],
                                 env=env, capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(len(os.listdir(out)), 14)


if __name__ == '__main__':
    unittest.main(verbosity=2)
