#!/usr/bin/env python3
"""Plays the calibration games of the weakened levels ("Skill Level", "UCI_Elo").

Each line of a schedule names two players and a number of games:

    L00 L02 40          Skill Level 0 against Skill Level 2
    L18 gnuchess 40     Skill Level 18 against GNU Chess
    E1500 L06 40        UCI_LimitStrength with UCI_Elo 1500 against Skill Level 6

Players: Lnn (Vorel at "Skill Level" nn), Ennnn (Vorel with "UCI_LimitStrength"
on and "UCI_Elo" nnnn), and the ladder engines gnuchess, toga, ethereal (the
Debian packages, installed by the match runner when missing) and stash, weiss
(the hand-written peers in ../shared/peers/bin). Every Vorel plays with one
thread, 16 MB of hash and the experience file off.

Games go to OUT/<A>-<B>.<k>.pgn, one file per run of the match runner; a
schedule run again plays only the games a pairing still lacks, from the next
openings on, so a schedule can be extended and rerun. The fit (fit.py) reads
every PGN of the folder.

    python3 tools/strength/play.py --vorel /path/to/vorel --out games/ SCHEDULE
        [--tc 10+0.1] [--concurrency 4] [--shared ../shared] [--dry-run]

The Vorel binary should be a copy that stays put while the games run (not the
build folder's, which a rebuild replaces). Run it at `nice -n 10`.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

LADDER = {
    "gnuchess": ["gnuchess,name=gnuchess"],
    "toga": ["toga,name=toga"],
    "ethereal": ["ethereal,name=ethereal"],
    "stash": ["cmd={peers}/stash,name=stash,opt.Hash=16,opt.Threads=1"],
    "weiss": ["cmd={peers}/weiss,name=weiss,opt.Hash=16,opt.Threads=1"],
}


def engine_spec(player, vorel, peers):
    """The match runner's --engine value for a player name."""
    base = f"cmd={vorel},name={player},opt.Hash=16,opt.Threads=1,opt.Experience Enabled=false"
    m = re.fullmatch(r"L(\d+)", player)
    if m:
        return f"{base},opt.Skill Level={int(m.group(1))}"
    m = re.fullmatch(r"E(\d+)", player)
    if m:
        return f"{base},opt.UCI_LimitStrength=true,opt.UCI_Elo={int(m.group(1))}"
    if player in LADDER:
        return LADDER[player][0].format(peers=peers)
    raise SystemExit(f"unknown player {player!r}")


def read_schedule(path):
    pairs = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) != 3 or not line[2].isdigit():
                raise SystemExit(f"{path}:{n}: want 'PLAYER PLAYER GAMES'")
            pairs.append((line[0], line[1], int(line[2])))
    return pairs


def games_in(path):
    with open(path, errors="replace") as f:
        return sum(1 for line in f if line.startswith("[Result "))


def played(out, a, b):
    files = sorted(glob.glob(os.path.join(out, f"{a}-{b}.*.pgn")))
    return sum(games_in(p) for p in files), len(files)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("schedule")
    ap.add_argument("--vorel", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--tc", default="10+0.1")
    ap.add_argument("--concurrency", type=int, default=4)
    ap.add_argument("--shared", default=os.path.join(HERE, "..", "..", "..", "shared"))
    ap.add_argument("--dry-run", action="store_true")
    args = ap.parse_args(argv)

    shared = os.path.abspath(args.shared)
    runner = os.path.join(shared, "tools", "match", "run.sh")
    openings = os.path.join(shared, "tools", "match", "openings.epd")
    peers = os.path.join(shared, "peers", "bin")
    vorel = os.path.abspath(args.vorel)
    os.makedirs(args.out, exist_ok=True)

    for a, b, want in read_schedule(args.schedule):
        have, runs = played(args.out, a, b)
        todo = want - have
        todo += todo % 2  # whole pairs: each opening with both colours
        if todo <= 0:
            continue
        pgn = os.path.join(args.out, f"{a}-{b}.{runs + 1}.pgn")
        cmd = [runner, "--engine", engine_spec(a, vorel, peers), "--engine", engine_spec(b, vorel, peers),
               "--tc", args.tc, "--games", str(todo), "--concurrency", str(args.concurrency),
               "--openings", openings, "--offset", str(have // 2), "--pgn", pgn]
        print(f"{a} vs {b}: {have} played, {todo} more -> {pgn}", flush=True)
        if args.dry_run:
            print("  " + " ".join(repr(c) if " " in c else c for c in cmd))
            continue
        with open(pgn[:-4] + ".log", "w") as log:
            rc = subprocess.call(cmd, stdout=log, stderr=subprocess.STDOUT)
        if rc:
            print(f"  the match runner failed ({rc}); see {pgn[:-4]}.log", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
