#!/usr/bin/env bash
# Builds the benchmarks (Google Benchmark, spdlog and glog, benchmark-only
# dependencies) so that they never rot. Their figures are not checked here:
# bench/compare measures them on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install libbenchmark-dev libspdlog-dev libgoogle-glog-dev

ci_configure bench
cmake --build --preset bench
# Every case registers for its trace settings; list them, run none.
build/bench/bench/QIMFLPBenchmarks --benchmark_list_tests
QIM_TRACE=FLPTRACES QIM_TRACE_FILE=/dev/null \
  build/bench/bench/QIMFLPBenchmarks --benchmark_list_tests
