#!/usr/bin/env bash
# The README's first command, as a newcomer runs it: in a fresh copy of the
# sources (the files git knows, no build folder), exactly as README gives it.
# It must build the demo alone, without GoogleTest (CMake is never asked to
# find it), and the demo must write its lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

command=$(sed -n '/^## Quick start/,/^## /{/^```sh$/,/^```$/{/^```/d;p}}' README.md |
  head -n 1)
[ -n "$command" ] || { echo "README has no quick start command" >&2; exit 1; }
echo "$command"

fresh=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-fresh.XXXXXX")
trap 'rm -rf "$fresh"' EXIT
ci_copy_sources "$fresh"

output=$(cd "$fresh" && bash -euo pipefail -c "$command" 2>&1)
if grep -Eq '^(GTest_DIR|GTEST_[A-Z_]+|GMOCK_[A-Z_]+):' "$fresh"/build/*/CMakeCache.txt; then
  echo "the demo's build looked for GoogleTest" >&2
  exit 1
fi
if ls -d "$fresh"/build/*/tests >/dev/null 2>&1; then
  echo "the demo's build configured the tests" >&2
  exit 1
fi
lines=$(grep -c '^\[FLPTRACES\] - ' <<<"$output" || true)
[ "$lines" -ge 20 ] || { echo "the demo wrote $lines trace lines:" >&2; echo "$output" >&2; exit 1; }
echo "README's demo command: $lines trace lines, no GoogleTest"
