#!/usr/bin/env python3
"""Rates every player of the calibration games on one scale and draws it.

Reads the PGNs of play.py (any number of folders or files), fits one rating
to each player by maximum likelihood over all games together (the logistic
Elo model, a draw counting half a win to each side, as rating lists of engine
games do; a game that ended in a crash is left out), with one player held at a stated rating, and gives each rating a
95% interval from a bootstrap over the game pairs of each pairing (two games
of one opening, colours swapped), so the intervals count the pairing of
games and are measured relative to the anchor.

    python3 tools/strength/fit.py GAMES_DIR... [--anchor gnuchess=2800]
        [--doc docs/strength.md] [--svg docs/strength.svg] [--csv docs/strength.csv]
        [--boot 400] [--seed 1] [--map src/search/skill.cpp]

--doc rewrites the part of the document between the lines
"<!-- table: begin -->" and "<!-- table: end -->" with the table of ratings;
--svg draws rating against level with the ladder engines as lines; the
calibration rows for src/search/skill.cpp are printed at the end. The table
compares each player's rating with the "UCI_Elo" it answers to: its own for
a "UCI_Elo" player, and for a level the rating that --map's Calibration rows
give it.
"""
import argparse
import collections
import glob
import math
import os
import random
import re
import sys
from xml.sax.saxutils import escape

LN10_400 = math.log(10) / 400

HEADER = re.compile(r'^\[(\w+) "(.*)"\]')
POINTS = {"1-0": (1.0, 0.0), "0-1": (0.0, 1.0), "1/2-1/2": (0.5, 0.5)}

LADDER_NAMES = {
    "gnuchess": "GNU Chess 6.2.7",
    "toga": "Toga II 3.0",
    "ethereal": "Ethereal 12.00",
    "weiss": "Weiss 2.1-dev",
    "stash": "Stash v37.24",
}


def read_games(paths):
    """(file, white, black, white's points, round) for every finished game."""
    files = []
    for p in paths:
        files += sorted(glob.glob(os.path.join(p, "*.pgn"))) if os.path.isdir(p) else [p]
    games, abandoned = [], []

    def flush(path, tags):
        if tags.get("Termination") == "abandoned":  # a crash or a failed start says nothing of strength
            abandoned.append((path, tags.get("White"), tags.get("Black")))
        elif tags.get("Result") in POINTS and "White" in tags and "Black" in tags:
            games.append((path, tags["White"], tags["Black"], POINTS[tags["Result"]][0], int(tags.get("Round", 0))))

    for path in files:
        tags = {}
        with open(path, errors="replace") as f:
            for line in f:
                m = HEADER.match(line)
                if m and m.group(1) == "Event":
                    flush(path, tags)
                    tags = {}
                if m:
                    tags[m.group(1)] = m.group(2)
        flush(path, tags)
    return games, abandoned


def pairs_by_pairing(games):
    """For each pairing (a, b) the list of game pairs, each as a's points in the
    pair and the games in it (1 when the second game of an opening is missing)."""
    byfile = collections.defaultdict(dict)
    for path, white, black, wpts, rnd in games:
        byfile[path][rnd] = (white, black, wpts)
    pairings = collections.defaultdict(list)
    for path, rounds in byfile.items():
        for rnd, (white, black, wpts) in rounds.items():
            if rnd % 2 == 0 and rnd - 1 in rounds:
                continue  # counted with its first game
            a, b = sorted((white, black))
            pts = wpts if white == a else 1 - wpts
            n = 1
            if rnd % 2 == 1 and rnd + 1 in rounds:
                w2, b2, p2 = rounds[rnd + 1]
                pts += p2 if w2 == a else 1 - p2
                n = 2
            pairings[(a, b)].append((pts, n))
    return pairings


