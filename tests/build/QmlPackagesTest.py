#!/usr/bin/env python3
"""How qml_packages finds the QML modules an application loads and their packages, on a small
made-up import folder; the application's own modules are checked against its package in
InstallTest.py."""

import pathlib
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import qml_packages  # noqa: E402


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text))
    return path


class ImportFolder(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="dialgrove-qml-")
        self.root = pathlib.Path(self.temp.name) / "qml"
        modules = {
            "QtQuick": "module QtQuick\n",
            "Base": "module Base\n",
            "Uses": "module Uses\nimport Base auto\ndepends Dep 1.0\nWidget 1.0 Widget.qml\n",
            "Dep": "module Dep\n",
            "FromFile": "module FromFile\n",
            "Controls": ("module Controls\noptional import Controls.Fancy auto\n"
                         "optional import Controls.Plain auto\ndefault import Controls.Basic\n"),
            "Controls/Fancy": "module Controls.Fancy\nimport Controls.Basic auto\n",
            "Controls/Plain": "module Controls.Plain\n# a comment\nimport Unused\n",
            "Controls/Basic": "module Controls.Basic\n",
        }
        for folder, qmldir in modules.items():
            write(self.root / folder / "qmldir", qmldir)
        write(self.root / "Uses/Widget.qml", """\
            import QtQuick 2.15
            import FromFile as F
            import "helpers"
            import "script.js" as Script
            Item {}
            """)
        self.app = write(pathlib.Path(self.temp.name) / "app/Main.qml", "import Uses\nItem {}\n")

    def tearDown(self):
        self.temp.cleanup()

    def test_follows_qmldir_imports_depends_and_the_modules_qml_files(self):
        found = qml_packages.module_closure([self.app], self.root)
        self.assertEqual(sorted(found), ["Base", "Dep", "FromFile", "QtQuick", "Uses"])
        self.assertEqual(found["Dep"], self.root / "Dep")

    def test_optional_imports_only_for_the_chosen_style_default_only_without_one(self):
        app = write(self.app, "import Controls\n")
        cases = [
            (None, ["Controls", "Controls.Basic"]),
            ("Fancy", ["Controls", "Controls.Basic", "Controls.Fancy"]),
            ("Plain", ["Controls", "Controls.Plain", "Unused"]),
        ]
        for style, expected in cases:
            with self.subTest(style=style):
                if style == "Plain":
                    with self.assertRaisesRegex(qml_packages.MissingModule,
                                                r"Unused \(imported by .*Plain/qmldir\)"):
                        qml_packages.module_closure([app], self.root, style, controls="Controls")
                    write(self.root / "Unused/qmldir", "module Unused\n")
                found = qml_packages.module_closure([app], self.root, style, controls="Controls")
                self.assertEqual(sorted(found), expected)

    def test_a_module_that_is_not_installed_names_its_importer(self):
        write(self.root / "Uses/Widget.qml", "import Missing.Module 1.0\nItem {}\n")
        with self.assertRaisesRegex(qml_packages.MissingModule,
                                    r"Missing\.Module \(imported by .*Widget\.qml\)"):
            qml_packages.module_closure([self.app], self.root)

    def test_every_module_needs_its_package_declared(self):
        found = qml_packages.module_closure([self.app], self.root)
        owners = {"Base": "libbase", "Uses": "libuses", "Dep": "libdep", "QtQuick": "libc6"}
        problems = qml_packages.undeclared_modules(
            found, qml_packages.package_names("libuses (>= 1.0), libc6 | libfoo, libbase:any"),
            owner=lambda qmldir: owners.get(qmldir.parent.name))
        self.assertEqual(sorted(problems), ["Dep", "FromFile"])
        self.assertIn("libdep is not a dependency", problems["Dep"])
        self.assertIn("belongs to no installed package", problems["FromFile"])

    def test_the_style_comes_from_the_application_sources(self):
        one = write(pathlib.Path(self.temp.name) / "a.cpp", 'QQuickStyle::setStyle("Fusion");\n')
        none = write(pathlib.Path(self.temp.name) / "b.cpp", "int main() {}\n")
        other = write(pathlib.Path(self.temp.name) / "c.cpp", 'QQuickStyle::setStyle( "Basic" );')
        self.assertEqual(qml_packages.chosen_style([one, none]), "Fusion")
        self.assertIsNone(qml_packages.chosen_style([none]))
        with self.assertRaisesRegex(ValueError, "more than one"):
            qml_packages.chosen_style([one, other])


if __name__ == "__main__":
    unittest.main(verbosity=2)
