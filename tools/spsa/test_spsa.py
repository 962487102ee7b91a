"""Unit tests of the SPSA tuner's pure parts and of a resumed run against stub programs.

Run with: python3 -m unittest discover -s tools/spsa
"""

import json
import os
import stat
import sys
import tempfile
import textwrap
import unittest
from xml.dom import minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import spsa  # noqa: E402

PARAMS = """\
# comment line
FutilityMarginPerDepth 234 120 400 14 0.02   # trailing comment
NullMarginBase, 168, 80, 300, 12, 0.002
"""


class ParseParams(unittest.TestCase):
    def test_reads_spaces_commas_and_comments(self):
        p = spsa.parse_params(PARAMS)
        self.assertEqual([x.as_list() for x in p],
                         [["FutilityMarginPerDepth", 234, 120, 400, 14, 0.02],
                          ["NullMarginBase", 168, 80, 300, 12, 0.002]])

    def test_damaged_lines_name_their_line(self):
        cases = [
            ("A 1 0 2 1", "expected 6 fields"),
            ("A 1 0 2 1 0.1 7", "expected 6 fields"),
            ("9A 1 0 2 1 0.1", "not a parameter name"),
            ("A x 0 2 1 0.1", "must be numbers"),
            ("A nan 0 2 1 0.1", "finite"),
            ("A 3 0 2 1 0.1", "min <= start <= max"),
            ("A 1 1 1 1 0.1", "min < max"),
            ("A 1 0 2 0 0.1", "positive"),
            ("A 1 0 2 1 -0.1", "positive"),
            ("A 1 0 2 1 0.1\nA 1 0 2 1 0.1", "listed twice"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(spsa.ParamError) as cm:
                    spsa.parse_params("# header\n" + text, "p.txt")
                self.assertIn(message, str(cm.exception))
                self.assertIn("p.txt, line", str(cm.exception))

    def test_empty_file_is_refused(self):
        with self.assertRaises(spsa.ParamError):
            spsa.parse_params("# nothing\n\n")


class UpdateRule(unittest.TestCase):
    def setUp(self):
        self.params = spsa.parse_params(PARAMS)
        self.theta = [p.start for p in self.params]

    def test_gains_reach_c_and_r_at_the_last_iteration(self):
        for p in self.params:
            c_k, r_k = spsa.gains(p, 99, 100)
            self.assertAlmostEqual(c_k, p.c)
            self.assertAlmostEqual(r_k, p.r)
            c0, r0 = spsa.gains(p, 0, 100)
            self.assertGreater(c0, c_k)  # both shrink over the run
            self.assertGreater(r0, r_k)

    def test_step_follows_result_and_sign(self):
        k, n = 10, 100
        for result in (-2, -1, 0, 1, 2):
            for flips in ([1, -1], [-1, 1]):
                with self.subTest(result=result, flips=flips):
                    out = spsa.update(self.params, self.theta, k, n, flips, result)
                    for p, t, o, f in zip(self.params, self.theta, out, flips):
                        c_k, r_k = spsa.gains(p, k, n)
                        self.assertAlmostEqual(o - t, r_k * c_k * result * f)

    def test_values_stay_within_bounds(self):
        theta = [p.hi - 0.1 for p in self.params]
        out = spsa.update(self.params, theta, 0, 2, [1, 1], 100)
        self.assertEqual(out, [p.hi for p in self.params])
        plus, minus = spsa.perturbed(self.params, [p.lo for p in self.params], 0, 100, [1, -1])
        self.assertEqual(minus[0], self.params[0].lo)
        self.assertEqual(plus[1], self.params[1].lo)

    def test_perturbation_is_symmetric_and_integral(self):
        plus, minus = spsa.perturbed(self.params, self.theta, 5, 100, [1, -1])
        for p, t, a, b, f in zip(self.params, self.theta, plus, minus, [1, -1]):
            c_k, _ = spsa.gains(p, 5, 100)
            self.assertIsInstance(a, int)
            self.assertEqual(a, round(t + f * c_k))
            self.assertEqual(b, round(t - f * c_k))

    def test_signs_are_fixed_by_seed_and_iteration(self):
        self.assertEqual(spsa.flips_for("s", 3, 40), spsa.flips_for("s", 3, 40))
        self.assertNotEqual(spsa.flips_for("s", 3, 40), spsa.flips_for("s", 4, 40))
        self.assertTrue(set(spsa.flips_for("s", 3, 40)) <= {-1, 1})


class StateFile(unittest.TestCase):
    def test_round_trip(self):
        params = spsa.parse_params(PARAMS)
        state = spsa.new_state(params, 50, "7")
        state["theta"] = [230.25, 170.5]
        state["done"] = 1
        state["history"].append([0, 1, 0, 1, [230.25, 170.5]])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "state.json")
            spsa.save_state(path, state)
            loaded = spsa.load_state(path)
            self.assertEqual(loaded, state)
            self.assertEqual(spsa.state_params(loaded), params)
            self.assertEqual(os.listdir(d), ["state.json"])  # no temporary file left

    def test_damaged_state_is_refused(self):
        good = spsa.new_state(spsa.parse_params(PARAMS), 5, "1")
        bad_texts = ["", "{", "[]", json.dumps({"version": 1}),
                     json.dumps(dict(good, version=99)),
                     json.dumps(dict(good, theta=[1.0])),
                     json.dumps(dict(good, params=[["A", 1]])),
                     json.dumps(dict(good, history=[[0, 1]]))]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "state.json")
            for text in bad_texts:
                with self.subTest(text=text[:40]):
                    with open(path, "w") as f:
                        f.write(text)
                    with self.assertRaises(spsa.ParamError):
                        spsa.load_state(path)


