#!/usr/bin/env bash
# The package as other projects use it on Linux (g++): cmake --install into
# a prefix, then a consumer built and run through find_package() on that
# prefix, through add_subdirectory() and through the pkg-config file. The
# mingw stage does the same for the DLLs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install pkg-config
ci_configure default -DQIMFLP_PACKAGE_TESTS=ON >/dev/null
# The libraries that the install takes, and the test library whose names
# the installed host must not export; each consumer builds itself.
cmake --build --preset default --target QIMFLPDebugTraces QIMHostTesting
ctest --preset default -R '^Package'
