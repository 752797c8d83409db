#!/usr/bin/env python3
"""Checks the source layers: code in a folder includes headers of its own folder or earlier layers only.

Usage: check_layers.py [--expect FILE] SRC_ROOT

Scans every `#include "..."` and `#include <Q...>` line of the C++ files under SRC_ROOT (and, in
src/util and src/ondisk, every `#include <...>`: standard headers only) and prints each violation
as `file:line: <folder> includes <header> <why>` (file relative to SRC_ROOT's parent).
Exit status 1 when there is any, else 0. With --expect FILE the violations must be exactly the lines
of FILE (blank lines and lines starting with '#' ignored): exit 0 when they are, else 1 with the
difference, so a tree made to break the rules shows that each break is still caught.
"""

import argparse
import os
import re
import sys

# Lowest first. Folders on one row are siblings: none includes another. A row's rank orders it.
CORE_LAYERS = [
    # Small standard-only helpers (bit math, byte order, letter case) that every layer uses.
    ["util"],
    ["platform/win32"],
    ["base"],
    ["ondisk"],
    ["fs/ntfs", "fs/fat", "fs/ext2"],
    # The write-free entry points run the engines' own code with their device layers write-free.
    ["fs/dryrun"],
    ["disk"],
    ["recovery"],
    ["recovery/ntfs", "recovery/fat", "recovery/carve"],
    ["partition/ops"],
    ["partition/exec"],
    ["sysinfo"],
]
# The view/ folders (src/<core folder>/view/) sit between platform/qt and controls, as siblings.
GUI_LAYERS_BEFORE_VIEWS = [["platform/qt"]]
GUI_LAYERS_AFTER_VIEWS = [["controls"], ["app"], ["dialogs"], ["panel"]]

VIEW_RANK = len(CORE_LAYERS) + len(GUI_LAYERS_BEFORE_VIEWS)
FIRST_GUI_RANK = len(CORE_LAYERS)
# The program's entry (the source root's main.cpp) sits above every layer: it wires the upper
# layers' services into the shell.
ENTRY_FILE = "main.cpp"
ENTRY_RANK = VIEW_RANK + 1 + len(GUI_LAYERS_AFTER_VIEWS)

# Folders that include standard headers and the named folders' headers only: the helpers below
# every layer, and pure byte parsing.
STANDARD_ONLY_FOLDERS = {"util": {"util"}, "ondisk": {"ondisk", "util"}}

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected
filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream
queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple type_traits
typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h stdarg.h
stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())


def layer_table():
    """Folder -> (rank, row of siblings) for every named folder."""
    table = {}
    rows = CORE_LAYERS + GUI_LAYERS_BEFORE_VIEWS
    for rank, row in enumerate(rows):
        for folder in row:
            table[folder] = rank
    for offset, row in enumerate(GUI_LAYERS_AFTER_VIEWS):
        for folder in row:
            table[folder] = VIEW_RANK + 1 + offset
    return table


LAYERS = layer_table()


def folder_of(relative_path):
    """The layer folder a path under the source root belongs to, and its rank; (None, None) if none."""
    if relative_path == ENTRY_FILE:
        return ENTRY_FILE, ENTRY_RANK
    parts = relative_path.split("/")[:-1]
    if "view" in parts:
        return "/".join(parts[: parts.index("view") + 1]), VIEW_RANK
    for length in range(len(parts), 0, -1):
        folder = "/".join(parts[:length])
        if folder in LAYERS:
            return folder, LAYERS[folder]
    return None, None


def core_folder_of_view(view_folder):
    return view_folder[: -len("/view")]


def may_include(folder, rank, target_folder, target_rank):
    """None when allowed, else why not."""
    if target_folder == folder:
        return None
    if rank == VIEW_RANK and target_folder == core_folder_of_view(folder):
        return None
    if target_rank > rank:
        return "of a later layer"
    if target_rank == rank:
        return "of a sibling layer"
    return None


def resolve(src_root, including_file, header):
    """The header's path relative to src_root: beside the including file first, then from the root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), header))
    if os.path.isfile(beside) and beside.startswith(src_root + os.sep):
        return os.path.relpath(beside, src_root).replace(os.sep, "/")
    return os.path.normpath(header).replace(os.sep, "/")


def is_qt_header(header):
    return re.match(r"Q[A-Za-z]", header) is not None


def check_file(src_root, path, report):
    relative = os.path.relpath(path, src_root).replace(os.sep, "/")
    shown = os.path.relpath(path, os.path.dirname(src_root))
    folder, rank = folder_of(relative)
    if folder is None:
        report(f"{shown}:1: {relative} is in no layer")
        return
    standard_only = folder in STANDARD_ONLY_FOLDERS
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, header = match.group(1) == '"', match.group(2).strip()
            where = f"{shown}:{number}: {folder} includes {header if quoted else '<' + header + '>'}"
            own = quoted or os.path.isfile(os.path.join(src_root, header))
            if not own:
                if is_qt_header(header) and rank < FIRST_GUI_RANK:
                    report(f"{where}, a Qt header in a core layer")
                elif standard_only and header not in STANDARD_HEADERS:
                    report(f"{where}, but {folder} may include standard headers only")
                continue
            target = resolve(src_root, path, header)
            target_folder, target_rank = folder_of(target)
            if target_folder is None:
                if os.path.isfile(os.path.join(src_root, target)):
                    report(f"{where} of no layer")
                continue  # not ours: a generated or third-party header
            if standard_only and target_folder not in STANDARD_ONLY_FOLDERS[folder]:
                allowed = " and ".join(sorted(STANDARD_ONLY_FOLDERS[folder]))
                report(f"{where}, but {folder} may include standard headers and those of {allowed} only")
                continue
            why = may_include(folder, rank, target_folder, target_rank)
            if why:
                report(f"{where} {why}")


def violations(src_root):
    found = []
    for directory, subdirectories, files in os.walk(src_root):
        subdirectories.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                check_file(src_root, os.path.join(directory, name), found.append)
    return found


def expected_lines(path):
    with open(path, encoding="utf-8") as expected:
        return [line.rstrip("\n") for line in expected if line.strip() and not line.startswith("#")]


def main():
    parser = argparse.ArgumentParser(description="Checks that code includes only its own and earlier layers.")
    parser.add_argument("src_root", help="the source root (the folder holding base/, disk/, ...)")
    parser.add_argument("--expect", metavar="FILE", help="the exact violations the tree must show")
    arguments = parser.parse_args()
    src_root = os.path.abspath(arguments.src_root)
    if not os.path.isdir(src_root):
        print(f"{arguments.src_root}: no such folder", file=sys.stderr)
        return 2
    found = violations(src_root)
    for line in found:
        print(line)
    if arguments.expect is None:
        return 1 if found else 0
    expected = expected_lines(arguments.expect)
    missing = [line for line in expected if line not in found]
    unexpected = [line for line in found if line not in expected]
    for line in missing:
        print(f"expected but not reported: {line}", file=sys.stderr)
    for line in unexpected:
        print(f"reported but not expected: {line}", file=sys.stderr)
    return 1 if missing or unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
