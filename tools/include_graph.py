#!/usr/bin/env python3
"""Prints the includes that cross from one source folder to another and fails
when a folder includes a folder above it in the layer order.

Usage: tools/include_graph.py [--check] [source root, default src]
"""
import os
import re
import sys

# Lowest first: a folder may include itself and the folders before it. The
# network code is a part of the evaluation and shares its layer.
LAYERS = ["util", "board", "eval", "tablebases", "learning", "search", "frontend"]
SAME_LAYER = {"eval/nnue": "eval"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer a path (relative to the source root) belongs to."""
    parts = path.replace(os.sep, "/").split("/")
    if len(parts) >= 3 and parts[0] == "eval" and parts[1] == "nnue":
        return "eval/nnue"
    return parts[0] if len(parts) > 1 else ""


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    edges = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            src = folder_of(rel)
            with open(full, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.normpath(os.path.join(os.path.dirname(rel), m.group(1)))
                    if not os.path.exists(os.path.join(root, target)):
                        target = os.path.normpath(m.group(1))
                    dst = folder_of(target)
                    if dst and dst != src:
                        edges.setdefault((src, dst), []).append(rel)
    bad = 0
    rank = {name: i for i, name in enumerate(LAYERS)}
    rank.update({sub: rank[top] for sub, top in SAME_LAYER.items()})
    for (src, dst), files in sorted(edges.items(), key=lambda e: (rank.get(e[0][0], 99), rank.get(e[0][1], 99))):
        up = rank.get(dst, 99) > rank.get(src, 99)
        bad += up
        print("%-10s -> %-10s %3d  %s" % (src, dst, len(files), "UP: " + " ".join(sorted(set(files))) if up else ""))
    if bad:
        print("%d folder pair(s) include a folder above them" % bad)
    else:
        print("every include points down (%s)" % " <- ".join(LAYERS))
    return 1 if (bad and check) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
