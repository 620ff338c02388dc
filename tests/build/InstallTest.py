#!/usr/bin/env python3
"""What `cmake --install` and CPack's Debian package put on a machine.

Usage: InstallTest.py BUILD_DIR [--with-app] [unittest arguments]. The install goes into a
temporary DESTDIR under the prefix /usr, as a distribution package would lay it out; nothing
outside the temporary folder is written.
"""

import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import qml_packages  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1]).resolve()
WITH_APP = "--with-app" in sys.argv
sys.argv = [sys.argv[0]] + [a for a in sys.argv[2:] if a != "--with-app"]

CLI_FILES = {
    "usr/bin/dialgrove",
    "usr/share/man/man1/dialgrove.1.gz",
    "usr/share/doc/dialgrove-companion/copyright",
    "usr/share/doc/dialgrove-companion/changelog.gz",
    "usr/share/bash-completion/completions/dialgrove",
    "usr/share/zsh/vendor-completions/_dialgrove",
}
METAINFO = "usr/share/metainfo/com.halvorsine.DialgroveCompanion.metainfo.xml"
APP_FILES = {
    "usr/bin/dialgrove-companion",
    "usr/share/man/man1/dialgrove-companion.1.gz",
    "usr/share/applications/dialgrove-companion.desktop",
    "usr/share/icons/hicolor/scalable/apps/dialgrove-companion.svg",
    "usr/share/dialgrove-companion/autostart/dialgrove-companion.desktop",
    METAINFO,
}
EXPECTED = CLI_FILES | (APP_FILES if WITH_APP else set())


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def files_below(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(DialgroveCompanion VERSION ([0-9.]+)", text).group(1)


def gunzip_checked(test, path):
    """The text of a gzip file, after checking it was made with gzip -9n: no name, no time."""
    data = path.read_bytes()
    test.assertEqual(data[:3], b"\x1f\x8b\x08", path)
    flags, mtime, extra = data[3], int.from_bytes(data[4:8], "little"), data[8]
    test.assertEqual(flags & 0x08, 0, f"{path}: holds the file's name")
    test.assertEqual(mtime, 0, f"{path}: holds a time")
    test.assertEqual(extra, 2, f"{path}: not compressed at the highest level")
    return gzip.decompress(data).decode()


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

    def test_man_pages_are_complete(self):
        pages = {"dialgrove": ("COMMANDS",)}
        if WITH_APP:
            pages["dialgrove-companion"] = ("ENVIRONMENT",)
        # Each program's page leads to the other's.
        see_also = {"dialgrove": "dialgrove\\-companion", "dialgrove-companion": "dialgrove"}
        for name, extra in pages.items():
            page = gunzip_checked(self, self.root / f"usr/share/man/man1/{name}.1.gz")
            self.assertTrue(page.lstrip().startswith(".\\\""), "the page starts with its comment")
            self.assertIn(f".TH {name.upper().replace('-', chr(92) + '-')} 1", page)
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES") + extra:
                self.assertIn(f".SH {section}", page, name)
            self.assertNotIn("@DIALGROVE_", page)
            see_also_section = page.split(".SH SEE ALSO", 1)[-1]
            self.assertIn(f".BR {see_also[name]} (1)", see_also_section, name)
            self.assertIn(project_version(), page)
            if shutil.which("man"):
                # man's own check, as lintian runs it: groff has nothing to say about the page.
                checked = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                               str(self.root / f"usr/share/man/man1/{name}.1.gz")],
                              env=dict(os.environ, MANROFFSEQ="", MANWIDTH="80"))
                self.assertEqual(checked.stderr, "", name)

    def test_copyright_and_changelog(self):
        doc = self.root / "usr/share/doc/dialgrove-companion"
        copyright_text = (doc / "copyright").read_text()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        self.assertRegex(copyright_text, r"(?m)^Files: \*$")
        changelog = gunzip_checked(self, doc / "changelog.gz")
        # The newest entry names the version being packaged, and its maintainer line the package's.
        self.assertTrue(changelog.startswith(f"dialgrove-companion ({project_version()}) "),
                        changelog.splitlines()[0])
        self.assertRegex(changelog, r"\n -- [^<>]+ <[^@<>]+@[^@<>]+>  \w{3}, \d{2} \w{3} \d{4} ")

    @unittest.skipUnless(WITH_APP, "the metainfo describes the application")
    def test_metainfo_is_valid_and_names_the_installed_entry(self):
        metainfo = self.root / METAINFO
        if shutil.which("appstreamcli"):
            valid = run(["appstreamcli", "validate", "--no-net", str(metainfo)])
            self.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)
        text = metainfo.read_text()
        launchable = re.search(r'<launchable type="desktop-id">([^<]+)</launchable>', text)
        self.assertTrue((self.root / "usr/share/applications" / launchable.group(1)).exists())
        self.assertIn(f'<release version="{project_version()}"', text)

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
        # They are the only ones: a second copy elsewhere in the sources is what gets out of step.
        entries = [REPO / "data/dialgrove-companion.desktop",
                   REPO / "data/dialgrove-companion-autostart.desktop"]
        self.assertEqual(sorted(p.relative_to(REPO) for p in (REPO / "src").rglob("*.desktop")), [])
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
                # Not even a hint: "more than one main category" is only one.
                valid = run(["desktop-file-validate", str(path)])
                self.assertEqual((valid.returncode, valid.stdout + valid.stderr), (0, ""), path)
        autostart = desktop_entry(REPO / "data/dialgrove-companion-autostart.desktop")
        self.assertEqual(autostart.get("NoDisplay"), "true")
        # The menu entry can be found by words beyond its name.
        menu = desktop_entry(REPO / "data/dialgrove-companion.desktop")
        self.assertGreaterEqual(len(list(filter(None, menu.get("Keywords", "").split(";")))), 3)


