#!/usr/bin/env bash
# The Windows x86-64 DLLs, cross-built with mingw-w64 (POSIX threads), with
# the whole test suite, the export check of QIMFLPDebugTraces.dll and the
# package consumers run under wine: among them a desktop (GUI) child with no
# standard handles read through the debugger output, trace files named in
# several scripts, the installed DLL set run from its own folder (its debug
# information found by gdb), a consumer built by clang++ and an MSVC-ABI
# program built by clang-cl and lld-link. Then the demo, whose lines must be
# those of the Linux demo, times aside.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install g++-mingw-w64-x86-64-posix wine64 clang lld llvm gdb

wine=/usr/lib/wine/wine64
export WINEDEBUG=-all
# No test needs Mono or Gecko: skip wine's offer to install them. Nor its
# debugger, which it starts on each unhandled exception (the crash report's
# tests raise them on purpose), and which can take minutes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX="$PWD/build/wine"
mkdir -p "$WINEPREFIX"
# One server for every program of the run, stopped at the end: otherwise
# each test program pays wine's start-up again.
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's first start builds its prefix; the tests come after it.
ci_timed "wine first start" timeout 300 "$wine" wineboot --init

ci_configure mingw -DQIMFLP_PACKAGE_TESTS=ON
cmake --build --preset mingw
ctest --preset mingw

ci_configure default >/dev/null
cmake --build --preset default --target TraceFromModule
mask() { sed -E 's/[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/'; }
linux=$(QIM_TRACE=FLPTRACES build/default/examples/TraceFromModule 2>&1 | mask)
windows=$(QIM_TRACE=FLPTRACES timeout 60 "$wine" build/mingw/bin/TraceFromModule.exe 2>&1 | mask)
if [ "$linux" != "$windows" ]; then
  echo "the demo writes other lines on Windows:" >&2
  diff <(echo "$linux") <(echo "$windows") >&2 || true
  exit 1
fi
echo "demo under wine: $(echo "$windows" | wc -l) lines, as on Linux"
printf '%s\n' "${CI_TIMES[@]}"
