"""The QML modules the popover loads at run time, and the Debian packages that hold them.

The modules are found as the QML engine finds them: the import statements of the application's
QML files and of the Qt Quick Controls style the application sets, then, module by module, what
each one's qmldir imports or depends on and what the QML files it holds import. An optional
import is followed only for the style that is chosen (QtQuick.Controls lists every style as one);
a default import only when no style is chosen. dpkg names the package of each module's qmldir.
"""

import pathlib
import re
import subprocess

# `import QtQuick`, `import QtQuick.Controls 2.15`, `import QtQuick.Templates as T`; not the
# quoted imports of a folder or a script.
QML_IMPORT = re.compile(r"^\s*import\s+([A-Za-z_][\w.]*)(?:\s+[\d.]+)?(?:\s+as\s+\w+)?\s*;?\s*$",
                        re.M)
STYLE_CALL = re.compile(r'QQuickStyle::setStyle\(\s*"(\w+)"\s*\)')
CONTROLS = "QtQuick.Controls"


def qml_imports(text):
    return QML_IMPORT.findall(text)


def chosen_style(cpp_sources):
    """The style the application sets, or None; two different ones are an error."""
    styles = {m for path in cpp_sources for m in STYLE_CALL.findall(path.read_text())}
    if len(styles) > 1:
        raise ValueError(f"more than one Qt Quick Controls style is set: {sorted(styles)}")
    return next(iter(styles), None)


class MissingModule(Exception):
    pass


def module_closure(qml_files, import_root, style=None, controls=CONTROLS):
    """Maps every module reached to its folder, starting from `qml_files` and the style (a
    module below `controls`).

    A module without a qmldir below `import_root` raises MissingModule naming who imports it."""
    import_root = pathlib.Path(import_root)
    start = [(name, str(path)) for path in qml_files for name in qml_imports(path.read_text())]
    if style:
        start.append((f"{controls}.{style}", "the style the application sets"))
    found = {}
    todo = list(start)
    while todo:
        name, importer = todo.pop()
        if name in found:
            continue
        folder = import_root / name.replace(".", "/")
        qmldir = folder / "qmldir"
        if not qmldir.is_file():
            raise MissingModule(f"QML module {name} (imported by {importer}) is not installed "
                                f"below {import_root}")
        found[name] = folder
        for line in qmldir.read_text().splitlines():
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] in ("import", "depends") and len(words) >= 2:
                todo.append((words[1], str(qmldir)))
            elif words[:2] == ["optional", "import"] and len(words) >= 3:
                if style and words[2] == f"{controls}.{style}":
                    todo.append((words[2], str(qmldir)))
            elif words[:2] == ["default", "import"] and len(words) >= 3:
                if not style:
                    todo.append((words[2], str(qmldir)))
            elif words[-1].endswith(".qml"):
                qml = folder / words[-1]
                if qml.is_file():
                    todo.extend((dep, str(qml)) for dep in qml_imports(qml.read_text()))
    return found


def dpkg_owner(path):
    """The package that installed `path` (dpkg -S), or None."""
    result = subprocess.run(["dpkg-query", "-S", str(path)], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return result.stdout.split(":", 1)[0].strip()


def package_names(field):
    """The package names of a Depends field ("a (>= 1), b | c" gives a, b, c)."""
    names = set()
    for alternative in re.split(r"[,|]", field):
        words = alternative.split()
        if words:
            names.add(words[0].split(":", 1)[0])
    return names


def undeclared_modules(modules, declared, owner=dpkg_owner):
    """{module: problem} for every module whose package is not in `declared`."""
    problems = {}
    for name, folder in sorted(modules.items()):
        package = owner(folder / "qmldir")
        if package is None:
            problems[name] = f"{folder / 'qmldir'} belongs to no installed package"
        elif package not in declared:
            problems[name] = f"its package {package} is not a dependency of the package"
    return problems


def qt_qml_root():
    result = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_QML"], capture_output=True,
                            text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise RuntimeError("qtpaths6 cannot tell where Qt's QML modules are: "
                           + result.stderr.strip())
    return pathlib.Path(result.stdout.strip())


def application_modules(repo, import_root):
    """The closure of the application's own QML, with its style."""
    qml = sorted((repo / "src").rglob("*.qml"))
    style = chosen_style(sorted((repo / "src").rglob("*.cpp")))
    return module_closure(qml, import_root, style)