@unittest.skipUnless(shutil.which("dpkg-deb") and (BUILD / "CPackConfig.cmake").exists(),
                     "needs dpkg-deb and CPack's configuration")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="dialgrove-deb-")
        cls.made = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                        "-B", cls.temp.name])
        cls.debs = list(pathlib.Path(cls.temp.name).glob("dialgrove-companion_*.deb"))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def field(self, name):
        self.assertEqual(len(self.debs), 1, self.made.stdout + self.made.stderr)
        return run(["dpkg-deb", "-f", str(self.debs[0]), name]).stdout.strip()

    def test_package_holds_the_installed_files_and_their_dependencies(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)
        self.assertEqual(len(self.debs), 1, self.made.stdout)
        listing = run(["dpkg-deb", "-c", str(self.debs[0])]).stdout
        packaged = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
                    if not line.startswith("d")}
        self.assertEqual(packaged, EXPECTED)
        self.assertEqual(self.field("Package"), "dialgrove-companion")
        self.assertEqual(self.field("Version"), project_version())
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")
        depends = qml_packages.package_names(self.field("Depends"))
        if shutil.which("dpkg-shlibdeps"):
            # The libraries the binaries link, found by dpkg-shlibdeps.
            self.assertTrue({"libc6", "libqt6core6"} <= depends, depends)
        recommends = qml_packages.package_names(self.field("Recommends"))
        # The tools the companion runs: avahi-browse, nmcli, iw.
        self.assertTrue({"avahi-utils", "avahi-daemon", "network-manager", "iw"} <= recommends)
        if WITH_APP:
            self.assertIn("bluez", depends)

    @unittest.skipUnless(WITH_APP, "the QML belongs to the application")
    def test_every_qml_module_the_popover_loads_is_a_dependency(self):
        # The QML engine loads these at run time, so dpkg-shlibdeps cannot see them; a module the
        # package does not pull in leaves the popover empty on a user's machine.
        modules = qml_packages.application_modules(REPO, qml_packages.qt_qml_root())
        self.assertIn("QtQuick.Controls", modules)
        problems = qml_packages.undeclared_modules(
            modules, qml_packages.package_names(self.field("Depends")))
        self.assertEqual(problems, {}, "add the packages to DIALGROVE_PACKAGE_DEPENDS in "
                         "cmake/DialgroveInstall.cmake (and scripts/setup)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
