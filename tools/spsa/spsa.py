#!/usr/bin/env python3
"""SPSA tuning of the engine's search values by games.

Each iteration perturbs every parameter by +c_k or -c_k (a random sign per
parameter), plays a pair of games from one opening with colours swapped
between the "plus" and the "minus" engine, and moves the values by
R_k * c_k * (wins - losses of plus) * sign. The gains follow the usual
schedule: c_k = c * N^gamma / (k + 1)^gamma and R_k = a_k / c_k^2 with
a_k = r * c^2 * (A + N)^alpha / (A + k + 1)^alpha, A = N / 10, so that c and r
are the perturbation and learning rate at the last of the N iterations.

Several pairs run at once, each with the values current when it started;
the state file is rewritten after every finished pair, so a run stopped at
any point resumes from the last one. Standard library only.
"""

import argparse
import csv
import datetime
import json
import math
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading

ALPHA = 0.602
GAMMA = 0.101
STATE_VERSION = 1


class ParamError(ValueError):
    pass


class Param:
    __slots__ = ("name", "start", "lo", "hi", "c", "r")

    def __init__(self, name, start, lo, hi, c, r):
        self.name, self.start, self.lo, self.hi, self.c, self.r = name, start, lo, hi, c, r

    def as_list(self):
        return [self.name, self.start, self.lo, self.hi, self.c, self.r]

    def __eq__(self, other):
        return isinstance(other, Param) and self.as_list() == other.as_list()

    def __repr__(self):
        return "Param(%r, %r, %r, %r, %r, %r)" % tuple(self.as_list())


def parse_params(text, source="parameter file"):
    """Lines "name start min max c r" (spaces or commas between fields);
    "#" starts a comment. c is the perturbation and r the learning rate at
    the end of the run."""
    params, seen = [], set()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [f for f in re.split(r"[\s,]+", line) if f]
        where = "%s, line %d" % (source, number)
        if len(fields) != 6:
            raise ParamError("%s: expected 6 fields (name start min max c r), found %d" % (where, len(fields)))
        name = fields[0]
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise ParamError("%s: %r is not a parameter name" % (where, name))
        try:
            start, lo, hi, c, r = (float(f) for f in fields[1:])
        except ValueError:
            raise ParamError("%s: start, min, max, c and r must be numbers" % where) from None
        if not all(math.isfinite(v) for v in (start, lo, hi, c, r)):
            raise ParamError("%s: numbers must be finite" % where)
        if not lo <= start <= hi or lo == hi:
            raise ParamError("%s: need min <= start <= max and min < max" % where)
        if c <= 0 or r <= 0:
            raise ParamError("%s: c and r must be positive" % where)
        if name in seen:
            raise ParamError("%s: %s is listed twice" % (where, name))
        seen.add(name)
        params.append(Param(name, start, lo, hi, c, r))
    if not params:
        raise ParamError("%s: no parameters" % source)
    return params


def gains(param, k, iterations):
    """(c_k, R_k) for iteration k (0-based) of a run of the given length."""
    big_a = 0.1 * iterations
    c_k = param.c * iterations ** GAMMA / (k + 1) ** GAMMA
    a_k = param.r * param.c ** 2 * (big_a + iterations) ** ALPHA / (big_a + k + 1) ** ALPHA
    return c_k, a_k / c_k ** 2


def flips_for(seed, k, count):
    """The signs of iteration k: fixed by the seed, so a resumed run repeats them."""
    rng = random.Random("%s:%d" % (seed, k))
    return [rng.choice((-1, 1)) for _ in range(count)]


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def perturbed(params, theta, k, iterations, flips):
    """Integer values of the plus and the minus engine for iteration k."""
    plus, minus = [], []
    for p, t, f in zip(params, theta, flips):
        c_k, _ = gains(p, k, iterations)
        plus.append(int(round(clamp(t + c_k * f, p.lo, p.hi))))
        minus.append(int(round(clamp(t - c_k * f, p.lo, p.hi))))
    return plus, minus


def update(params, theta, k, iterations, flips, result):
    """theta after iteration k, where result is plus's wins minus its losses."""
    out = []
    for p, t, f in zip(params, theta, flips):
        c_k, r_k = gains(p, k, iterations)
        out.append(clamp(t + r_k * c_k * result * f, p.lo, p.hi))
    return out


def new_state(params, iterations, seed):
    return {
        "version": STATE_VERSION,
        "params": [p.as_list() for p in params],
        "iterations": iterations,
        "seed": seed,
        "theta": [p.start for p in params],
        "done": 0,
        "wins": 0,
        "losses": 0,
        "draws": 0,
        "faults": 0,
        "history": [],  # [k, wins, losses, draws, theta after the update]
    }


