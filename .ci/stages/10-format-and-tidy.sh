#!/usr/bin/env bash
# Style and static checks: clang-format (check only, with the repository's
# .clang-format) on every C++ file of host/, traces/, tests/, examples/ and
# bench/, then clang-tidy (the repository's .clang-tidy, warnings as errors)
# on every one of their sources that the Linux build compiles, one process a
# core, on the compile database of a clang++ configuration with the
# benchmarks. Fails on any finding of either.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install clang clang-format clang-tidy libbenchmark-dev libspdlog-dev libgoogle-glog-dev

folders=(host traces tests examples bench)
mapfile -t sources < <(git ls-files -- "${folders[@]/%//*.h}" "${folders[@]/%//*.cpp}")
ci_timed "clang-format" clang-format --dry-run -Werror "${sources[@]}"

build=build/tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIMFLP_BUILD_BENCHMARKS=ON >/dev/null
# The sources the database compiles, of those folders: the Windows ones are
# not among them.
mapfile -t compiled < <(python3 - "$build/compile_commands.json" "$PWD" \
  "${folders[@]}" <<'PY'
import json, os, sys
database, root, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
files = {os.path.relpath(entry["file"], root) for entry in json.load(open(database))}
print("\n".join(sorted(f for f in files if f.split(os.sep)[0] in folders)))
PY
)
# Shows the findings without clang-tidy's count of the warnings it filtered
# out (those of other headers).
tidy() {
  local status=0
  printf '%s\n' "${compiled[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet \
      --warnings-as-errors='*' >"$build/clang-tidy.log" 2>&1 || status=$?
  grep -v '^[0-9]* warnings\? generated\.$' "$build/clang-tidy.log" || true
  return "$status"
}
ci_timed "clang-tidy (${#compiled[@]} sources)" tidy
ci_summary
