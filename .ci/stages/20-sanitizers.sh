#!/usr/bin/env bash
# Sanitizer builds: the whole test suite built with clang++ and run once with
# AddressSanitizer and UndefinedBehaviorSanitizer (preset asan), once with
# ThreadSanitizer (preset tsan). A report stops the program that made it, so
# any report fails its test. No suppressions.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

# llvm gives llvm-symbolizer, for stacks with function names and lines.
ci_install clang libclang-rt-14-dev llvm

for preset in asan tsan; do
  ci_configure "$preset" >/dev/null
  ci_timed "workflow $preset" cmake --workflow --preset "$preset"
done
ci_summary