class FastchessOutput(unittest.TestCase):
    def test_reads_the_last_score_and_faults(self):
        out = textwrap.dedent("""\
            Started game 1 of 2 (plus vs minus)
            Finished game 1 (plus vs minus): 1-0 {White mates}
            Score of plus vs minus: 1 - 0 - 0  [1.000] 1
            Finished game 2 (minus vs plus): 1-0 {Black loses on time}
            Score of plus vs minus: 1 - 0 - 1  [0.750] 2
            """)
        self.assertEqual(spsa.parse_fastchess(out), (1, 0, 1, 1))
        self.assertIsNone(spsa.parse_fastchess("Finished match\n"))


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!%s\n%s" % (sys.executable, textwrap.dedent(body)))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class ResumedRun(unittest.TestCase):
    """A run stopped part way and resumed ends where an uninterrupted one does."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        self.engine = os.path.join(d, "engine")
        write_script(self.engine, """\
            import sys
            for line in sys.stdin:
                if line.strip() == "uci":
                    print("option name FutilityMarginPerDepth type spin default 234 min 58 max 936")
                    print("option name NullMarginBase type spin default 168 min 42 max 672")
                    print("uciok")
                if line.strip() == "quit":
                    break
            """)
        # Plus wins a pair when its first value is the higher, else loses; it
        # fails (no score) once a "fail after" count of calls is reached.
        self.fastchess = os.path.join(d, "fastchess")
        write_script(self.fastchess, """\
            import os, sys
            counter = os.path.join(os.path.dirname(sys.argv[0]), "calls")
            calls = int(open(counter).read()) if os.path.exists(counter) else 0
            open(counter, "w").write(str(calls + 1))
            limit = os.environ.get("STUB_FAIL_AFTER")
            if limit and calls >= int(limit):
                print("Finished match")
                sys.exit(1)
            values = [a.split("=")[1] for a in sys.argv if a.startswith("option.FutilityMarginPerDepth=")]
            plus, minus = int(values[0]), int(values[1])
            print("Score of plus vs minus: %s" % ("2 - 0 - 0" if plus > minus else "0 - 1 - 1"))
            """)
        self.openings = os.path.join(d, "openings.epd")
        with open(self.openings, "w") as f:
            f.write("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n" * 3)
        self.params = os.path.join(d, "params.txt")
        with open(self.params, "w") as f:
            f.write(PARAMS)

    def tearDown(self):
        self.tmp.cleanup()

    def run_tuner(self, run_dir, fail_after=None):
        if fail_after is None:
            os.environ.pop("STUB_FAIL_AFTER", None)
        else:
            os.environ["STUB_FAIL_AFTER"] = str(fail_after)
        counter = os.path.join(self.tmp.name, "calls")
        if os.path.exists(counter):
            os.remove(counter)
        import contextlib
        import io
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            return spsa.main(["run", "--dir", run_dir, "--params", self.params, "--engine", self.engine,
                              "--iterations", "6", "--concurrency", "2", "--openings", self.openings,
                              "--fastchess", self.fastchess, "--report-every", "1"])

    def test_resume_matches_an_uninterrupted_run(self):
        whole = os.path.join(self.tmp.name, "whole")
        self.assertEqual(self.run_tuner(whole), 0)
        parts = os.path.join(self.tmp.name, "parts")
        self.assertEqual(self.run_tuner(parts, fail_after=3), 1)  # gives up on the 4th pair
        self.assertEqual(spsa.load_state(os.path.join(parts, "state.json"))["done"], 3)
        self.assertEqual(self.run_tuner(parts), 0)
        a = spsa.load_state(os.path.join(whole, "state.json"))
        b = spsa.load_state(os.path.join(parts, "state.json"))
        self.assertEqual(b["done"], 6)
        self.assertEqual(a["history"], b["history"])
        self.assertEqual(a["theta"], b["theta"])
        self.assertNotEqual(a["theta"][0], 234)  # the stub's games did move it
        with open(os.path.join(parts, "paths.csv")) as f:
            self.assertEqual(len(f.read().splitlines()), 1 + 1 + 6)  # header, start, 6 iterations
        with open(os.path.join(parts, "values.txt")) as f:
            self.assertEqual(f.read().split()[0], "FutilityMarginPerDepth")
        svg = minidom.parse(os.path.join(parts, "paths.svg"))  # well-formed XML
        self.assertEqual(len(svg.getElementsByTagName("polyline")), 2)  # a path per value

    def test_engine_without_the_options_is_refused(self):
        write_script(self.engine, "print('uciok')\n")
        self.assertEqual(self.run_tuner(os.path.join(self.tmp.name, "r")), 1)


if __name__ == "__main__":
    unittest.main()
