#!/usr/bin/env bash
# Operations: the lnav format, the rsyslog recipe and the logrotate file, as
# `cmake --install` puts them under share/, used with Debian's lnav, rsyslog
# (RELP with TLS) and logrotate against the lines of the demo and of tracing
# processes. Each test is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install lnav rsyslog rsyslog-gnutls rsyslog-relp gnutls-bin logrotate jq iproute2 mawk

ci_configure default >/dev/null
# The libraries that the install takes, and the programs that write lines.
cmake --build --preset default --target TraceFromModule TraceChild
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install build/default --prefix "$prefix" >/dev/null
share="$prefix/share/QIMFLPDebugTraces"
demo=build/default/examples/TraceFromModule

ci_timed "lnav format" \
  timeout 120 bash tests/ops/lnav-format.sh "$demo" "$share/lnav/qimflp_trace.json" \
  build/default/tests/TraceChild
ci_timed "rsyslog recipe" \
  timeout 120 bash tests/ops/rsyslog-recipe.sh "$demo" "$share/rsyslog" \
  build/default/tests/TraceChild
ci_timed "logrotate" \
  timeout 120 bash tests/ops/logrotate-traces.sh build/default/tests/TraceChild \
  "$share/logrotate/qimflp-traces"
printf '%s\n' "${CI_TIMES[@]}"