def fit(players, results, anchor, anchor_elo):
    """Maximum-likelihood ratings. results: (i, j, points of i, games)."""
    free = [p for p in players if p != anchor]
    x = {p: 0.0 for p in players}
    for _ in range(100):
        grad = {p: 0.0 for p in free}
        hess = {p: collections.defaultdict(float) for p in free}
        for a, b, pts, n in results:
            e = 1 / (1 + math.exp(x[b] - x[a]))
            w = n * e * (1 - e)
            r = pts - n * e
            if a in grad:
                grad[a] += r
                hess[a][a] += w
            if b in grad:
                grad[b] -= r
                hess[b][b] += w
            if a in grad and b in grad:
                hess[a][b] -= w
                hess[b][a] -= w
        # a faint prior keeps a player that won or lost every game finite
        for p in free:
            grad[p] -= x[p] * 1e-6
            hess[p][p] += 1e-6
        step = solve([[hess[p][q] for q in free] for p in free], [grad[p] for p in free])
        biggest = max((abs(s) for s in step), default=0)
        if biggest > 1.5:  # damp the first steps from far away
            step = [s * 1.5 / biggest for s in step]
        for p, s in zip(free, step):
            x[p] += s
        if biggest < 1e-9:
            break
    return {p: anchor_elo + (x[p] - x[anchor]) / LN10_400 for p in players}


