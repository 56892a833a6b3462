#!/usr/bin/env python3
"""Checks that no two tests or benchmarks share a loopback address by accident.

Tests and benchmarks listen on, and connect to, fixed 127.x.y.z addresses so
that each supply they start has an address of its own. The registry
(tests/loopback_addresses.txt) gives every address to one file. This check
reads the registry and every source under tests/ and bench/ and refuses:

- two entries of different files that share an address (or, on an address
  shared by all, the same fixed port);
- an address written in a file that the registry does not give to that file;
- an entry whose file no longer uses any of its addresses (or its port);
- a fixed port of an entry written in another file too.

An address written with a placeholder ("127.0.223.%1", f"127.18.7.{i}")
stands for every value of that part and of the parts after it.

Usage: check_loopback.py [--root DIR] [--registry FILE]
"""

import argparse
import ipaddress
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".py", ".sh", ".cmake", ".txt")
SKIPPED_FOLDERS = ("results", "fuzz_regressions", "__pycache__")
TOPS = ("tests", "bench")
SHARED = "*"
# This check and its own test write addresses as examples and fixtures.
UNCHECKED = ("tests/support/check_loopback.py", "tests/support/test_check_loopback.py")

_OCTET = r"(\d{1,3}|%\d|\{[^}\s]*\})"
_NUMBER = re.compile(r"(?<![\w.])(\d{4,5})(?![\w.])")
_ADDRESS = re.compile(r"(?<![\w.])127\." + _OCTET + r"\." + _OCTET + r"\." + _OCTET + r"(?![\w])")


class Entry:
    """One line's range of the registry, for one owner."""

    def __init__(self, owner, first, last, ports, line):
        self.owner = owner
        self.first = first
        self.last = last
        self.ports = ports  # (lowest, highest) fixed port, or None for the whole address
        self.line = line

    def text(self):
        span = str(ipaddress.IPv4Address(self.first))
        if self.last != self.first:
            span += "-" + str(ipaddress.IPv4Address(self.last))
        if self.ports is not None:
            span += ":%d" % self.ports[0]
            if self.ports[1] != self.ports[0]:
                span += "-%d" % self.ports[1]
        return span

    def meets(self, other):
        return self.first <= other.last and other.first <= self.last


def _address(text):
    value = int(ipaddress.IPv4Address(text))
    if value >> 24 != 127:
        raise ValueError("%s is not a loopback address" % text)
    return value


def parse_range(text):
    """"a.b.c.d", "a.b.c.d-e", "a.b.c.d-a.b.c.e", "a.b.c.0/24", "a.b.c.d:port" or "a.b.c.d:port-port"."""
    ports = None
    if ":" in text:
        text, port_text = text.split(":", 1)
        low, _, high = port_text.partition("-")
        ports = (int(low), int(high or low))
        if not 1 <= ports[0] <= ports[1] <= 65535:
            raise ValueError("ports %s are not a span within 1 to 65535" % port_text)
    if "/" in text:
        net = ipaddress.IPv4Network(text, strict=True)
        first, last = _address(str(net.network_address)), _address(str(net.broadcast_address))
    elif "-" in text:
        start, end = text.split("-", 1)
        first = _address(start)
        if "." not in end:
            end = start.rsplit(".", 1)[0] + "." + end
        last = _address(end)
    else:
        first = last = _address(text)
    if last < first:
        raise ValueError("%s ends before it begins" % text)
    if ports is not None and first != last:
        raise ValueError("fixed ports belong to one address, not to %s" % text)
    return first, last, ports


def parse_registry(text):
    """Returns (entries, problems). A line is: OWNER RANGE... [# note]."""
    entries, problems = [], []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        owner, ranges = line[0], line[1:]
        if not ranges:
            problems.append("registry line %d: %s has no addresses" % (number, owner))
        for item in ranges:
            try:
                first, last, ports = parse_range(item)
            except ValueError as error:
                problems.append("registry line %d: %s: %s" % (number, item, error))
                continue
            entries.append(Entry(owner, first, last, ports, number))
    return entries, problems


