#!/usr/bin/env python3
"""Does the experience file make Vorel stronger? Measures it and draws the curve.

The learner is Vorel with its experience on and a fresh file of its own (the
engines of the games played at once share it, as they would for a user who
runs a tournament); its opponent is the same binary with the experience off.

    # play: repeated openings (10 of them, each 20 times, 10 with each colour)
    # or fresh ones (each opening of a large set in one pair of games, colours
    # swapped), at 10+0.1 or at fixed nodes
    python3 tools/learning_curve.py play --set repeated --tc 10+0.1 --games 200 --results --run rep-tc-after
    python3 tools/learning_curve.py play --set fresh --nodes 50000 --games 1000 --results --run fresh-n50k-after

    # the curve: the learner's score by games played, in blocks, 95% error bars
    python3 tools/learning_curve.py plot [--runs rep-tc-before,rep-tc-after,...]

`play` runs the match runner (../shared/tools/match/run.sh), keeps the PGN,
the runner's summary and the experience file in --dir (default
/tmp/vorel-learning/RUN), checks that the shared file is whole, and adds one
line per game to docs/learning_games.csv (run, game, the learner's score).
`plot` reads only that CSV, so the curve can be redrawn without playing:
docs/learning_curve.svg. Plain Python, no libraries.
"""
import argparse
import csv
import math
import os
import random
import re
import subprocess
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))
DOCS = os.path.join(ROOT, "docs")
GAMES_CSV = os.path.join(DOCS, "learning_games.csv")
SVG = os.path.join(DOCS, "learning_curve.svg")
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared"))
RUNNER = os.path.join(SHARED, "tools", "match", "run.sh")
OPENINGS = os.path.join(SHARED, "tools", "match", "openings.epd")
# 1,000 balanced openings for the fresh set, made by the runner's make-openings.mjs
# (--count 1000 --depth 10 --max-cp 60 --seed 7, Ethereal 12 scoring them)
FRESH = os.path.join(HERE, "learning_openings.epd")

SIGNATURE = b"Vorel"
RECORD = 24


def read_openings(path):
    with open(path) as f:
        return [l.strip() for l in f if l.strip() and not l.startswith("#")]


def check_file(path):
    """Whether an experience file is whole: the signature once, whole records."""
    if not os.path.exists(path):
        return "absent"
    data = open(path, "rb").read()
    if not data.startswith(SIGNATURE) or (len(data) - len(SIGNATURE)) % RECORD:
        return f"DAMAGED ({len(data)} bytes)"
    if any(data[i:i + 5] == SIGNATURE for i in range(5, len(data) - 4, RECORD)):
        return "DAMAGED (a second signature)"
    return f"whole, {(len(data) - len(SIGNATURE)) // RECORD} records"


def learner_scores(pgn_path, learner="learner"):
    """(game number, the learner's score) from the runner's PGN."""
    games, tags = [], {}
    for line in open(pgn_path):
        m = re.match(r'\[(\w+) "(.*)"\]', line)
        if m:
            tags[m.group(1)] = m.group(2)
            continue
        if line.strip() and "Result" in tags and not line.startswith("["):
            if tags.get("_done"):
                continue
            tags["_done"] = "1"
            res = tags["Result"]
            white = tags.get("White") == learner
            s = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}.get(res)
            if s is not None:
                games.append((int(tags.get("Round", len(games) + 1)), s if white else 1.0 - s))
        if not line.strip() and tags.get("_done"):
            tags = {}
    return sorted(games)


