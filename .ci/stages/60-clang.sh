#!/usr/bin/env bash
# The Linux build and the whole test suite with clang++, warnings as errors
# (the README's test command covers g++).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install clang
ci_configure clang >/dev/null
cmake --workflow --preset clang