def state_params(state):
    return [Param(*entry) for entry in state["params"]]


def save_state(path, state):
    """Written to a temporary file and renamed, so a crash leaves the old state."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".state-", dir=directory)
    with os.fdopen(fd, "w") as f:
        json.dump(state, f, indent=1)
        f.write("\n")
    os.replace(tmp, path)


def load_state(path):
    try:
        with open(path) as f:
            state = json.load(f)
    except (OSError, ValueError) as e:
        raise ParamError("%s: cannot read the state (%s)" % (path, e)) from None
    keys = ("version", "params", "iterations", "seed", "theta", "done", "history")
    if not isinstance(state, dict) or any(k not in state for k in keys) or state["version"] != STATE_VERSION:
        raise ParamError("%s: not a state file of this tuner" % path)
    try:
        params = state_params(state)
    except TypeError:
        raise ParamError("%s: damaged parameter list" % path) from None
    if len(state["theta"]) != len(params) or not all(len(h) == 5 for h in state["history"]):
        raise ParamError("%s: damaged values or history" % path)
    return state


# ---------------------------------------------------------------- outputs

def write_values(path, params, theta):
    with open(path, "w") as f:
        for p, t in zip(params, theta):
            f.write("%s %d\n" % (p.name, int(round(t))))


def write_csv(path, state):
    params = state_params(state)
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["iteration", "games", "wins", "losses", "draws"] + [p.name for p in params])
        w.writerow([0, 0, 0, 0, 0] + [p.start for p in params])
        games = wins = losses = draws = 0
        for i, (_, pw, pl, pd, theta) in enumerate(state["history"], 1):
            games += pw + pl + pd
            wins, losses, draws = wins + pw, losses + pl, draws + pd
            w.writerow([i, games, wins, losses, draws] + ["%.3f" % t for t in theta])


COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
           "#bcbd22", "#17becf"]


def svg_plot(state):
    """Each value's path as a share of its [min, max] range against the iteration."""
    params = state_params(state)
    rows = [[p.start for p in params]] + [h[4] for h in state["history"]]
    width, height, left, right, top, bottom = 900, 420, 60, 260, 30, 50
    pw, ph = width - left - right, height - top - bottom
    n = max(len(rows) - 1, 1)
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="18">SPSA: values as a share of their range, %d iterations</text>' % (left, len(rows) - 1),
           '<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="black"/>' % (left, top, pw, ph)]
    for i in range(5):
        y = top + ph - ph * i / 4
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y, left + pw, y))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>' % (left - 5, y + 4, i / 4))
    for i in range(5):
        x = left + pw * i / 4
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x, top + ph + 18, round(n * i / 4)))
    out.append('<text x="%d" y="%d" text-anchor="middle">iteration</text>' % (left + pw / 2, height - 10))
    for j, p in enumerate(params):
        colour = COLOURS[j % len(COLOURS)]
        dash = "" if j < len(COLOURS) else ' stroke-dasharray="4 3"'
        points = " ".join("%.1f,%.1f" % (left + pw * i / n, top + ph - ph * (row[j] - p.lo) / (p.hi - p.lo))
                          for i, row in enumerate(rows))
        out.append('<polyline fill="none" stroke="%s"%s stroke-width="1.5" points="%s"/>' % (colour, dash, points))
        y = top + 14 * j + 6
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s"%s stroke-width="2"/>'
                   % (left + pw + 10, y, left + pw + 30, y, colour, dash))
        out.append('<text x="%d" y="%d">%s %.1f → %.1f</text>'
                   % (left + pw + 35, y + 4, p.name, p.start, rows[-1][j]))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write_outputs(directory, state):
    params = state_params(state)
    write_values(os.path.join(directory, "values.txt"), params, state["theta"])
    write_csv(os.path.join(directory, "paths.csv"), state)
    with open(os.path.join(directory, "paths.svg"), "w", encoding="utf-8") as f:
        f.write(svg_plot(state))


# ---------------------------------------------------------------- games

SCORE_LINE = re.compile(r"Score of plus vs minus: (\d+) - (\d+) - (\d+)")
FAULT_WORDS = re.compile(r"loses on time|disconnect|illegal|crash|stall", re.IGNORECASE)


def parse_fastchess(output):
    """(wins, losses, draws, faults) of plus from fastchess's cutechess-style output."""
    scores = SCORE_LINE.findall(output)
    if not scores:
        return None
    w, l, d = (int(x) for x in scores[-1])
    faults = sum(1 for line in output.splitlines() if line.startswith("Finished game") and FAULT_WORDS.search(line))
    return w, l, d, faults


