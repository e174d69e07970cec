#!/usr/bin/env python3
"""Fails when product files include each other, directly or through a chain.

A header and its source file count as one unit: A.cpp including B.h while B.cpp includes A.h is a
circle. Includes, quoted or in angle brackets, are resolved to the repository's files by base name;
tests, benchmarks, fuzz targets, the local exchange and the build folders are left out. In a git
checkout the files git tracks are read (so no build folder of any preset is), elsewhere the tree.
"""
import os
import re
import subprocess
import sys

SKIP = {"tests", "bench", "fuzz", "exchange", "build", "packaging", "docs", "scripts"}
INCLUDE = re.compile(r'^\s*#\s*include\s+["<]([^">]+)[">]', re.MULTILINE)
SOURCES = (".h", ".cpp", ".inc")


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    if not out:
        return None
    files = []
    for name in sorted(out.decode("utf-8", "replace").split("\0")):
        top = name.split("/", 1)[0]
        if name.endswith(SOURCES) and "/" in name and not top.startswith(".") and top not in SKIP:
            files.append(os.path.join(root, name))
    return files


def product_files(root):
    tracked = tracked_files(root)
    if tracked is not None:
        yield from tracked
        return
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if top.startswith(".") or top in SKIP or not os.path.isdir(path):
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCES):
                    yield os.path.join(folder, name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    files = list(product_files(root))
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)

    def unit(path):
        return os.path.splitext(path)[0]

    graph = {}
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        edges = graph.setdefault(unit(path), [])
        for inc in INCLUDE.findall(text):
            for target in by_name.get(os.path.basename(inc), []):
                if unit(target) != unit(path) and unit(target) not in edges:
                    edges.append(unit(target))

    # Tarjan's strongly connected components: every component of more than one unit is a circle.
    index, low, on_stack, stack, circles = {}, {}, set(), [], []
    sys.setrecursionlimit(10000)

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                circles.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)

    for circle in circles:
        print("include cycle among: " + ", ".join(os.path.relpath(u, root) for u in circle), file=sys.stderr)
    if circles:
        return 1
    print("include cycles: none among %d files" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
