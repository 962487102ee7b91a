#!/usr/bin/env python3
"""One SPRT over several runs of the same pairing.

A test between two engines close in strength needs thousands of games, more than one
sitting may give. Each run of the match runner (../shared/tools/match) writes its games
to a PGN file; this script reads any number of them, counts the complete game pairs
(the two games of one opening, colours reversed) for one engine, and prints the Elo with
its 95% interval and the log-likelihood ratio of the same generalised SPRT the runner
applies, so that a test stopped in one sitting goes on in the next:

    python3 tools/sprt/combine.py --engine AN1 --sprt 0,10 run1.pgn run2.pgn

Start each new run from another place in the openings file (a rotated copy of it) so
that the runs do not all replay the same first openings. Runs whose PGN files are gone
count through the pentanomial counts this script printed for them (--pairs, repeatable).
"""

import argparse
import math
import re
import sys

TAG = re.compile(r'^\[(\w+) "(.*)"\]\s*$')
SCORES = {"1-0": (1.0, 0.0), "0-1": (0.0, 1.0), "1/2-1/2": (0.5, 0.5)}


class PgnError(ValueError):
    pass


def read_games(text, source):
    """The tag pairs of each game of a PGN text (the moves are not needed)."""
    games, tags = [], None
    for number, line in enumerate(text.splitlines(), 1):
        m = TAG.match(line)
        if not m:
            if line.strip():
                tags = None  # the moves: the next tag starts a new game
            continue
        if tags is None or m.group(1) == "Event":
            tags = {}
            games.append((number, tags))
        tags[m.group(1)] = m.group(2)
    for number, tags in games:
        for key in ("White", "Black", "Result", "Round"):
            if key not in tags:
                raise PgnError(f"{source}: the game at line {number} has no {key} tag")
    return games


def pair_scores(games, engine, source):
    """The engine's scores in each complete pair of games, and the count of games left unpaired."""
    pairs, singles = {}, 0
    for number, tags in games:
        if tags["Result"] == "*":
            continue  # unfinished
        if tags["Result"] not in SCORES:
            raise PgnError(f"{source}: the game at line {number} has the result {tags['Result']!r}")
        if engine not in (tags["White"], tags["Black"]):
            raise PgnError(f"{source}: {engine!r} does not play the game at line {number}")
        try:
            round_number = int(tags["Round"])
        except ValueError:
            raise PgnError(f"{source}: the game at line {number} has the round {tags['Round']!r}") from None
        white, black = SCORES[tags["Result"]]
        score = white if tags["White"] == engine else black
        key = (round_number - 1) // 2
        pairs.setdefault(key, []).append((score, tags.get("Opening")))
    scores = []
    for games_of_pair in pairs.values():
        if len(games_of_pair) == 2 and games_of_pair[0][1] == games_of_pair[1][1]:
            scores.append((games_of_pair[0][0], games_of_pair[1][0]))
        else:
            singles += len(games_of_pair)
    return scores, singles


def pentanomial(pairs):
    counts = [0] * 5
    for first, second in pairs:
        counts[int(round((first + second) * 2))] += 1
    return counts


def elo_to_score(elo):
    return 1.0 / (1.0 + 10.0 ** (-elo / 400.0))


def score_to_elo(score):
    return -400.0 * math.log10(1.0 / score - 1.0)


def sprt_llr(counts, elo0, elo1):
    """Generalised SPRT log-likelihood ratio of elo1 against elo0 for pentanomial counts.

    Each hypothesis' likelihood is maximised over all outcome distributions with the
    hypothesised mean score; a pseudo-count of 1e-3 a cell keeps a one-sided start finite.
    """
    if sum(counts) == 0:
        return 0.0
    k = len(counts)
    a = [i / (k - 1) for i in range(k)]
    c = [x + 1e-3 for x in counts]
    n = sum(c)
    q = [x / n for x in c]

    def term(s):
        d = [x - s for x in a]
        lo, hi = -1.0 / max(d), -1.0 / min(d)
        for _ in range(100):
            lam = (lo + hi) / 2
            if sum(qi * di / (1 + lam * di) for qi, di in zip(q, d)) > 0:
                lo = lam
            else:
                hi = lam
        lam = (lo + hi) / 2
        return -sum(qi * math.log(1 + lam * di) for qi, di in zip(q, d))

    return n * (term(elo_to_score(elo1)) - term(elo_to_score(elo0)))


