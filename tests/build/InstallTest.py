#!/usr/bin/env python3
"""What `cmake --install` and CPack's Debian package put on a machine.

Usage: InstallTest.py BUILD_DIR [--with-app] [unittest arguments]. The install goes into a
temporary DESTDIR under the prefix /usr, as a distribution package would lay it out; nothing
outside the temporary folder is written.
"""

import gzip
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1]).resolve()
WITH_APP = "--with-app" in sys.argv
sys.argv = [sys.argv[0]] + [a for a in sys.argv[2:] if a != "--with-app"]

CLI_FILES = {
    "usr/bin/dialgrove",
    "usr/share/man/man1/dialgrove.1.gz",
    "usr/share/bash-completion/completions/dialgrove",
    "usr/share/zsh/vendor-completions/_dialgrove",
}
APP_FILES = {
    "usr/bin/dialgrove-companion",
    "usr/share/applications/dialgrove-companion.desktop",
    "usr/share/icons/hicolor/scalable/apps/dialgrove-companion.svg",
    "usr/share/dialgrove-companion/autostart/dialgrove-companion.desktop",
}
EXPECTED = CLI_FILES | (APP_FILES if WITH_APP else set())


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def files_below(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


def desktop_entry(path):
    entry = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="dialgrove-install-")
        cls.root = pathlib.Path(cls.temp.name)
        env = dict(os.environ, DESTDIR=str(cls.root))
        cls.result = run(["cmake", "--install", str(BUILD), "--prefix", "/usr"], env=env)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_installs_exactly_the_product_files(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        # Exactly: the stand-ins and test tools must not land on a user's machine.
        self.assertEqual(files_below(self.root), EXPECTED)
        for name in ("dialgrove", "dialgrove-companion"):
            binary = self.root / "usr/bin" / name
            if binary.exists():
                self.assertTrue(os.access(binary, os.X_OK), name)

    def test_installed_command_runs_from_its_place(self):
        binary = self.root / "usr/bin/dialgrove"
        version = run([str(binary), "--version"])
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertTrue(version.stdout.startswith("dialgrove "), version.stdout)
        if shutil.which("readelf"):
            dynamic = run(["readelf", "-d", str(binary)]).stdout
            self.assertNotIn(str(BUILD), dynamic, "the installed binary still looks in the build")

    def test_man_page_is_complete(self):
        page = gzip.decompress((self.root / "usr/share/man/man1/dialgrove.1.gz").read_bytes()).decode()
        self.assertTrue(page.lstrip().startswith(".\\\""), "the page starts with its comment")
        self.assertIn(".TH DIALGROVE 1", page)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS", "FILES"):
            self.assertIn(f".SH {section}", page)
        self.assertNotIn("@DIALGROVE_", page)

    def test_installed_completions_complete_the_commands(self):
        # bash-completion loads completions/<command> when the command is first completed.
        script = self.root / "usr/share/bash-completion/completions/dialgrove"
        completed = run(["bash", "-c",
                         'source "$1"; COMP_WORDS=(dialgrove puck ad); COMP_CWORD=2; _dialgrove; '
                         'echo "${COMPREPLY[*]}"; complete -p dialgrove', "bash", str(script)])
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stdout.splitlines(), ["adopt", "complete -F _dialgrove dialgrove"])
        zsh_function = (self.root / "usr/share/zsh/vendor-completions/_dialgrove").read_text()
        self.assertTrue(zsh_function.startswith("#compdef dialgrove\n"), zsh_function[:40])
        if shutil.which("zsh"):
            syntax = run(["zsh", "-n", str(self.root / "usr/share/zsh/vendor-completions/_dialgrove")])
            self.assertEqual(syntax.returncode, 0, syntax.stderr)

    def test_desktop_entries_are_valid_and_start_the_application(self):
        # The entries in data/ are checked even before the application exists; installed ones too.
        entries = [REPO / "data/dialgrove-companion.desktop",
                   REPO / "data/dialgrove-companion-autostart.desktop"]
        entries += [self.root / f for f in EXPECTED if f.endswith(".desktop")]
        if not WITH_APP:
            self.assertFalse(any(f.endswith(".desktop") for f in files_below(self.root)),
                             "a desktop entry without the application it starts")
        for path in entries:
            entry = desktop_entry(path)
            self.assertEqual(entry.get("Type"), "Application", path)
            self.assertEqual(entry.get("Exec", "").split()[0], "dialgrove-companion", path)
            self.assertEqual(entry.get("Icon"), "dialgrove-companion", path)
            if shutil.which("desktop-file-validate"):
                valid = run(["desktop-file-validate", str(path)])
                self.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)
        autostart = desktop_entry(REPO / "data/dialgrove-companion-autostart.desktop")
        self.assertEqual(autostart.get("NoDisplay"), "true")


@unittest.skipUnless(shutil.which("dpkg-deb") and (BUILD / "CPackConfig.cmake").exists(),
                     "needs dpkg-deb and CPack's configuration")
class DebianPackage(unittest.TestCase):
    def test_package_holds_the_installed_files_and_their_dependencies(self):
        with tempfile.TemporaryDirectory(prefix="dialgrove-deb-") as out:
            made = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                        "-B", out])
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            debs = list(pathlib.Path(out).glob("dialgrove-companion_*.deb"))
            self.assertEqual(len(debs), 1, made.stdout)
            listing = run(["dpkg-deb", "-c", str(debs[0])]).stdout
            packaged = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
                        if not line.startswith("d")}
            self.assertEqual(packaged, EXPECTED)
            fields = run(["dpkg-deb", "-f", str(debs[0]), "Package", "Architecture", "Depends"])
            self.assertIn("Package: dialgrove-companion", fields.stdout)
            if shutil.which("dpkg-shlibdeps"):
                # The libraries the binaries link, found by dpkg-shlibdeps.
                self.assertIn("libc6", fields.stdout)
                self.assertIn("libqt6core6", fields.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
