#!/usr/bin/env python3
"""Plots the Elo of each shipped network against the classical evaluation.

Reads docs/shipped_networks.csv (network, file, parent, elo, error, games:
each network's Elo against the classical evaluation at 10+0.1 over all the
games it played there, with the 95% error bar) and writes docs/generations.svg.
Plain Python, no libraries:

    python3 tools/plot_generations.py [--csv FILE] [--out FILE]
"""
import argparse
import csv
import math
import os
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "docs")

WIDTH, HEIGHT = 640, 400
LEFT, RIGHT, TOP, BOTTOM = 70, 20, 50, 60


def read_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        raise SystemExit(f"{path}: no networks")
    for r in rows:
        for key in ("elo", "error"):
            r[key] = float(r[key])
        r["games"] = int(r["games"])
    return rows


def svg(rows):
    lo = min(0.0, min(r["elo"] - r["error"] for r in rows))
    hi = max(r["elo"] + r["error"] for r in rows)
    step = 20
    lo = math.floor(lo / step) * step
    hi = math.ceil(hi / step) * step
    plotW, plotH = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(i):
        return LEFT + plotW * (i + 0.5) / len(rows)

    def y(v):
        return TOP + plotH * (hi - v) / (hi - lo)

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
        f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif" font-size="12">',
        f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
        f'<text x="{WIDTH / 2}" y="22" text-anchor="middle" font-size="15">'
        "Shipped networks against the classical evaluation (10+0.1, 95% error bars)</text>",
    ]
    for v in range(int(lo), int(hi) + 1, step):
        out.append(f'<line x1="{LEFT}" y1="{y(v):.1f}" x2="{WIDTH - RIGHT}" y2="{y(v):.1f}" '
                   f'stroke="{"#888" if v == 0 else "#ddd"}"/>')
        out.append(f'<text x="{LEFT - 8}" y="{y(v) + 4:.1f}" text-anchor="end">{f"{v:+d}" if v else "0"}</text>')
    out.append(f'<text x="18" y="{TOP + plotH / 2}" text-anchor="middle" '
               f'transform="rotate(-90 18 {TOP + plotH / 2})">Elo against classical</text>')
    points = []
    for i, r in enumerate(rows):
        cx, cy = x(i), y(r["elo"])
        points.append(f"{cx:.1f},{cy:.1f}")
        top, bottom = y(r["elo"] + r["error"]), y(r["elo"] - r["error"])
        out.append(f'<line x1="{cx:.1f}" y1="{top:.1f}" x2="{cx:.1f}" y2="{bottom:.1f}" stroke="#36c"/>')
        for end in (top, bottom):
            out.append(f'<line x1="{cx - 5:.1f}" y1="{end:.1f}" x2="{cx + 5:.1f}" y2="{end:.1f}" stroke="#36c"/>')
        out.append(f'<text x="{cx + 8:.1f}" y="{cy - 6:.1f}">{r["elo"]:+.0f}</text>')
        out.append(f'<text x="{cx:.1f}" y="{HEIGHT - BOTTOM + 18}" text-anchor="middle">'
                   f'{escape(r["network"])}</text>')
        out.append(f'<text x="{cx:.1f}" y="{HEIGHT - BOTTOM + 33}" text-anchor="middle" fill="#666" '
                   f'font-size="10">{r["games"]} games</text>')
    out.append(f'<polyline points="{" ".join(points)}" fill="none" stroke="#36c" stroke-width="2"/>')
    for p in points:
        cx, cy = p.split(",")
        out.append(f'<circle cx="{cx}" cy="{cy}" r="4" fill="#36c"/>')
    out.append(f'<text x="{WIDTH - RIGHT}" y="{y(0) - 5:.1f}" text-anchor="end" fill="#666">classical</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--csv", default=os.path.join(DOCS, "shipped_networks.csv"))
    ap.add_argument("--out", default=os.path.join(DOCS, "generations.svg"))
    args = ap.parse_args()
    with open(args.out, "w") as f:
        f.write(svg(read_rows(args.csv)))
    print(f"wrote {os.path.normpath(args.out)}")


if __name__ == "__main__":
    main()
