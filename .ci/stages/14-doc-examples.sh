#!/usr/bin/env bash
# Every ```cpp block of README.md and docs/*.md compiles, against the
# libraries as installed (.ci/doc-examples.py says how a block is taken,
# and how to mark a fragment); the example projects build and run. First
# the check must catch a block that does not compile, in a doc of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake ninja-build g++ python3 g++-mingw-w64-x86-64-posix

ci_configure demo >/dev/null
cmake --build build/demo
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-doc-examples.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install build/demo --prefix "$prefix/install" >/dev/null

check=.ci/doc-examples.py
printf '# Broken\n\n```cpp\nint main() { return undeclared; }\n```\n' >"$prefix/broken.md"
if found=$(python3 "$check" "$prefix/install" "$prefix/broken.md"); then
  echo "the examples check passed a block that does not compile" >&2
  exit 1
fi
grep -q 'broken.md:3: this ```cpp block, a complete program, does not compile' <<<"$found" ||
  { echo "the examples check did not name the broken block:" >&2; echo "$found" >&2; exit 1; }

python3 "$check" "$prefix/install"