def elo_interval(counts):
    """Elo and the half-width of its 95% interval, from pentanomial counts."""
    pairs = sum(counts)
    mean = sum(x * i / 4 for i, x in enumerate(counts)) / pairs
    var = sum(x * (i / 4 - mean) ** 2 for i, x in enumerate(counts)) / pairs
    se = math.sqrt(var / pairs)
    lo, hi = max(mean - 1.96 * se, 1e-6), min(mean + 1.96 * se, 1 - 1e-6)
    elo = score_to_elo(min(max(mean, 1e-6), 1 - 1e-6)) + 0.0  # + 0.0 prints an even score as +0.0
    return elo, (score_to_elo(hi) - score_to_elo(lo)) / 2


def parse_bounds(text):
    try:
        e0, e1 = (float(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected ELO0,ELO1") from None
    if not e0 < e1:
        raise argparse.ArgumentTypeError("ELO0 must be below ELO1")
    return e0, e1


def parse_counts(text):
    try:
        counts = [int(x) for x in text.split(",")]
    except ValueError:
        counts = []
    if len(counts) != 5 or min(counts) < 0:
        raise argparse.ArgumentTypeError("expected five whole numbers: P0,P1,P2,P3,P4")
    return counts


def main(argv=None):
    ap = argparse.ArgumentParser(description="One SPRT over the games of several runs of the same pairing.")
    ap.add_argument("--engine", required=True, help="the engine whose Elo is reported (its PGN name)")
    ap.add_argument("--sprt", type=parse_bounds, default=(0.0, 10.0), metavar="ELO0,ELO1")
    ap.add_argument("--alpha", type=float, default=0.05)
    ap.add_argument("--beta", type=float, default=0.05)
    ap.add_argument("--pairs", type=parse_counts, action="append", default=[], metavar="P0,P1,P2,P3,P4",
                    help="the pentanomial counts of earlier games (pairs scoring 0, 0.5, 1, 1.5, 2)")
    ap.add_argument("pgn", nargs="*")
    args = ap.parse_args(argv)
    if not args.pgn and not args.pairs:
        ap.error("give PGN files, --pairs counts or both")

    scores, singles = [], 0
    for path in args.pgn:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            s, n = pair_scores(read_games(text, path), args.engine, path)
        except (OSError, PgnError) as e:
            print(f"combine: {e}", file=sys.stderr)
            return 1
        scores += s
        singles += n
    given = [sum(column) for column in zip([0] * 5, *args.pairs)]
    counts = [a + b for a, b in zip(pentanomial(scores), given)]
    if not sum(counts):
        print("combine: no complete pair of games", file=sys.stderr)
        return 1
    lower, upper = math.log(args.beta / (1 - args.alpha)), math.log((1 - args.beta) / args.alpha)
    llr = sprt_llr(counts, *args.sprt)
    elo, pm = elo_interval(counts)
    decision = "H1 accepted" if llr >= upper else "H0 accepted" if llr <= lower else "continue"
    games = [g for pair in scores for g in pair]
    print(f"{args.engine}: {len(games)} games, W {games.count(1.0)} D {games.count(0.5)} L {games.count(0.0)}, "
          f"in {len(scores)} complete pairs ({singles} unpaired games left out)"
          + (f", and {sum(given)} pairs given as counts" if args.pairs else "") + f", pentanomial {counts}")
    print(f"Elo {elo:+.1f} +/- {pm:.1f} (95%, pentanomial)")
    print(f"SPRT [{args.sprt[0]:g}, {args.sprt[1]:g}] alpha {args.alpha:g} beta {args.beta:g}: "
          f"LLR {llr:.2f} (bounds {lower:.2f}, {upper:.2f}) -> {decision}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
