#!/usr/bin/env python3
"""The Debian package as it ships: lintian finds nothing to report, and the package installed
into a root that holds nothing but Debian's essential packages and what the package depends on
starts and shows its popover, whose "Launch at Login" writes the autostart entry from the
installed template.

Usage: PackageTest.py BUILD_DIR [unittest arguments]. BUILD_DIR is a hardened optimised build
(the release preset) in which both programs, their man pages and the changelog are built;
scripts/check runs it after the release build.

The clean root is made from this machine's own installed packages rather than downloaded: the
packages marked Essential (what every Debian system has, like debootstrap's minbase) and the
closure of the package's Depends and Pre-Depends, alternatives resolved to the one installed,
their files linked (or copied) from here into the root, with a dpkg database that lists exactly
them. dpkg installs the package there and checks its dependencies against that database; the
application then runs inside it (bubblewrap: the root read-only, its own /tmp, /dev and /proc),
on an Xvfb display and a session bus of the test's, and nothing of this machine beyond them is
visible. A library, plugin or QML module that the package uses but does not depend on is missing
there as it would be on a user's machine. Recommends are left out: the application must start
without them.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = pathlib.Path(sys.argv[1]).resolve()
sys.argv = [sys.argv[0]] + sys.argv[2:]

WINDOW_TITLE = "Dialgrove Companion"
# What Qt says when a plugin or QML module it needs is not there.
MISSING_PARTS = re.compile(r"module \"[^\"]+\" (plugin \"[^\"]+\" )?(is )?not (found|installed)|"
                           r"Could not (find|load) the Qt platform plugin|"
                           r"Cannot load library|cannot open shared object file")


def run(args, **kwargs):
    kwargs.setdefault("timeout", 300)
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def build_package(out):
    made = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", out])
    debs = list(pathlib.Path(out).glob("dialgrove-companion_*.deb"))
    if made.returncode != 0 or len(debs) != 1:
        raise RuntimeError("cpack failed:\n" + made.stdout + made.stderr)
    return debs[0]


# --- the installed packages of this machine -----------------------------------------------------

def parse_status(text):
    """The stanzas of a dpkg status file as (fields, text) by package name, installed ones only."""
    packages = {}
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields.get("Status", "").endswith(" installed") and "Package" in fields:
            packages[fields["Package"]] = (fields, stanza.strip() + "\n")
    return packages


def alternatives(field):
    """[[name, ...], ...] of a Depends field: each entry's alternatives, without versions."""
    entries = []
    for entry in field.split(","):
        names = [alt.split()[0].split(":", 1)[0] for alt in entry.split("|") if alt.split()]
        if names:
            entries.append(names)
    return entries


class Closure:
    """Essential packages and the Depends/Pre-Depends closure of `roots` among the installed."""

    def __init__(self, installed, roots):
        self.installed = installed
        self.providers = {}
        for name, (fields, _) in installed.items():
            for provided in alternatives(fields.get("Provides", "")):
                self.providers.setdefault(provided[0], []).append(name)
        self.missing = []
        self.packages = set()
        todo = [name for name, (fields, _) in installed.items() if fields.get("Essential") == "yes"]
        todo += self.resolve(roots, "the package")
        while todo:
            name = todo.pop()
            if name in self.packages:
                continue
            self.packages.add(name)
            fields = installed[name][0]
            depends = ", ".join(filter(None, (fields.get("Depends"), fields.get("Pre-Depends"))))
            todo += self.resolve(depends, name)

    def resolve(self, field, who):
        chosen = []
        for names in alternatives(field):
            for name in names:
                if name in self.installed:
                    chosen.append(name)
                    break
                if name in self.providers:
                    chosen.append(self.providers[name][0])
                    break
            else:
                self.missing.append(f"{who} needs {' | '.join(names)}")
        return chosen


def populate(root, packages, installed):
    """Links (or copies) the files of `packages` into `root`, and writes its dpkg database."""
    # The merged /usr of Debian 12: /bin, /lib, /sbin are links made at install time, owned by no
    # package.
    for entry in pathlib.Path("/").iterdir():
        if entry.is_symlink():
            link = os.readlink(entry)
            (root / entry.name).symlink_to(link)
            if entry.is_dir():
                (root / link.lstrip("/")).mkdir(parents=True, exist_ok=True)
    listed = run(["dpkg-query", "-L", *sorted(packages)]).stdout.splitlines()
    for name in listed:
        if not name.startswith("/") or name == "/.":
            continue
        source = pathlib.Path(name)
        target = root / name.lstrip("/")
        if not os.path.lexists(source) or os.path.lexists(target):
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        if source.is_symlink():
            target.symlink_to(os.readlink(source))
        elif source.is_dir():
            target.mkdir(exist_ok=True)
        else:
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
    dpkg = root / "var/lib/dpkg"
    for folder in ("info", "updates", "triggers", "alternatives"):
        (dpkg / folder).mkdir(parents=True, exist_ok=True)
    (dpkg / "status").write_text("\n".join(installed[name][1] for name in sorted(packages)))
    # The file lists, which dpkg reads to know what each package owns; no maintainer scripts or
    # triggers, so installing runs nothing of the root's packages.
    host_info = pathlib.Path("/var/lib/dpkg/info")
    for name in packages:
        for kind in ("list", "md5sums", "conffiles"):
            for found in host_info.glob(f"{name}.{kind}"), host_info.glob(f"{name}:*.{kind}"):
                for file in found:
                    shutil.copy2(file, dpkg / "info" / file.name)
    (dpkg / "available").write_text("")
    # What base-passwd and systemd's postinst would make.
    etc = root / "etc"
    for name in ("passwd", "group", "machine-id"):
        if (etc / name).is_file() or (etc / name).is_symlink():
            (etc / name).unlink()
    uid, gid = os.getuid(), os.getgid()
    (etc / "passwd").write_text(f"root:x:0:0:root:/root:/bin/sh\n"
                                + (f"user:x:{uid}:{gid}:user:/home/user:/bin/sh\n" if uid else ""))
    (etc / "group").write_text("root:x:0:\n" + (f"user:x:{gid}:\n" if gid else ""))
    (etc / "machine-id").write_text(os.urandom(16).hex() + "\n")


