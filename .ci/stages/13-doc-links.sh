#!/usr/bin/env bash
# The Markdown files' relative links, as a git forge shows them: each file
# or folder named is in the repository, each #anchor a heading of its
# target (.ci/doc-links.py). First the check must catch a broken link and a
# broken anchor in a tree of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install python3

check=$PWD/.ci/doc-links.py
broken=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-links.XXXXXX")
trap 'rm -rf "$broken"' EXIT
printf '# One\n\n[here](#one) [gone](#two) [away](missing.md) `[code](none.md)`\n' \
  >"$broken/a.md"
if found=$(cd "$broken" && python3 "$check" a.md); then
  echo "the link check passed a broken link" >&2
  exit 1
fi
[ "$(grep -c '^a.md:3: ' <<<"$found")" -eq 2 ] ||
  { echo "the link check found other than the two broken links:" >&2; echo "$found" >&2; exit 1; }

python3 "$check"
