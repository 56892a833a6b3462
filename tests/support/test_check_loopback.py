#!/usr/bin/env python3
"""The loopback registry's check, on small trees of its own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_loopback  # noqa: E402


class Tree:
    """A project folder with a registry and a few sources."""

    def __init__(self, registry, files):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.registry = os.path.join(self.root, "tests", "loopback_addresses.txt")
        self.write("tests/loopback_addresses.txt", registry)
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def problems(self):
        return check_loopback.check(self.root, self.registry)


A = "tests/a/tst_a.cpp"
B = "tests/b/tst_b.cpp"


class TestCheck(unittest.TestCase):
    def problems(self, registry, files):
        tree = Tree(registry, files)
        self.addCleanup(tree.dir.cleanup)
        return tree.problems()

    def test_each_file_on_its_own_addresses_passes(self):
        registry = ("* 127.0.0.1-9\n%s 127.0.50.1 127.0.60.0/24 127.0.0.1:28601-28692\n"
                    "%s 127.0.50.2-9 127.0.0.1:28701-28705 # b's\n" % (A, B))
        files = {
            A: 'start("127.0.50.1");\nseed("127.0.0.1");\nQString("127.0.60.%1").arg(n);\nServer(28601 + n)\n',
            B: 'start("127.0.50.2"); start("127.0.50.9");\nPORT = 28705\n',
        }
        self.assertEqual(self.problems(registry, files), [])

    def test_refused(self):
        cases = [
            # (what, registry, files, texts the one problem names)
            ("an address of another file",
             "%s 127.0.50.1\n%s 127.0.50.2\n" % (A, B),
             {A: '"127.0.50.1" "127.0.50.2"', B: '"127.0.50.2"'},
             ("tests/a/tst_a.cpp:1", "127.0.50.2", "not this file's")),
            ("an address nobody has",
             "%s 127.0.50.1\n" % A,
             {A: 'a("127.0.50.1");\nb("127.9.9.9");\n'},
             ("tests/a/tst_a.cpp:2", "127.9.9.9")),
            ("two entries that meet",
             "%s 127.0.50.0/24\n%s 127.0.50.200-210\n" % (A, B),
             {A: '"127.0.50.1"', B: '"127.0.50.201"'},
             ("registry lines 1 and 2", "share addresses")),
            ("a shared address given to a file too",
             "* 127.0.0.1-9\n%s 127.0.0.0/24\n" % A,
             {A: '"127.0.0.20"'},
             ("share addresses",)),
            ("a placeholder beyond the file's span",
             "%s 127.0.60.1-20\n" % A,
             {A: 'QString("127.0.60.%1").arg(i)'},
             ("127.0.60.%1", "not this file's")),
            ("a placeholder in an f-string beyond the span",
             "%s 127.18.7.0/24\n" % A,
             {"tests/a/test_a.py": 'f"127.18.{k}.1"', A: '"127.18.7.1"'},
             ("tests/a/test_a.py:1", "127.18.{k}.1")),
            ("an entry its file no longer uses",
             "%s 127.0.50.1 127.0.51.0/24\n" % A,
             {A: '"127.0.50.1"'},
             ("no longer uses 127.0.51.0-127.0.51.255",)),
            ("an entry of a file that is gone",
             "%s 127.0.50.1\ntests/gone.cpp 127.0.70.1\n" % A,
             {A: '"127.0.50.1"'},
             ("tests/gone.cpp is not a source",)),
            ("a fixed port written in another file",
             "* 127.0.0.1\n%s 127.0.0.1:10934\n" % A,
             {A: 'listen("127.0.0.1", 10934);', B: 'listen("127.0.0.1", 10934);'},
             ("tests/b/tst_b.cpp", "port 10934")),
            ("a port within another file's span of ports",
             "* 127.0.0.1\n%s 127.0.0.1:28601-28692\n" % A,
             {A: "Server(28601)", "tests/b/test_b.py": "Server(28650 + n)"},
             ("tests/b/test_b.py", "port 28650", "tests/a/tst_a.cpp's")),
            ("spans of ports that meet",
             "* 127.0.0.1\n%s 127.0.0.1:28601-28692\n%s 127.0.0.1:28690-28699\n" % (A, B),
             {A: "Server(28601)", B: "Server(28699)"},
             ("share addresses",)),
            ("a span of ports the file no longer uses",
             "* 127.0.0.1\n%s 127.0.0.1:28701-28705\n" % A,
             {A: "Server(28601)"},
             ("no longer uses 127.0.0.1:28701-28705",)),
            ("the same fixed port for two files",
             "* 127.0.0.1\n%s 127.0.0.1:10934\n%s 127.0.0.1:10934\n" % (A, B),
             {A: '"127.0.0.1"', B: '"127.0.0.1"'},
             ("share addresses",)),
            ("a line without a range",
             "%s\n%s 127.0.50.1\n" % (B, A),
             {A: '"127.0.50.1"', B: "nothing"},
             ("registry line 1", "has no addresses")),
        ]
        for what, registry, files, said in cases:
            with self.subTest(what):
                problems = self.problems(registry, files)
                self.assertTrue(any(all(t in p for t in said) for p in problems), problems)

    def test_ranges(self):
        rows = [
            ("127.0.50.1", "127.0.50.1", "127.0.50.1", None),
            ("127.0.40.30-53", "127.0.40.30", "127.0.40.53", None),
            ("127.20.0.0-127.20.1.255", "127.20.0.0", "127.20.1.255", None),
            ("127.31.0.0/16", "127.31.0.0", "127.31.255.255", None),
            ("127.0.0.1:10934", "127.0.0.1", "127.0.0.1", (10934, 10934)),
            ("127.0.0.1:28601-28692", "127.0.0.1", "127.0.0.1", (28601, 28692)),
        ]
        for text, first, last, port in rows:
            with self.subTest(text):
                got = check_loopback.parse_range(text)
                self.assertEqual(got, (check_loopback._address(first), check_loopback._address(last), port))
        for bad in ("10.0.0.1", "127.0.50.9-3", "127.0.50.0/33", "127.0.50.1/24", "127.0.50.1-9:80",
                    "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:20-10", "nonsense"):
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    check_loopback.parse_range(bad)

    def test_scan(self):
        rows = [
            ('"127.0.50.7:10001"', [("127.0.50.7", "127.0.50.7")]),
            ('"127.0.60.%1"', [("127.0.60.0", "127.0.60.255")]),
            ('"127.0.%1.%2"', [("127.0.0.0", "127.0.255.255")]),
            ("f'127.18.{i}.9'", [("127.18.0.0", "127.18.255.255")]),
            # Refused texts and other numbers are no addresses.
            ('"127.0.0.256" 1127.0.0.1 v127.0.0.1 "127.0.0"', []),
            ("a 127.x.y.z address", []),
        ]
        for text, expected in rows:
            with self.subTest(text):
                found = [(low, high) for _, low, high, _ in check_loopback.scan(text)]
                self.assertEqual(found, [(check_loopback._address(a), check_loopback._address(b))
                                         for a, b in expected])


if __name__ == "__main__":
    unittest.main()