# --- a display and a bus ------------------------------------------------------------------------

class Xvfb:
    """A private X server that also keeps its screen as an XWD file, to read what is shown."""

    def __init__(self, folder):
        self.fbdir = folder / "fb"
        self.fbdir.mkdir()
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
             "-fbdir", str(self.fbdir)], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            line = number.readline().strip()
        if not line:
            self.stop()
            raise RuntimeError("Xvfb did not start (is the xvfb package installed?)")
        self.display = ":" + line

    def pixels(self, x, y, width, height):
        """The distinct pixel values of a rectangle of the screen."""
        data = (self.fbdir / "Xvfb_screen0").read_bytes()
        header = [int.from_bytes(data[i:i + 4], "big") for i in range(0, 100, 4)]
        header_size, bits, bytes_per_line, ncolors = header[0], header[11], header[12], header[19]
        start = header_size + ncolors * 12
        step = bits // 8
        values = set()
        for row in range(y, y + height):
            line = data[start + row * bytes_per_line:start + (row + 1) * bytes_per_line]
            for col in range(x, x + width):
                values.add(line[col * step:(col + 1) * step])
        return values

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class SessionBus:
    def __init__(self, socket):
        self.address = f"unix:path={socket}"
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.address}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not socket.exists():
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("dbus-daemon did not start (is dbus-daemon installed?)")
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def descendant(pid, command):
    """The process id of the first descendant of `pid` whose command name is `command`."""
    todo = [pid]
    while todo:
        parent = todo.pop(0)
        try:
            children = pathlib.Path(f"/proc/{parent}/task/{parent}/children").read_text().split()
        except OSError:
            continue
        for child in map(int, children):
            try:
                if pathlib.Path(f"/proc/{child}/comm").read_text().strip() == command[:15]:
                    return child
            except OSError:
                continue
            todo.append(child)
    return None


def find_window(display, title):
    """The id and geometry (x, y, width, height) of the mapped window called `title`, or None."""
    env = dict(os.environ, DISPLAY=display)
    found = run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                env=env, timeout=10)
    ids = found.stdout.split()
    if not ids:
        return None
    geometry = run(["xdotool", "getwindowgeometry", "--shell", ids[0]], env=env, timeout=10)
    values = dict(line.split("=", 1) for line in geometry.stdout.splitlines() if "=" in line)
    return ids[0], tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


# --- the tests ----------------------------------------------------------------------------------

