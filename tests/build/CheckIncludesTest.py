#!/usr/bin/env python3
"""scripts/check-includes against a fixture tree and against the real one.

Every line of the fixture marked "// bad" breaks one rule; the check must report exactly those
lines and no other (the unmarked lines are the allowed cases of each layer).
"""

import pathlib
import re
import subprocess
import sys
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPO / "scripts" / "check-includes"
FIXTURE = pathlib.Path(__file__).resolve().parent / "include-fixture"


def run(tree):
    return subprocess.run(
        [sys.executable, str(CHECK), str(tree)], capture_output=True, text=True, timeout=60
    )


class CheckIncludes(unittest.TestCase):
    def test_fixture_reports_exactly_the_marked_lines(self):
        expected = set()
        for path in sorted((FIXTURE / "src").rglob("*")):
            if path.is_file():
                for number, line in enumerate(path.read_text().splitlines(), start=1):
                    if "// bad" in line:
                        expected.add(f"{path.relative_to(FIXTURE).as_posix()}:{number}")
        self.assertGreater(len(expected), 0)
        result = run(FIXTURE)
        self.assertEqual(result.returncode, 1, result.stderr)
        reported = {
            m.group(1) for m in re.finditer(r"^(\S+?:\d+): ", result.stdout, re.MULTILINE)
        }
        self.assertEqual(reported, expected, result.stdout)

    def test_tree_without_src_is_an_error(self):
        result = run(FIXTURE / "src" / "core")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no src/ folder", result.stderr)

    def test_repository_keeps_its_layers(self):
        result = run(REPO)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