def engine_options(engine, names):
    """The option names the engine lists in its "uci" answer."""
    try:
        out = subprocess.run([engine], input="uci\nquit\n", capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError) as e:
        raise ParamError("cannot run %s: %s" % (engine, e)) from None
    listed = set(re.findall(r"^option name (.+?) type ", out, re.MULTILINE))
    return [n for n in names if n not in listed]


def count_openings(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.strip() and not line.startswith("#"))
    except OSError as e:
        raise ParamError("cannot read the openings: %s" % e) from None


class Runner:
    def __init__(self, args, state, state_path):
        self.args, self.state, self.state_path = args, state, state_path
        self.params = state_params(state)
        self.lock = threading.Lock()
        self.inflight = 0
        self.children = set()
        self.stopping = False
        self.error = None
        self.openings = count_openings(args.openings)
        order = list(range(self.openings))
        random.Random("%s:openings" % state["seed"]).shuffle(order)
        self.order = order
        self.deadline = args.until

    def should_stop(self):
        if self.stopping or self.error:
            return True
        if self.deadline and datetime.datetime.now(datetime.timezone.utc) >= self.deadline:
            return True
        return self.state["done"] + self.inflight >= self.state["iterations"]

    def command(self, k, plus, minus, workdir):
        a = self.args
        opening = self.order[k % self.openings] + 1
        cmd = [a.fastchess]
        for name, values in (("plus", plus), ("minus", minus)):
            cmd += ["-engine", "cmd=" + a.engine, "name=" + name]
            cmd += ["option.%s=%d" % (p.name, v) for p, v in zip(self.params, values)]
        cmd += ["-each", "tc=" + a.tc] + ["option." + o for o in a.option]
        cmd += ["-openings", "file=" + a.openings, "format=epd", "order=sequential", "start=%d" % opening,
                "-rounds", "1", "-games", "2", "-repeat", "-concurrency", "2", "-output", "format=cutechess",
                "-pgnout", "file=" + os.path.join(os.path.abspath(a.dir), "games.pgn")]
        return cmd

    def play(self, k, plus, minus):
        with tempfile.TemporaryDirectory(prefix="spsa-") as workdir:  # fastchess writes config.json here
            for attempt in range(2):
                try:
                    proc = subprocess.Popen(self.command(k, plus, minus, workdir), cwd=workdir, text=True,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                except OSError as e:
                    raise RuntimeError("cannot start %s: %s" % (self.args.fastchess, e))
                with self.lock:
                    self.children.add(proc)
                output, _ = proc.communicate()
                with self.lock:
                    self.children.discard(proc)
                if self.stopping:
                    return None
                result = parse_fastchess(output)
                if result and sum(result[:3]) == 2:
                    return result
                sys.stderr.write("iteration %d: no result from fastchess (exit %s), %s\n%s\n"
                                 % (k, proc.returncode, "retrying" if attempt == 0 else "giving up",
                                    output[-2000:]))
        raise RuntimeError("fastchess gave no result twice in a row")

    def worker(self):
        while True:
            with self.lock:
                if self.should_stop():
                    return
                st = self.state
                k = st["done"] + self.inflight
                self.inflight += 1
                flips = flips_for(st["seed"], k, len(self.params))
                plus, minus = perturbed(self.params, st["theta"], k, st["iterations"], flips)
            try:
                result = self.play(k, plus, minus)
            except RuntimeError as e:
                with self.lock:
                    self.error = str(e)
                    self.inflight -= 1
                return
            with self.lock:
                self.inflight -= 1
                if result is None:
                    return
                w, l, d, faults = result
                st["theta"] = update(self.params, st["theta"], k, st["iterations"], flips, w - l)
                st["done"] += 1
                st["wins"] += w
                st["losses"] += l
                st["draws"] += d
                st["faults"] = st.get("faults", 0) + faults
                st["history"].append([k, w, l, d, st["theta"]])
                save_state(self.state_path, st)
                if st["done"] % self.args.report_every == 0:
                    write_outputs(self.args.dir, st)
                print("%s iteration %d/%d: +%d -%d =%d  (total +%d -%d =%d, faults %d)  %s" % (
                    datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S"), st["done"],
                    st["iterations"], w, l, d, st["wins"], st["losses"], st["draws"], st["faults"],
                    " ".join("%s=%.1f" % (p.name, t) for p, t in zip(self.params, st["theta"]))), flush=True)

    def stop(self, *_):
        self.stopping = True
        with self.lock:
            for proc in list(self.children):
                proc.terminate()

    def run(self):
        signal.signal(signal.SIGTERM, self.stop)
        signal.signal(signal.SIGINT, self.stop)
        threads = [threading.Thread(target=self.worker) for _ in range(max(1, self.args.concurrency // 2))]
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(0.5)
        write_outputs(self.args.dir, self.state)
        if self.error:
            raise RuntimeError(self.error)


def parse_until(text):
    """"HH:MM" (UTC, today, or tomorrow if already past) or an ISO date-time."""
    now = datetime.datetime.now(datetime.timezone.utc)
    m = re.fullmatch(r"(\d{1,2}):(\d{2})", text)
    if m:
        t = now.replace(hour=int(m.group(1)), minute=int(m.group(2)), second=0, microsecond=0)
        return t if t > now else t + datetime.timedelta(days=1)
    t = datetime.datetime.fromisoformat(text)
    return t if t.tzinfo else t.replace(tzinfo=datetime.timezone.utc)


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    shared = os.path.normpath(os.path.join(here, "..", "..", "..", "shared"))
    ap = argparse.ArgumentParser(description="SPSA tuning of the tuning build's search values by games.")
    sub = ap.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run", help="start a run, or resume the one in --dir")
    run.add_argument("--dir", required=True, help="run folder: state.json, games.pgn, values.txt, paths.csv/svg")
    run.add_argument("--params", help="parameter file (needed to start; on resume it must match the state)")
    run.add_argument("--engine", required=True, help="the tuning build's binary (-DVOREL_TUNE=ON)")
    run.add_argument("--iterations", type=int, help="pairs of games in the whole run (N of the schedule)")
    run.add_argument("--tc", default="8+0.08")
    run.add_argument("--concurrency", type=int, default=4, help="games at once (two per pair)")
    run.add_argument("--openings", default=os.path.join(shared, "tools", "match", "openings.epd"))
    run.add_argument("--fastchess", default=os.path.join(shared, "tools", "fastchess", "fastchess"))
    run.add_argument("--option", action="append", default=["Hash=16", "Threads=1", "Experience Enabled=false"],
                     help="NAME=VALUE for both engines (repeatable; Hash=16, Threads=1 and "
                          "Experience Enabled=false are always given first)")
    run.add_argument("--seed", default="1")
    run.add_argument("--until", type=parse_until, help="start no pair after this time (HH:MM UTC)")
    run.add_argument("--report-every", type=int, default=10, help="rewrite values/CSV/SVG every this many pairs")
    rep = sub.add_parser("report", help="rewrite values.txt, paths.csv and paths.svg from the state")
    rep.add_argument("--dir", required=True)
    args = ap.parse_args(argv)

    state_path = os.path.join(args.dir, "state.json")
    try:
        if args.command == "report":
            state = load_state(state_path)
            write_outputs(args.dir, state)
            return 0
        os.makedirs(args.dir, exist_ok=True)
        given = None
        if args.params:
            try:
                with open(args.params) as f:
                    given = parse_params(f.read(), args.params)
            except OSError as e:
                raise ParamError("cannot read %s: %s" % (args.params, e)) from None
        if os.path.exists(state_path):
            state = load_state(state_path)
            if given is not None and given != state_params(state):
                raise ParamError("%s differs from the parameters of the run in %s" % (args.params, args.dir))
            if args.iterations and args.iterations != state["iterations"]:
                raise ParamError("the run in %s has %d iterations" % (args.dir, state["iterations"]))
            print("resuming at iteration %d of %d" % (state["done"], state["iterations"]), flush=True)
        else:
            if given is None or not args.iterations:
                raise ParamError("a new run needs --params and --iterations")
            state = new_state(given, args.iterations, args.seed)
            save_state(state_path, state)
        missing = engine_options(args.engine, [p.name for p in state_params(state)])
        if missing:
            raise ParamError("%s does not list %s: is it a tuning build (-DVOREL_TUNE=ON)?"
                             % (args.engine, ", ".join(missing)))
        if not os.access(args.fastchess, os.X_OK):
            raise ParamError("fastchess not found at %s (give --fastchess)" % args.fastchess)
        Runner(args, state, state_path).run()
    except (ParamError, RuntimeError) as e:
        sys.stderr.write("spsa: %s\n" % e)
        return 1
    print("done %d of %d iterations; values in %s" % (state["done"], state["iterations"],
                                                       os.path.join(args.dir, "values.txt")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
