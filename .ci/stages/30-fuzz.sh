#!/usr/bin/env bash
# Fuzzing: each libFuzzer target of tests/fuzz (built by preset asan, with
# AddressSanitizer and UndefinedBehaviorSanitizer) runs for
# QIMFLP_FUZZ_SECONDS seconds (60 unless set), all at once, starting from
# its seed corpus in the repository. Fails on any crash, leak, timeout or
# sanitizer report; the input that caused it and the logs are left in
# build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install clang libclang-rt-14-dev llvm

seconds=${QIMFLP_FUZZ_SECONDS:-60}
targets=(TraceSettingsFuzzer:settings TraceInsertionsFuzzer:insertions
  TraceWriterFuzzer:writer)

ci_configure asan >/dev/null
cmake --build --preset asan --target "${targets[@]%%:*}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
out=build/fuzz
rm -rf "$out"
mkdir -p "$out"
pids=()
for target in "${targets[@]}"; do
  fuzzer=${target%%:*}
  seeds=${target#*:}
  # New inputs go to a corpus in the build tree; the seeds stay as they are.
  mkdir -p "$out/$fuzzer-corpus"
  "build/asan/tests/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/$fuzzer-" \
    "$out/$fuzzer-corpus" "tests/fuzz/corpus/$seeds" \
    >"$out/$fuzzer.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  fuzzer=${targets[$i]%%:*}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$fuzzer.log")
    echo "$fuzzer: ${runs:-?} runs in ${seconds}s, no report"
  else
    status=1
    echo "$fuzzer FAILED; the end of $out/$fuzzer.log:"
    tail -n 60 "$out/$fuzzer.log"
  fi
done
exit "$status"
