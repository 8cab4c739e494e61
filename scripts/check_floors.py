#!/usr/bin/env python3
"""Fails when a station file includes a header of a folder above its own.

The floors come from scripts/floors.txt (lowest first; folders on one line
share a floor). Every quoted include that names a file of the tree, found as
the compiler finds it (beside the including file, then from the root), is
checked: its folder's floor must not be above the includer's. Tests,
benchmarks and fuzz targets may include anything, and build trees (folders
holding a CMakeCache.txt) are not read. A folder holding code that no floor
names is an error too, so that a new folder gets its place.

Usage: check_floors.py [--root DIR] [--floors FILE]
Prints one line per fault (file:line: ...) and exits 1 when there is any.
"""

import argparse
import os
import re
import sys

CODE_SUFFIXES = ('.h', '.hh', '.hpp', '.inc', '.ipp', '.c', '.cc', '.cpp', '.cxx')
FREE_FOLDERS = ('tests', 'bench', 'fuzz')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_floors(path):
    """Folder -> floor number (0 lowest), in the order of the file."""
    floors = {}
    level = 0
    with open(path, encoding='utf-8') as f:
        for line in f:
            names = line.split('#', 1)[0].split()
            if not names:
                continue
            for name in names:
                name = name.strip('/')
                if name in floors:
                    raise SystemExit(f'{path}: {name} is named twice')
                floors[name] = level
            level += 1
    return floors


def owner(rel, floors):
    """The longest folder of the floors that holds rel, or None."""
    parts = rel.split('/')[:-1]
    while parts:
        name = '/'.join(parts)
        if name in floors:
            return name
        parts.pop()
    return None


def code_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == '.':
            rel_dir = ''
            dirnames[:] = [d for d in dirnames if d not in FREE_FOLDERS]
        dirnames[:] = [d for d in dirnames if not d.startswith('.')
                       and not os.path.exists(os.path.join(dirpath, d, 'CMakeCache.txt'))]
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(CODE_SUFFIXES):
                yield os.path.join(rel_dir, name).replace(os.sep, '/')


def resolve(root, includer, target):
    """The include as the tree's root-relative path, or None outside the tree."""
    for base in (os.path.dirname(includer), ''):
        rel = os.path.normpath(os.path.join(base, target)).replace(os.sep, '/')
        if not rel.startswith('../') and os.path.isfile(os.path.join(root, rel)):
            return rel
    return None


def check(root, floors):
    faults = []
    unplaced = set()
    for rel in code_files(root):
        own = owner(rel, floors)
        if own is None:
            unplaced.add(os.path.dirname(rel) or '.')
            continue
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                if target is None:
                    continue
                if target.split('/', 1)[0] in FREE_FOLDERS:
                    faults.append(f'{rel}:{number}: includes {target} of {target.split("/", 1)[0]}/, '
                                  f'which only tests, benchmarks and fuzz targets may use')
                    continue
                theirs = owner(target, floors)
                if theirs is not None and floors[theirs] > floors[own]:
                    faults.append(f'{rel}:{number}: includes {target}: {theirs}/ stands above {own}/')
    for folder in sorted(unplaced):
        faults.append(f'{folder}/: holds code but scripts/floors.txt gives it no floor')
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--floors', default=None)
    args = parser.parse_args()
    floors = read_floors(args.floors or os.path.join(args.root, 'scripts', 'floors.txt'))
    faults = check(args.root, floors)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} fault(s) against the floors of scripts/floors.txt')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