def solve(a, b):
    """Gaussian elimination with partial pivoting."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        piv = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[piv] = m[piv], m[c]
        if abs(m[c][c]) < 1e-15:
            continue
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                if f:
                    for k in range(c, n + 1):
                        m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] if abs(m[i][i]) > 1e-15 else 0.0 for i in range(n)]


def results_of(pairings, rng=None):
    out = []
    for (a, b), prs in pairings.items():
        sample = prs if rng is None else [prs[rng.randrange(len(prs))] for _ in prs]
        out.append((a, b, sum(p for p, _ in sample), sum(n for _, n in sample)))
    return out


def level_of(player):
    m = re.fullmatch(r"L(\d+)", player)
    return int(m.group(1)) if m else None


def sort_key(player):
    if level_of(player) is not None:
        return (0, level_of(player))
    if player.startswith("E"):
        return (1, int(player[1:]))
    return (2, player)


def calibration_rows(players, elo):
    """Each measured weakened level at its rating, made non-decreasing (a level
    measured below a lower one takes that one's rating), so that the map from
    rating to level is one-to-one: the rows of Calibration in skill.cpp."""
    rows, best = [], -math.inf
    for p in sorted((p for p in players if level_of(p) is not None and level_of(p) < 20), key=level_of):
        best = max(best, round(elo[p]))
        rows.append((level_of(p), best))
    return rows


def level_for(rows, rating):
    """The level a rating maps to, as skill.cpp interpolates it."""
    if rating <= rows[0][1]:
        return rows[0][0]
    for (l0, e0), (l1, e1) in zip(rows, rows[1:]):
        if rating <= e1:
            return l0 + (l1 - l0) * (rating - e0) / (e1 - e0) if e1 > e0 else l1
    return rows[-1][0]


def read_map(path):
    """The Calibration rows (level, rating) compiled into the engine."""
    with open(path) as f:
        text = f.read()
    body = text[text.index("Calibration[] = {"):]
    body = body[:body.index("};")]
    return [(float(a), float(b)) for a, b in re.findall(r"\{\s*([\d.]+)\s*,\s*([\d.]+)\s*\}", body)]


def read_elo_range(skill_cpp):
    """MinLimitedElo and MaxLimitedElo from settings.h beside skill.cpp."""
    with open(os.path.join(os.path.dirname(skill_cpp), "settings.h")) as f:
        text = f.read()
    get = lambda name: int(re.search(name + r"\s*=\s*(\d+)", text).group(1))
    return get("MinLimitedElo"), get("MaxLimitedElo")


def asked_rating(player, shipped):
    """The "UCI_Elo" a player answers to: its own for Ennnn, the map's rating
    of its level for a calibrated level Lnn that "UCI_Elo" reaches (the
    range's top lies a little below the highest row)."""
    if player.startswith("E"):
        return float(player[1:])
    lv = level_of(player)
    if not shipped:
        return None
    rows, (low, _) = shipped
    for level, rating in rows:
        if lv is not None and level == lv and rating >= low:
            return rating
    return None


def table(players, elo, lo, hi, games, points, anchor, shipped):
    rows = ["| player | what | games | score | rating | 95% interval | \"UCI_Elo\" | measured − \"UCI_Elo\" |",
            "|---|---|---|---|---|---|---|---|"]
    for p in sorted(players, key=sort_key):
        lv = level_of(p)
        what = (f'"Skill Level" {lv}' if lv is not None else
                f'"UCI_Elo" {p[1:]}' if p.startswith("E") else LADDER_NAMES.get(p, p))
        interval = "anchor" if p == anchor else f"{lo[p]:.0f} .. {hi[p]:.0f}"
        pct = 100 * points[p] / games[p] if games[p] else 0
        rating = f"{elo[p]:.0f}" + (" (held)" if p == anchor else "")
        asked = asked_rating(p, shipped)
        asked_text = f"{asked:.0f}" if asked is not None else ""
        off = f"{elo[p] - asked:+.0f}" if asked is not None else ""
        rows.append(f"| {p} | {what} | {games[p]} | {pct:.1f}% | {rating} | {interval} | {asked_text} | {off} |")
    return "\n".join(rows)


def svg(players, elo, lo, hi, anchor, shipped=None):
    W, H = 720, 460
    L, R, T, B = 70, 190, 40, 60
    levels = sorted((level_of(p), p) for p in players if level_of(p) is not None)
    ladder = sorted((p for p in players if level_of(p) is None and not p.startswith("E")), key=lambda p: elo[p])
    limited = sorted(p for p in players if p.startswith("E"))
    vals = [lo[p] for p in players] + [hi[p] for p in players]
    ymin = math.floor(min(vals) / 250) * 250
    ymax = math.ceil(max(vals) / 250) * 250
    xmax = 20

    def X(level):
        return L + (W - L - R) * level / xmax

    def Y(v):
        return T + (H - T - B) * (ymax - v) / (ymax - ymin)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="14">'
           f'Vorel by "Skill Level": rating from games at 10+0.1 (95% intervals)</text>']
    for v in range(int(ymin), int(ymax) + 1, 250):
        out.append(f'<line x1="{L}" y1="{Y(v):.1f}" x2="{W - R}" y2="{Y(v):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{L - 6}" y="{Y(v) + 4:.1f}" text-anchor="end">{v}</text>')
    for lv in range(0, xmax + 1, 2):
        out.append(f'<text x="{X(lv):.1f}" y="{H - B + 18}" text-anchor="middle">{lv}</text>')
    out.append(f'<text x="{(L + W - R) / 2}" y="{H - 18}" text-anchor="middle">"Skill Level"</text>')
    out.append(f'<text x="18" y="{(T + H - B) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 18 {(T + H - B) / 2})">rating (anchored, approximate scale)</text>')
    out.append(f'<rect x="{L}" y="{T}" width="{W - L - R}" height="{H - T - B}" fill="none" stroke="#444"/>')
    label_y = -math.inf
    for p in sorted(ladder, key=lambda p: -elo[p]):  # top down, labels kept 14 px apart
        y = Y(elo[p])
        out.append(f'<line x1="{L}" y1="{y:.1f}" x2="{W - R}" y2="{y:.1f}" stroke="#c60" stroke-dasharray="4 3"/>')
        label = LADDER_NAMES.get(p, p) + (" (anchor)" if p == anchor else "")
        label_y = max(y + 4, label_y + 14)
        out.append(f'<text x="{W - R + 4}" y="{label_y:.1f}" fill="#c60">{escape(label)} {elo[p]:.0f}</text>')
    pts = []
    for lv, p in levels:
        x = X(lv)
        out.append(f'<line x1="{x:.1f}" y1="{Y(lo[p]):.1f}" x2="{x:.1f}" y2="{Y(hi[p]):.1f}" stroke="#246"/>')
        pts.append(f"{x:.1f},{Y(elo[p]):.1f}")
    out.append(f'<polyline points="{" ".join(pts)}" fill="none" stroke="#246" stroke-width="1.5"/>')
    for lv, p in levels:
        out.append(f'<circle cx="{X(lv):.1f}" cy="{Y(elo[p]):.1f}" r="3.5" fill="#246"/>')
    rows = shipped[0] if shipped else calibration_rows(players, elo)
    for p in limited:
        # a "UCI_Elo" player where the map puts the rating it asks for, at the rating it measured
        lv = level_for(rows, int(p[1:]))
        x, y = X(lv), Y(elo[p])
        out.append(f'<line x1="{x:.1f}" y1="{Y(lo[p]):.1f}" x2="{x:.1f}" y2="{Y(hi[p]):.1f}" stroke="#080"/>')
        out.append(f'<path d="M {x:.1f} {y - 5:.1f} l 5 5 l -5 5 l -5 -5 z" fill="#080"/>')
    if limited:
        out.append(f'<path d="M {L + 14} {T + 14} l 5 5 l -5 5 l -5 -5 z" fill="#080"/>')
        out.append(f'<text x="{L + 24}" y="{T + 23}" fill="#080">"UCI_Elo" set, at the level it maps to</text>')
        out.append(f'<circle cx="{L + 14}" cy="{T + 38}" r="3.5" fill="#246"/>')
        out.append(f'<text x="{L + 24}" y="{T + 42}" fill="#246">"Skill Level"</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("games", nargs="+")
    ap.add_argument("--anchor", default="gnuchess=2800")
    ap.add_argument("--doc")
    ap.add_argument("--svg")
    ap.add_argument("--csv")
    ap.add_argument("--boot", type=int, default=400)
    ap.add_argument("--map", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                                                   "search", "skill.cpp"),
                    help="the engine source whose Calibration rows are compared with the ratings measured")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)

    anchor, anchor_elo = args.anchor.split("=")
    anchor_elo = float(anchor_elo)
    games, abandoned = read_games(args.games)
    if not games:
        raise SystemExit("no games")
    pairings = pairs_by_pairing(games)
    players = sorted({p for ab in pairings for p in ab}, key=sort_key)
    if anchor not in players:
        raise SystemExit(f"the anchor {anchor} played no game")

    ngames = collections.Counter()
    points = collections.Counter()
    for a, b, pts, n in results_of(pairings):
        ngames[a] += n
        ngames[b] += n
        points[a] += pts
        points[b] += n - pts

    elo = fit(players, results_of(pairings), anchor, anchor_elo)
    rng = random.Random(args.seed)
    boots = collections.defaultdict(list)
    for _ in range(args.boot):
        e = fit(players, results_of(pairings, rng), anchor, anchor_elo)
        for p in players:
            boots[p].append(e[p])
    lo, hi = {}, {}
    for p in players:
        b = sorted(boots[p])
        lo[p] = b[int(0.025 * (len(b) - 1))] if b else elo[p]
        hi[p] = b[int(0.975 * (len(b) - 1))] if b else elo[p]

    print(f"{len(games)} games, {len(pairings)} pairings, {len(players)} players; "
          f"{anchor} held at {anchor_elo:.0f}; {len(abandoned)} games left out (an engine crashed or did not start)")
    for who, n in collections.Counter(w + " - " + b for _, w, b in abandoned).most_common():
        print(f"  left out: {who} {n}")
    print("| pairing | games | score of the first |")
    for (a, b), prs in sorted(pairings.items(), key=lambda kv: (sort_key(kv[0][0]), sort_key(kv[0][1]))):
        n = sum(x for _, x in prs)
        print(f"| {a} - {b} | {n} | {100 * sum(p for p, _ in prs) / n:.1f}% |")
    shipped = (read_map(args.map), read_elo_range(args.map)) if args.map else None
    text = table(players, elo, lo, hi, ngames, points, anchor, shipped)
    print(text)

    if args.doc:
        with open(args.doc) as f:
            doc = f.read()
        begin, end = "<!-- table: begin -->", "<!-- table: end -->"
        if begin not in doc or end not in doc:
            raise SystemExit(f"{args.doc}: no table markers")
        head, rest = doc.split(begin, 1)
        _, tail = rest.split(end, 1)
        summary = (f"{len(games)} games in {len(pairings)} pairings; {LADDER_NAMES.get(anchor, anchor)} held at "
                   f"{anchor_elo:.0f}; 95% intervals from {args.boot} bootstrap samples of the game pairs; "
                   f"{len(abandoned)} games that ended in a crash of an engine left out.")
        with open(args.doc, "w") as f:
            f.write(head + begin + "\n" + summary + "\n\n" + text + "\n" + end + tail)
    if args.svg:
        with open(args.svg, "w") as f:
            f.write(svg(players, elo, lo, hi, anchor, shipped))
    if args.csv:
        with open(args.csv, "w") as f:
            f.write("player,games,points,elo,low,high\n")
            for p in players:
                f.write(f"{p},{ngames[p]},{points[p]:g},{elo[p]:.1f},{lo[p]:.1f},{hi[p]:.1f}\n")

    rows = calibration_rows(players, elo)
    print("calibration rows: " + ", ".join(f"{{{lv}, {e:.0f}}}" for lv, e in rows))

if __name__ == "__main__":
    main(sys.argv[1:])
