#!/usr/bin/env bash
# Operations: the lnav format and the rsyslog recipe, as `cmake --install`
# puts them under share/, read with Debian's lnav and rsyslog against the
# demo's lines. Each test is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install lnav rsyslog jq

ci_configure default >/dev/null
cmake --build --preset default
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install build/default --prefix "$prefix" >/dev/null
share="$prefix/share/QIMFLPDebugTraces"
demo=build/default/examples/TraceFromModule

ci_timed "lnav format" \
  timeout 120 bash tests/ops/lnav-format.sh "$demo" "$share/lnav/qimflp_trace.json"
ci_timed "rsyslog recipe" \
  timeout 120 bash tests/ops/rsyslog-recipe.sh "$demo" "$share/rsyslog"
printf '%s\n' "${CI_TIMES[@]}"