def play(a):
    d = a.dir or os.path.join("/tmp/vorel-learning", a.run)
    os.makedirs(d, exist_ok=True)
    pool = read_openings(a.openings or (OPENINGS if a.set == "repeated" else FRESH))
    rng = random.Random(a.seed)
    if a.set == "repeated":
        chosen = rng.sample(pool, a.count)
    else:
        chosen = pool[:]
        rng.shuffle(chosen)
    epd = os.path.join(d, "openings.epd")
    with open(epd, "w") as f:
        f.write("\n".join(chosen) + "\n")
    exp = os.path.join(d, "learner.exp")
    for p in (exp, exp + ".bak"):
        if os.path.exists(p):
            os.remove(p)
    pgn = os.path.join(d, "games.pgn")
    engine = os.path.abspath(a.engine)
    limit = ["--tc", a.tc] if a.tc else ["--nodes", str(a.nodes)]
    common = f"opt.Hash={a.hash},opt.Threads=1"
    cmd = [RUNNER,
           "--engine", f"cmd={engine},name=learner,{common},opt.Experience File={exp}"
                       + (",opt.Experience Learn From Games=true" if a.learn_games else ""),
           "--engine", f"cmd={engine},name=plain,{common},opt.Experience Enabled=false",
           *limit, "--games", str(a.games), "--concurrency", str(a.concurrency),
           "--openings", epd, "--pgn", pgn, "--json", os.path.join(d, "summary.json")]
    print(" ".join(f"'{c}'" if " " in c else c for c in cmd), flush=True)
    with open(os.path.join(d, "match.log"), "w") as log:
        rc = subprocess.call(["nice", "-n", "10", *cmd], stdout=log, stderr=subprocess.STDOUT)
    state = check_file(exp)
    with open(os.path.join(d, "match.log")) as log:
        tail = log.read().strip().splitlines()[-8:]
    print("\n".join(tail))
    print(f"experience file: {state}")
    games = learner_scores(pgn)
    if a.record:
        add_games(a.run, games, a.note or " ".join(limit) + f" {a.set}")
    print(f"{len(games)} games added to {GAMES_CSV} as {a.run}" if a.record else f"{len(games)} games")
    return rc


def add_games(run, games, note):
    rows = []
    if os.path.exists(GAMES_CSV):
        with open(GAMES_CSV, newline="") as f:
            rows = [r for r in csv.DictReader(f) if r["run"] != run]
    rows += [{"run": run, "game": g, "score": s, "setup": note} for g, s in games]
    with open(GAMES_CSV, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=["run", "game", "score", "setup"], lineterminator="\n")
        w.writeheader()
        w.writerows(rows)


def elo(s):
    s = min(max(s, 1e-3), 1 - 1e-3)
    return -400 * math.log10(1 / s - 1)


