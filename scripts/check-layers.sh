#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the layers of src/ from the #include "..." lines: no file includes a
# header of a higher layer, no room includes a room beside it, and no two
# pieces include each other, directly or in a loop. A piece is a file pair:
# name.h and name.cpp count as one node.
#
# The layers, lowest first, and what each may use (its own room and every
# room listed before it):
#   platform/base      the ways out of the program (exit, signals, hooks)
#   platform/console   the PC console over a terminal or headless
#   platform/dos/basics  the services' interface, codes, names, times, values
#   platform/dos/drives  the drive map, DOS paths, directory entries, the watch
#   platform/dos/workers the pool of worker threads: its threads, lock, run and window
#   platform/dos/ahead   the host work the pool runs ahead (copies, holds), and its matching
#   platform/dos/files   DOS attributes and open files
#   platform/dos/commit  the safe replace, a copy's metadata, the block transfer
#   platform/dos       the DOS file services over host directories (the rest)
#   platform/host      the command line and the platform's start
#   screen             windows, panels and prompts drawn on the console
#   dirtables          the directory tables, their scan and list windows
#   mirror | remove    the mirror job and the remove job (not each other)
#   shell              the menus, the program-wide flags and the start-up
#   top                src/host_main.cpp, the program's main()
#
# Usage: scripts/check-layers.sh [SRC_DIR]   (default: src/ of this checkout)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "${1:-$top/src}" <<'PYTHON'
import os
import re
import sys

src = os.path.abspath(sys.argv[1])

# Rooms, lowest first; rooms on one line share a level and may not use
# each other.
LEVELS = [
    ["platform/base"],
    ["platform/console"],
    ["platform/dos/basics"],
    ["platform/dos/drives"],
    ["platform/dos/workers"],
    ["platform/dos/ahead"],
    ["platform/dos/files"],
    ["platform/dos/commit"],
    ["platform/dos"],
    ["platform/host"],
    ["screen"],
    ["dirtables"],
    ["mirror", "remove"],
    ["shell"],
    ["top"],
]
LEVEL_OF = {room: level for level, rooms in enumerate(LEVELS) for room in rooms}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
problems = []


def room_of(relative):
    folder = os.path.dirname(relative)
    if folder == "":
        return "top"
    for room in sorted(LEVEL_OF, key=len, reverse=True):
        if folder == room or folder.startswith(room + "/"):
            return room
    return None


def piece_of(relative):
    return os.path.splitext(relative)[0]


edges = {}  # piece -> {included piece: first "file:line" that includes it}
pieces = set()
for folder, _, names in os.walk(src):
    for name in sorted(names):
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, src).replace(os.sep, "/")
        room = room_of(relative)
        if room is None:
            problems.append(f"{relative}: in no room of the layer list")
            continue
        piece = piece_of(relative)
        pieces.add(piece)
        edges.setdefault(piece, {})
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                where = f"{relative}:{number}"
                if not os.path.isfile(os.path.join(src, included)):
                    problems.append(f'{where}: "{included}" is no header under src/')
                    continue
                target_room = room_of(included)
                target = piece_of(included)
                if target == piece:
                    continue
                if target_room is None:
                    problems.append(f'{where}: "{included}" is in no room')
                    continue
                if LEVEL_OF[target_room] > LEVEL_OF[room]:
                    problems.append(f'{where}: {room} includes "{included}" of the higher layer {target_room}')
                elif LEVEL_OF[target_room] == LEVEL_OF[room] and target_room != room:
                    problems.append(f'{where}: {room} includes "{included}" of the room beside it, {target_room}')
                edges[piece].setdefault(target, where)

# Loops between pieces: the strongly connected components of the graph
# (Tarjan's algorithm, iterative).
index = {}
low = {}
on_stack = set()
stack = []
counter = 0
loops = []
for start in sorted(pieces):
    if start in index:
        continue
    work = [(start, iter(sorted(edges.get(start, {}))))]
    index[start] = low[start] = counter
    counter += 1
    stack.append(start)
    on_stack.add(start)
    while work:
        node, children = work[-1]
        advanced = False
        for child in children:
            if child not in index:
                index[child] = low[child] = counter
                counter += 1
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(edges.get(child, {})))))
                advanced = True
                break
            if child in on_stack:
                low[node] = min(low[node], index[child])
        if advanced:
            continue
        work.pop()
        if work:
            parent = work[-1][0]
            low[parent] = min(low[parent], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                loops.append(sorted(component))

# One shortest loop through the first piece of each component, edge by edge.
for component in loops:
    members = set(component)
    start = component[0]
    came_from = {}
    queue = [start]
    found = False
    while queue and not found:
        node = queue.pop(0)
        for child in sorted(edges[node]):
            if child not in members:
                continue
            if child == start:
                came_from[start] = node
                found = True
                break
            if child not in came_from:
                came_from[child] = node
                queue.append(child)
    path = [start]
    node = came_from[start]
    while node != start:
        path.append(node)
        node = came_from[node]
    path.append(start)
    path.reverse()
    lines = [f"  {edges[a][b]}: includes {b}" for a, b in zip(path, path[1:])]
    others = len(members) - (len(path) - 1)
    more = f" (and {others} more pieces in the same loop)" if others > 0 else ""
    problems.append("pieces that include each other: " + " -> ".join(path) + more + "\n" + "\n".join(lines))

if problems:
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"check-layers: {len(problems)} problem(s)", file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {len(pieces)} pieces, layers and loops fine")
PYTHON