@unittest.skipUnless((BUILD / "CPackConfig.cmake").exists(), "needs a configured build")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="dialgrove-package-", dir=BUILD)
        cls.folder = pathlib.Path(cls.temp.name)
        cls.deb = build_package(str(cls.folder / "deb"))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    @unittest.skipUnless(shutil.which("lintian"), "needs lintian (scripts/setup installs it)")
    def test_lintian_reports_no_error_or_warning(self):
        # Infos too for hardening: lintian rates a binary without fortified calls or bindnow only
        # as information, and the package is meant to have both.
        checked = run(["lintian", "--display-info", "--no-tag-display-limit", str(self.deb)])
        tags = [line for line in checked.stdout.splitlines()
                if line.startswith(("E:", "W:")) or re.match(r"I: \S+ hardening-", line)]
        self.assertEqual(tags, [], checked.stdout)
        self.assertNotIn("E:", checked.stderr)

    @unittest.skipUnless(shutil.which("bwrap") and shutil.which("xdotool"),
                         "needs bubblewrap and xdotool (scripts/setup installs them)")
    def test_in_a_clean_root_it_shows_its_popover_and_writes_the_autostart_entry(self):
        installed = parse_status(pathlib.Path("/var/lib/dpkg/status").read_text())
        fields = run(["dpkg-deb", "-f", str(self.deb), "Depends", "Pre-Depends"]).stdout
        depends = ", ".join(line.split(":", 1)[1] for line in fields.splitlines() if ":" in line)
        closure = Closure(installed, depends)
        self.assertEqual(closure.missing, [], "not installed on this machine: add the packages "
                         "to scripts/setup (or drop the dependency)")
        self.assertNotIn("dialgrove-companion", closure.packages)

        root = self.folder / "root"
        root.mkdir()
        populate(root, closure.packages, installed)
        # dpkg itself checks the package's dependencies (versions too) against the root's database.
        dpkg = run(["dpkg", f"--root={root}", "--force-not-root", "--log=/dev/null",
                    "--install", str(self.deb)])
        self.assertEqual(dpkg.returncode, 0, dpkg.stdout + dpkg.stderr)
        audit = run(["dpkg", f"--root={root}", "--audit"])
        self.assertEqual((audit.returncode, audit.stdout), (0, ""), audit.stderr)

        # The command line runs there too.
        version = run(["bwrap", "--ro-bind", str(root), "/", "--dev", "/dev", "--proc", "/proc",
                       "--unshare-pid", "--die-with-parent", "--clearenv",
                       "/usr/bin/dialgrove", "--version"], timeout=30)
        self.assertEqual(version.returncode, 0, version.stdout + version.stderr)
        self.assertTrue(version.stdout.startswith("dialgrove "), version.stdout)

        # A mark in the installed autostart template, to tell it from the built-in copy.
        template = root / "usr/share/dialgrove-companion/autostart/dialgrove-companion.desktop"
        text = template.read_text()
        template.unlink()  # a new file, whatever the one dpkg made is linked to
        template.write_text(text + "X-Dialgrove-Test=installed template\n")

        home = self.folder / "home"
        runtime = self.folder / "runtime"
        for folder in (home, runtime):
            folder.mkdir(mode=0o700)
        xvfb = Xvfb(self.folder)
        self.addCleanup(xvfb.stop)
        bus = SessionBus(runtime / "bus")
        self.addCleanup(bus.stop)
        log = open(self.folder / "companion.log", "w+")
        self.addCleanup(log.close)
        uid = os.getuid()
        user_home = "/root" if uid == 0 else "/home/user"
        app = subprocess.Popen(
            ["bwrap", "--ro-bind", str(root), "/", "--dev", "/dev", "--proc", "/proc",
             "--tmpfs", "/tmp", "--ro-bind", "/tmp/.X11-unix", "/tmp/.X11-unix", "--tmpfs", "/run",
             "--bind", str(home), user_home, "--bind", str(runtime), f"/run/user/{uid}",
             "--unshare-pid", "--unshare-ipc", "--die-with-parent", "--clearenv",
             "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", user_home,
             "--setenv", "LANG", "C.UTF-8", "--setenv", "DISPLAY", xvfb.display,
             "--setenv", "XDG_RUNTIME_DIR", f"/run/user/{uid}",
             "--setenv", "XDG_SESSION_TYPE", "x11",
             "--setenv", "DBUS_SESSION_BUS_ADDRESS", f"unix:path=/run/user/{uid}/bus",
             "/usr/bin/dialgrove-companion"],
            stdout=log, stderr=subprocess.STDOUT)

        def output():
            log.seek(0)
            return log.read()

        def stop():
            if app.poll() is None:
                app.kill()
                app.wait(10)
        self.addCleanup(stop)

        # Without a tray on the display the popover opens as a window at once. It is drawn when it
        # holds more than its background: the QML loaded, with its texts and controls.
        shown = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and app.poll() is None:
            window = find_window(xvfb.display, WINDOW_TITLE)
            if window:
                x, y, width, height = window[1]
                colours = xvfb.pixels(max(x, 0), max(y, 0), min(width, 1280 - max(x, 0)),
                                      min(height, 1024 - max(y, 0)))
                if len(colours) > 16:
                    shown = window
                    break
            time.sleep(0.2)
        self.assertIsNone(app.poll(), "it ended:\n" + output())
        self.assertIsNotNone(shown, "no popover drawn within 20 s:\n" + output())
        self.assertIsNone(MISSING_PARTS.search(output()), output())

        # "Launch at Login", at the left of the popover's last row, writes the autostart entry from
        # the installed template, running the installed program.
        window_id, (x, y, width, height) = shown
        click = run(["xdotool", "mousemove", "--window", window_id, "40", str(height - 26),
                     "click", "1"], env=dict(os.environ, DISPLAY=xvfb.display), timeout=10)
        self.assertEqual(click.returncode, 0, click.stderr)
        entry = home / ".config/autostart/dialgrove-companion.desktop"
        deadline = time.monotonic() + 10
        while not entry.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(entry.exists(), "no autostart entry after a click on Launch at Login:\n"
                        + output())
        expected = template.read_text().replace("Exec=dialgrove-companion\n",
                                                'Exec="/usr/bin/dialgrove-companion"\n')
        self.assertEqual(entry.read_text(), expected)

        # Quit as a session's end does; bubblewrap hands back the application's exit status.
        companion = descendant(app.pid, "dialgrove-companion")
        self.assertIsNotNone(companion)
        os.kill(companion, signal.SIGTERM)
        self.assertEqual(app.wait(15), 0, output())


if __name__ == "__main__":
    unittest.main(verbosity=2)