def scan(text):
    """Every loopback address written in `text`: (line, first, last, as written)."""
    found = []
    for match in _ADDRESS.finditer(text):
        parts = [127]
        for group in match.groups():
            parts.append(int(group) if group.isdigit() else None)
        if any(p is not None and p > 255 for p in parts):
            continue  # not an address: a test of what is refused
        low = high = 0
        wild = False
        for p in parts:
            wild = wild or p is None
            low = low * 256 + (0 if wild else p)
            high = high * 256 + (255 if wild else p)
        line = text.count("\n", 0, match.start()) + 1
        found.append((line, low, high, match.group(0)))
    return found


def source_files(root):
    for top in TOPS:
        for folder, subfolders, names in os.walk(os.path.join(root, top)):
            subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS)
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def _covered(low, high, entries):
    """Whether the union of `entries` holds every address from low to high."""
    at = low
    for e in sorted(entries, key=lambda e: e.first):
        if e.first > at:
            break
        at = max(at, e.last + 1)
        if at > high:
            return True
    return at > high


def check(root, registry_path):
    """Returns the list of problems, empty when every address has its one owner."""
    with open(registry_path, encoding="utf-8") as f:
        entries, problems = parse_registry(f.read())
    registry_name = os.path.relpath(registry_path, root).replace(os.sep, "/")

    texts = {}
    for path in source_files(root):
        if path == registry_name or path in UNCHECKED:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()

    for e in entries:
        if e.owner != SHARED and e.owner not in texts:
            problems.append("registry line %d: %s is not a source under %s" % (e.line, e.owner, ", ".join(TOPS)))

    # Two owners never meet, except an owner's fixed port on an address all share.
    for i, a in enumerate(entries):
        for b in entries[i + 1:]:
            if a.owner == b.owner or not a.meets(b):
                continue
            if a.ports is not None and b.ports is not None and (a.ports[1] < b.ports[0] or b.ports[1] < a.ports[0]):
                continue
            if (a.ports is None) != (b.ports is None) and SHARED in (a.owner, b.owner):
                continue
            problems.append("registry lines %d and %d: %s (%s) and %s (%s) share addresses"
                            % (a.line, b.line, a.text(), a.owner, b.text(), b.owner))

    used = {path: scan(text) for path, text in texts.items()}
    numbers = {path: {int(n) for n in _NUMBER.findall(text)} for path, text in texts.items()}
    for path, found in used.items():
        mine = [e for e in entries if e.owner in (path, SHARED)]
        for line, low, high, written in found:
            if not _covered(low, high, mine):
                problems.append("%s:%d: %s is not this file's in the registry" % (path, line, written))

    for e in entries:
        if e.owner == SHARED or e.owner not in texts:
            continue
        if e.ports is None:
            if not any(e.first <= high and low <= e.last for _, low, high, _ in used[e.owner]):
                problems.append("registry line %d: %s no longer uses %s" % (e.line, e.owner, e.text()))
            continue
        # A fixed port is the file's own; its address may be written by a helper the file calls.
        low, high = e.ports
        if not any(low <= n <= high for n in numbers[e.owner]):
            problems.append("registry line %d: %s no longer uses %s" % (e.line, e.owner, e.text()))
        for path, found in numbers.items():
            for n in sorted(n for n in found if low <= n <= high and path != e.owner):
                problems.append("%s: port %d is %s's (registry line %d)" % (path, n, e.owner, e.line))
    return problems


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--registry", default=None)
    args = parser.parse_args(argv)
    registry = args.registry or os.path.join(args.root, "tests", "loopback_addresses.txt")
    problems = check(args.root, registry)
    for p in problems:
        print(p)
    if problems:
        print("%d problem(s): give each address to one file in %s" % (len(problems), registry))
        return 1
    print("every loopback address has one owner")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
