#!/usr/bin/env bash
# Operations: the fleet test (tests/ops/fleet.sh), 4 hosts and a central
# host in network namespaces of their own, each with Debian's rsyslog and
# the installed recipe, through rotations, a cut link and a restart of the
# central rsyslog. Needs root, for the namespaces; bounded in time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install rsyslog rsyslog-relp rsyslog-gnutls gnutls-bin logrotate jq iproute2 mawk

ci_configure default >/dev/null
cmake --build --preset default --target TraceChild
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install build/default --prefix "$prefix" >/dev/null
share="$prefix/share/QIMFLPDebugTraces"

ci_timed "fleet" \
  timeout 180 bash tests/ops/fleet.sh build/default/tests/TraceChild \
  "$share/rsyslog" "$share/logrotate/qimflp-traces"
printf '%s\n' "${CI_TIMES[@]}"
