#!/usr/bin/env python3
"""Compiles every ```cpp block (or ```c++) of README.md and docs/*.md against the
installed libraries, so that no example a reader copies is broken.

    .ci/doc-examples.py PREFIX [FILE.md ...]

PREFIX is an install prefix of the libraries (cmake --install). Each block
is one of:

- A complete program, compiled and linked as it stands.
- A fragment, marked on the line just before its ```cpp fence by
      <!-- example: NAME -->
  and compiled inside .ci/doc-examples/NAME.cpp, its setup, which the
  reader does not see (as Rust's hidden doc-test lines): the block's
  `#include` lines go where the setup has the line `// @includes` (or
  first), the rest where it has `// @example`. Fragments may share a setup.
  A setup whose first line is `// example-compiler: windows` is compiled
  with the mingw-w64 compiler, for syntax only.
- A file of a CMake project, marked by
      <!-- example-project: NAME/FILE -->
  before its fence (```cmake or ```cpp): the files of NAME are written to a
  folder of their own, which is configured against PREFIX, built, and its
  program run.

Errors point at the Markdown file's lines. Prints each block that fails,
and exits with 1 if one did.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
SETUPS = ROOT / ".ci" / "doc-examples"
FENCE = re.compile(r"^ {0,3}```\s*([\w+-]*)\s*$")
FRAGMENT = re.compile(r"^\s*<!--\s*example:\s*([\w-]+)\s*-->\s*$")
PROJECT = re.compile(r"^\s*<!--\s*example-project:\s*([\w-]+)/([\w.-]+)\s*-->\s*$")
INCLUDE = re.compile(r"^\s*#\s*include\b")
CPP = ("cpp", "c++", "cxx", "cc")
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]
# A fragment stands for a part of a program: what it declares for the
# reader to go on with may stay unused.
FRAGMENT_WARNINGS = ["-Wno-unused-variable", "-Wno-unused-but-set-variable",
                     "-Wno-unused-function"]

HOW_TO_MARK = """\
  A complete program must compile as it stands. A fragment needs a setup:
  put <!-- example: NAME --> on the line just before its ```cpp fence, and
  write .ci/doc-examples/NAME.cpp around it, with the line `// @example`
  where the block goes (its #include lines go to `// @includes`, or first).
  An existing setup may fit: ls .ci/doc-examples/. See .ci/doc-examples.py."""


def blocks(path):
    """(language, line of the first code line, code, marker line) of each
    fenced block of the Markdown file."""
    lines = path.read_text(encoding="utf-8").splitlines()
    at = 0
    while at < len(lines):
        opening = FENCE.match(lines[at])
        if not opening:
            at += 1
            continue
        end = at + 1
        while end < len(lines) and not re.match(r"^ {0,3}```\s*$", lines[end]):
            end += 1
        before = at - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        marker = lines[before] if before >= 0 else ""
        yield opening.group(1), at + 2, lines[at + 1:end], marker
        at = end + 1


def placed(relative, pairs):
    """The (line number, line) pairs as source, with a #line wherever the
    numbers jump, so that errors name the doc's lines."""
    out = []
    expected = None
    for number, line in pairs:
        if number != expected:
            out.append(f'#line {number} "{relative}"')
        out.append(line)
        expected = number + 1
    return "\n".join(out)


def fragment_source(relative, first, code, name):
    """The setup `name` with the block put in, or why it cannot be."""
    setup_path = SETUPS / f"{name}.cpp"
    if not setup_path.is_file():
        return None, f"its setup .ci/doc-examples/{name}.cpp does not exist"
    setup = setup_path.read_text(encoding="utf-8")
    if "// @example" not in setup:
        return None, f".ci/doc-examples/{name}.cpp has no line `// @example`"
    numbered = list(enumerate(code, start=first))
    includes = [(n, line) for n, line in numbered if INCLUDE.match(line)]
    rest = [(n, line) for n, line in numbered if not INCLUDE.match(line)]

    def lines_of(pairs):
        return placed(relative, pairs)

    setup_name = f".ci/doc-examples/{name}.cpp"
    # Back to the setup's own lines after each part of the block.
    out = []
    for number, line in enumerate(setup.splitlines(), start=1):
        if line.strip() == "// @includes":
            out.append(lines_of(includes))
            out.append(f'#line {number + 1} "{setup_name}"')
        elif line.strip() == "// @example":
            out.append(lines_of(rest))
            out.append(f'#line {number + 1} "{setup_name}"')
        else:
            out.append(line)
    text = "\n".join(out) + "\n"
    if "// @includes" not in setup and includes:
        text = lines_of(includes) + f'\n#line 1 "{setup_name}"\n' + text
    windows = setup.startswith("// example-compiler: windows")
    return (text, windows), None


def run(command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **options)
    return done.returncode, done.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    prefix = pathlib.Path(sys.argv[1]).resolve()
    docs = ([pathlib.Path(p) for p in sys.argv[2:]] or
            [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md")))
    include = next(prefix.glob("include/QIMFLPDebugTraces"), None)
    host = next(prefix.glob("**/libQIMHost.so"), None)
    if include is None or host is None:
        print(f"{prefix} holds no installed QIMFLPDebugTraces", file=sys.stderr)
        return 2
    libdir = host.parent
    compiler = os.environ.get("CXX", "c++")
    windows_compiler = os.environ.get("MINGW_CXX", "x86_64-w64-mingw32-g++-posix")
    work = pathlib.Path(tempfile.mkdtemp(prefix="qimflp-doc-examples."))
    failures = []
    compiled = 0
    projects = {}
    try:
        for doc in docs:
            doc = doc.resolve()
            relative = os.path.relpath(doc, ROOT)
            for language, first, code, marker in blocks(doc):
                where = f"{relative}:{first - 1}"
                project = PROJECT.match(marker)
                if project:
                    projects.setdefault(project.group(1), []).append(
                        (where, project.group(2), code))
                    continue
                if language.lower() not in CPP:
                    continue
                fragment = FRAGMENT.match(marker)
                if fragment:
                    made, why = fragment_source(relative, first, code,
                                                fragment.group(1))
                    if made is None:
                        failures.append((where, why, ""))
                        continue
                    source, windows = made
                    kind = f"fragment in .ci/doc-examples/{fragment.group(1)}.cpp"
                else:
                    source = placed(relative, enumerate(code, start=first))
                    source, windows = source + "\n", False
                    kind = "complete program"
                name = re.sub(r"[^\w]", "_", where)
                path = work / f"{name}.cpp"
                path.write_text(source, encoding="utf-8")
                flags = WARNINGS + (FRAGMENT_WARNINGS if fragment else [])
                if windows:
                    command = [windows_compiler, "-std=c++17", *flags,
                               "-fsyntax-only", str(path)]
                else:
                    command = [compiler, "-std=c++17", *flags, f"-I{include}",
                               str(path), f"-L{libdir}", "-lQIMFLPDebugTraces",
                               "-lQIMHost", "-o", str(work / name)]
                status, output = run(command, cwd=ROOT)
                compiled += 1
                if status != 0:
                    failures.append((where, f"this ```cpp block, a {kind}, "
                                     "does not compile:", output))
        for name, files in sorted(projects.items()):
            failures.extend(build_project(name, files, work, prefix, libdir))
            compiled += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for where, why, output in failures:
        print(f"{where}: {why}")
        if output:
            print(output.rstrip())
        print(HOW_TO_MARK)
        print()
    print(f"{compiled} C++ blocks and projects, {len(failures)} failed")
    return 1 if failures else 0


def build_project(name, files, work, prefix, libdir):
    """Configures, builds and runs the example project `name`."""
    where = files[0][0]
    folder = work / f"project-{name}"
    folder.mkdir()
    for _, file_name, code in files:
        (folder / file_name).write_text("\n".join(code) + "\n", encoding="utf-8")
    if not (folder / "CMakeLists.txt").is_file():
        return [(where, f"the example project {name} has no CMakeLists.txt", "")]
    build = folder / "build"
    steps = [
        ["cmake", "-S", str(folder), "-B", str(build), "-G", "Ninja",
         f"-DCMAKE_PREFIX_PATH={prefix}",
         "-DCMAKE_CXX_FLAGS=" + " ".join(WARNINGS)],
        ["cmake", "--build", str(build)],
    ]
    for step in steps:
        status, output = run(step)
        if status != 0:
            return [(where, f"the example project {name} ({', '.join(f for _, f, _ in files)}) "
                     f"fails at `{' '.join(step[:2])}`:", output)]
    programs = [p for p in build.iterdir()
                if p.is_file() and os.access(p, os.X_OK)]
    environment = dict(os.environ, QIM_TRACE="FLPTRACES=INFO-",
                       LD_LIBRARY_PATH=str(libdir))
    for program in programs:
        status, output = run([str(program)], env=environment, timeout=60)
        if status != 0 or "[FLPTRACES] - " not in output:
            return [(where, f"the example project {name}'s program {program.name} "
                     f"exited with {status}, or wrote no trace line:", output)]
    return []


if __name__ == "__main__":
    sys.exit(main())
