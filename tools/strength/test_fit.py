"""Unit tests of the strength fit: PGN reading, game pairs, the rating fit."""
import math
import os
import tempfile
import unittest

import fit


def pgn(games):
    """PGN text of (round, white, black, result, termination) games."""
    out = []
    for rnd, white, black, result, term in games:
        out.append(f'[Event "t"]\n[Round "{rnd}"]\n[White "{white}"]\n[Black "{black}"]\n'
                   f'[Result "{result}"]\n[Termination "{term}"]\n\n1. e4 e5 {result}\n')
    return "\n".join(out)


class ReadGames(unittest.TestCase):
    def test_pairs_and_crashes(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "A-B.1.pgn"), "w") as f:
                f.write(pgn([(1, "A", "B", "1-0", "normal"), (2, "B", "A", "1/2-1/2", "normal"),
                             (3, "A", "B", "0-1", "abandoned"), (4, "B", "A", "0-1", "normal"),
                             (5, "A", "B", "1-0", "normal")]))
            games, abandoned = fit.read_games([d])
        self.assertEqual(len(games), 4)
        self.assertEqual(len(abandoned), 1)
        pairs = fit.pairs_by_pairing(games)
        # opening 1 complete (1.5 for A), opening 2 one game left (A won as black), opening 3 half
        self.assertEqual(sorted(pairs[("A", "B")]), [(1.0, 1), (1.0, 1), (1.5, 2)])


class Fit(unittest.TestCase):
    def test_recovers_known_differences(self):
        # 76% for A over B is +200; B against C even; held C at 1000
        results = [("A", "B", 76.0, 100), ("B", "C", 50.0, 100)]
        elo = fit.fit(["A", "B", "C"], results, "C", 1000)
        expected_a = 1000 + 400 * math.log10(0.76 / 0.24)
        self.assertAlmostEqual(elo["B"], 1000, delta=0.5)
        self.assertAlmostEqual(elo["A"], expected_a, delta=0.5)

    def test_a_chain_carries_the_scale(self):
        # A only meets B, B only meets C: A's rating comes through B
        results = [("A", "B", 24.0, 100), ("B", "C", 24.0, 100)]
        elo = fit.fit(["A", "B", "C"], results, "C", 2000)
        step = 400 * math.log10(0.24 / 0.76)
        self.assertAlmostEqual(elo["A"] - elo["B"], step, delta=0.5)
        self.assertAlmostEqual(elo["B"] - 2000, step, delta=0.5)

    def test_calibration_rows_never_fall(self):
        elo = {"L00": 500, "L01": 480, "L02": 700, "L20": 3000, "gnuchess": 2800}
        rows = fit.calibration_rows(list(elo), elo)
        self.assertEqual(rows, [(0, 500), (1, 500), (2, 700)])
        self.assertEqual(fit.level_for(rows, 600), 1.5)
        self.assertEqual(fit.level_for(rows, 100), 0)
        self.assertEqual(fit.level_for(rows, 9999), 2)


if __name__ == "__main__":
    unittest.main()
