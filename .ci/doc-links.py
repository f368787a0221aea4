#!/usr/bin/env python3
"""Checks the relative links of Markdown files as a git forge shows them:
the file or folder that a link names must be in the repository, and its
#anchor, if any, must be a heading of that Markdown file.

    .ci/doc-links.py [FILE.md ...]     every .md file git knows if none

Links in code blocks and code spans are no links. An anchor is made from a
heading as the forges make it: the text without its markup, in lower case,
without punctuation but '-' and '_', each space a '-'; a heading met again
gets -1, -2 ... Prints each broken link as FILE:LINE: TARGET: why, and exits
with 1 if there is one.
"""

import functools
import os
import re
import subprocess
import sys
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+).*?\1")
LINK = re.compile(r"\]\(<?([^()<>\s]+)>?(?:\s+\"[^\"]*\")?\)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose(path):
    """(line number, text) of each line of the file outside code blocks."""
    fence = None
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            opening = FENCE.match(line)
            if fence is None and opening:
                fence = opening.group(1)
            elif fence is not None and line.lstrip().startswith(fence):
                fence = None
            elif fence is None:
                yield number, line.rstrip("\n")


@functools.lru_cache(maxsize=None)
def anchors(path):
    made = {}
    for _, line in prose(path):
        heading = HEADING.match(line)
        if not heading:
            continue
        text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(2))
        slug = re.sub(r"[^\w\- ]", "", text.replace("`", "").lower())
        slug = slug.replace(" ", "-")
        count = made.get(slug, -1) + 1
        made[slug] = count
        if count:
            made[f"{slug}-{count}"] = 0
    return made


def repository_files(root):
    """The files git knows under root (tracked, or new and not ignored), or
    None outside a git tree, where the file system is asked instead."""
    try:
        listing = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others",
             "--exclude-standard"], check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    files = {os.path.normpath(name) for name in listing.decode().split("\0") if name}
    folders = set()
    for name in files:
        while name:
            name = os.path.dirname(name)
            folders.add(name)
    return files | folders


def check(path, root, known):
    broken = []
    for number, line in prose(path):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            if SCHEME.match(target):
                continue
            name, _, anchor = unquote(target).partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(path), name)
                                     if name else path)
            inside = os.path.relpath(where, root)
            if inside.startswith(os.pardir):
                why = "outside the repository"
            elif not (os.path.exists(where) if known is None else inside in known):
                why = "no such file in the repository"
            elif anchor and not where.endswith(".md"):
                why = "an anchor in a file that is not Markdown"
            elif anchor and anchor not in anchors(where):
                why = f"no heading makes #{anchor} in {inside}"
            else:
                continue
            broken.append(f"{path}:{number}: {target}: {why}")
    return broken


def main(arguments):
    root = os.getcwd()
    known = repository_files(root)
    paths = arguments or sorted(name for name in known or () if name.endswith(".md"))
    broken = [line for path in paths for line in check(path, root, known)]
    print("\n".join(broken) if broken else f"{len(paths)} files, no broken link")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
