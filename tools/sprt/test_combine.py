"""Unit tests of the SPRT over several runs: the runner's own figures, game pairing, damaged files.

Run with: python3 -m unittest discover -s tools/sprt
"""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import combine  # noqa: E402


def game(round_number, white, black, result, opening="#1 of openings.epd"):
    return (f'[Event "A vs B"]\n[Round "{round_number}"]\n[White "{white}"]\n[Black "{black}"]\n'
            f'[Result "{result}"]\n[Opening "{opening}"]\n\n1. e4 e5 {result}\n\n')


class Llr(unittest.TestCase):
    def test_equals_the_match_runner_on_recorded_runs(self):
        # (pentanomial counts, elo0, elo1, the LLR the match runner printed for them)
        cases = [
            ([1, 24, 48, 20, 3], 0, 5, -0.06318821377307982),
            ([6, 39, 66, 35, 10], 0, 5, 0.05726730790778751),
            ([14, 65, 87, 36, 7], 0, 10, -3.062402515881087),
            ([0, 0, 0, 3, 2], -5, 5, 0.14398345741783122),
            ([2, 0, 0, 0, 0], 0, 10, -0.058481231181699775),
            ([0, 0, 0, 0, 0], 0, 10, 0.0),
        ]
        for counts, e0, e1, expected in cases:
            with self.subTest(counts=counts):
                self.assertAlmostEqual(combine.sprt_llr(counts, e0, e1), expected, places=9)

    def test_colour_reversal_mirrors_the_hypotheses(self):
        counts = [9, 35, 61, 31, 7]
        self.assertAlmostEqual(combine.sprt_llr(counts, 0, 10), combine.sprt_llr(counts[::-1], 0, -10), places=9)


class Pairing(unittest.TestCase):
    PGN = (game(1, "A", "B", "1-0") + game(2, "B", "A", "1/2-1/2")           # A: 1.5
           + game(3, "A", "B", "0-1", "#2") + game(4, "B", "A", "1-0", "#2")  # A: 0
           + game(5, "A", "B", "1-0", "#3")                                  # its pair unplayed
           + game(7, "A", "B", "1-0", "#4") + game(8, "B", "A", "*", "#4"))  # unfinished

    def test_pairs_games_of_one_opening_from_the_engines_side(self):
        pairs, singles = combine.pair_scores(combine.read_games(self.PGN, "t.pgn"), "A", "t.pgn")
        self.assertEqual(sorted(pairs), [(0.0, 0.0), (1.0, 0.5)])
        self.assertEqual(singles, 2)
        self.assertEqual(combine.pentanomial(pairs), [1, 0, 0, 1, 0])
        # The other side of the same games.
        pairs_b, _ = combine.pair_scores(combine.read_games(self.PGN, "t.pgn"), "B", "t.pgn")
        self.assertEqual(combine.pentanomial(pairs_b), [0, 1, 0, 0, 1])

    def test_games_without_moves_still_start_their_own_game(self):
        text = "".join(game(r, "A", "B", "1-0").replace("\n1. e4 e5 1-0\n", "") for r in (1, 2))
        self.assertEqual(len(combine.read_games(text, "t.pgn")), 2)

    def test_runs_add_up_and_damaged_files_get_a_message(self):
        with tempfile.TemporaryDirectory() as d:
            files = {"a.pgn": self.PGN, "b.pgn": self.PGN,
                     "no-result.pgn": game(1, "A", "B", "1-0").replace('[Result "1-0"]\n', ""),
                     "bad-result.pgn": game(1, "A", "B", "2-0"),
                     "other.pgn": game(1, "C", "B", "1-0")}
            for name, text in files.items():
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(combine.main(["--engine", "A", os.path.join(d, "a.pgn"), os.path.join(d, "b.pgn")]), 0)
            self.assertIn("8 games, W 2 D 2 L 4, in 4 complete pairs (4 unpaired games left out)", out.getvalue())
            self.assertIn("pentanomial [2, 0, 0, 2, 0]", out.getvalue())
            # Earlier runs given as counts add to the pairs read from files.
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(combine.main(["--engine", "A", "--pairs", "1,0,0,0,3", "--pairs", "0,2,0,0,0",
                                               os.path.join(d, "a.pgn")]), 0)
            self.assertIn("in 2 complete pairs (2 unpaired games left out), and 6 pairs given as counts, "
                          "pentanomial [2, 2, 0, 1, 3]", out.getvalue())
            for bad in (["--pairs", "1,2,3"], ["--pairs", "1,2,3,4,x"], ["--pairs", "1,2,-3,4,5"], []):
                with self.subTest(args=bad), contextlib.redirect_stderr(io.StringIO()), \
                        self.assertRaises(SystemExit):
                    combine.main(["--engine", "A"] + bad)
            for name, message in [("no-result.pgn", "line 1 has no Result tag"),
                                  ("bad-result.pgn", "has the result '2-0'"),
                                  ("other.pgn", "'A' does not play the game at line 1"),
                                  ("missing.pgn", "No such file")]:
                err = io.StringIO()
                with self.subTest(file=name), contextlib.redirect_stderr(err):
                    self.assertEqual(combine.main(["--engine", "A", os.path.join(d, name)]), 1)
                    self.assertIn(message, err.getvalue())


if __name__ == "__main__":
    unittest.main()
