#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its own folder may not include.

The folders and what each may include are read from the Layout table of README.md: a row names
its folder(s) in backticks in the first column and the folders it may include in backticks in the
third ("any" for tests and benchmarks, which are not checked). The declared graph must run one way only (no folder reaches itself through it), so two
folders never include each other.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = ('.cc', '.h', '.def')
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def read_layout(readme):
    """Returns {folder: set of folders it may include} from the README's Layout table."""
    floors = {}
    in_layout = False
    for line in open(readme, encoding='utf-8'):
        if line.startswith('## '):
            in_layout = line.strip() == '## Layout'
            continue
        if not in_layout or not line.startswith('|'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 3 or set(cells[0]) <= set('-: '):
            continue
        folders = [f.rstrip('/') for f in re.findall(r'`([^`]+)`', cells[0])]
        allowed = {f.rstrip('/') for f in re.findall(r'`([^`]+)`', cells[2])}
        for f in folders:
            floors[f] = None if cells[2] == 'any' else allowed
    return floors


def find_cycle(floors):
    state = {}

    def visit(node, path):
        state[node] = 'open'
        for nxt in sorted(floors.get(node) or ()):
            if state.get(nxt) == 'open':
                return path + [node, nxt]
            if nxt not in state:
                cycle = visit(nxt, path + [node])
                if cycle:
                    return cycle
        state[node] = 'done'
        return None

    for node in sorted(floors):
        if node not in state:
            cycle = visit(node, [])
            if cycle:
                return cycle
    return None


def floor_of(path, floors):
    """The folder of the table that holds path: the longest matching row."""
    best = None
    for f in floors:
        if (path + '/').startswith(f + '/') and (best is None or len(f) > len(best)):
            best = f
    return best


def main():
    floors = read_layout(os.path.join(ROOT, 'README.md'))
    if not floors:
        print('check-floors: README.md has no Layout table with folders', file=sys.stderr)
        return 2
    cycle = find_cycle(floors)
    if cycle:
        print('check-floors: the Layout table runs in a circle: ' + ' -> '.join(cycle),
              file=sys.stderr)
        return 1
    bad = []
    for top in sorted(floors):
        base = os.path.join(ROOT, top)
        if floors[top] is None or not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), ROOT)
                own = floor_of(rel, floors)
                if own != top:
                    continue  # a sub-folder with its own row is walked under that row
                with open(os.path.join(dirpath, name), encoding='utf-8', errors='replace') as src:
                    for number, text in enumerate(src, 1):
                        m = INCLUDE.match(text)
                        if not m or '/' not in m.group(1):
                            continue
                        target = floor_of(m.group(1), floors)
                        if target is None or target == own or target in floors[own]:
                            continue
                        bad.append(f'{rel}:{number}: {own}/ may not include {m.group(1)}')
    for line in bad:
        print(line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