def block_stats(scores, block):
    """Per block: (games so far, score, Elo, Elo low, Elo high) with a trinomial 95% interval."""
    out = []
    for i in range(0, len(scores) - block // 2, block):
        b = scores[i:i + block]
        n = len(b)
        mu = sum(b) / n
        var = sum((x - mu) ** 2 for x in b) / max(n - 1, 1)
        se = math.sqrt(var / n)
        out.append((i + n, mu, elo(mu), elo(mu - 1.96 * se), elo(mu + 1.96 * se)))
    return out


def summary(scores):
    n = len(scores)
    mu = sum(scores) / n
    se = math.sqrt(sum((x - mu) ** 2 for x in scores) / max(n - 1, 1) / n)
    w = sum(1 for x in scores if x == 1)
    l = sum(1 for x in scores if x == 0)
    return n, mu, w, n - w - l, l, elo(mu), elo(mu - 1.96 * se), elo(mu + 1.96 * se)


COLOURS = ["#999999", "#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#17becf"]


def plot(a):
    with open(GAMES_CSV, newline="") as f:
        rows = list(csv.DictReader(f))
    runs = a.runs.split(",") if a.runs else list(dict.fromkeys(r["run"] for r in rows))
    series = []
    for run in runs:
        sel = sorted((int(r["game"]), float(r["score"]), r["setup"]) for r in rows if r["run"] == run)
        if not sel:
            raise SystemExit(f"no games of run {run} in {GAMES_CSV}")
        scores = [s for _, s, _ in sel]
        series.append((run, sel[0][2], block_stats(scores, a.block), summary(scores)))

    W, H, L, R, T, B = 900, 470, 70, 20, 50, 150
    lo, hi = -200, 200
    maxg = max(st[-1][0] for _, _, st, _ in series)
    pw, ph = W - L - R, H - T - B

    def x(g):
        return L + pw * g / maxg

    def y(v):
        v = min(max(v, lo), hi)
        return T + ph * (hi - v) / (hi - lo)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="15">Learner (experience on, fresh file) '
           f'against experience off: Elo by blocks of {a.block} games, 95% error bars</text>']
    for v in range(lo, hi + 1, 50):
        out.append(f'<line x1="{L}" y1="{y(v):.1f}" x2="{W - R}" y2="{y(v):.1f}" '
                   f'stroke="{"#888" if v == 0 else "#ddd"}"/>')
        out.append(f'<text x="{L - 8}" y="{y(v) + 4:.1f}" text-anchor="end">{f"{v:+d}" if v else "0"}</text>')
    step = 100 if maxg > 400 else 40
    for g in range(0, maxg + 1, step):
        out.append(f'<text x="{x(g):.1f}" y="{T + ph + 16}" text-anchor="middle">{g}</text>')
    out.append(f'<text x="{L + pw / 2}" y="{T + ph + 34}" text-anchor="middle">games played (with the file '
               'growing from empty)</text>')
    out.append(f'<text x="16" y="{T + ph / 2}" text-anchor="middle" transform="rotate(-90 16 {T + ph / 2})">'
               'learner Elo</text>')
    for k, (run, setup, st, sm) in enumerate(series):
        c = COLOURS[k % len(COLOURS)]
        off = (k - (len(series) - 1) / 2) * 3
        pts = []
        for g, mu, e, elo_lo, elo_hi in st:
            xx = x(g - a.block / 2) + off
            pts.append(f"{xx:.1f},{y(e):.1f}")
            out.append(f'<line x1="{xx:.1f}" y1="{y(elo_lo):.1f}" x2="{xx:.1f}" y2="{y(elo_hi):.1f}" '
                       f'stroke="{c}" stroke-width="1.5"/>')
            out.append(f'<circle cx="{xx:.1f}" cy="{y(e):.1f}" r="3" fill="{c}"/>')
        out.append(f'<polyline points="{" ".join(pts)}" fill="none" stroke="{c}" stroke-width="1.5"/>')
        n, mu, w, dr, l, e, elo_lo, elo_hi = sm
        ly = T + ph + 52 + 16 * k
        out.append(f'<line x1="{L}" y1="{ly - 4}" x2="{L + 24}" y2="{ly - 4}" stroke="{c}" stroke-width="3"/>')
        out.append(f'<text x="{L + 30}" y="{ly}">{escape(run)} ({escape(setup)}): {n} games, '
                   f'{100 * mu:.1f}% ({w}-{dr}-{l}), {e:+.0f} [{elo_lo:+.0f}, {elo_hi:+.0f}]</text>')
    out.append("</svg>")
    with open(a.out, "w") as f:
        f.write("\n".join(out) + "\n")
    for run, setup, st, sm in series:
        n, mu, w, dr, l, e, elo_lo, elo_hi = sm
        blocks = ", ".join(f"{100 * mu_:.0f}%" for _, mu_, _, _, _ in st)
        print(f"{run} ({setup}): {n} games {100 * mu:.1f}% W-D-L {w}-{dr}-{l} Elo {e:+.0f} "
              f"[{elo_lo:+.0f}, {elo_hi:+.0f}]; blocks of {a.block}: {blocks}")
    print(f"wrote {a.out}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    q = sub.add_parser("play")
    q.add_argument("--set", choices=["repeated", "fresh"], required=True)
    q.add_argument("--run", required=True, help="the run's name in the CSV and the curve")
    q.add_argument("--tc")
    q.add_argument("--nodes", type=int)
    q.add_argument("--games", type=int, default=200)
    q.add_argument("--count", type=int, default=10, help="openings of a repeated set")
    q.add_argument("--openings", help="the pool: the runner's openings.epd for a repeated set, "
                   "tools/learning_openings.epd for a fresh one")
    q.add_argument("--seed", type=int, default=1)
    q.add_argument("--concurrency", type=int, default=3)
    q.add_argument("--hash", type=int, default=16)
    q.add_argument("--engine", default=os.path.join(ROOT, "build", "vorel"))
    q.add_argument("--results", dest="learn_games", action="store_true",
                   help='the learner learns from game results too ("Experience Learn From Games")')
    q.add_argument("--dir")
    q.add_argument("--note", help="the set-up as shown in the curve's legend")
    q.add_argument("--no-record", dest="record", action="store_false", help="do not add the games to the CSV")
    q.set_defaults(func=play)
    q = sub.add_parser("add", help="add the games of a PGN played by hand (or by an interrupted play)")
    q.add_argument("--run", required=True)
    q.add_argument("--pgn", required=True)
    q.add_argument("--note", required=True)
    q.set_defaults(func=lambda a: add_games(a.run, learner_scores(a.pgn), a.note))
    r = sub.add_parser("plot")
    r.add_argument("--runs", help="comma-separated run names (default: all in the CSV)")
    r.add_argument("--block", type=int, default=40)
    r.add_argument("--out", default=SVG)
    r.set_defaults(func=plot)
    a = p.parse_args()
    if a.cmd == "play" and bool(a.tc) == bool(a.nodes):
        p.error("give one of --tc and --nodes")
    if a.cmd == "play" and not os.path.exists(RUNNER):
        sys.exit(f"the match runner is missing: {RUNNER}")
    sys.exit(a.func(a) or 0)


if __name__ == "__main__":
    main()
