#!/usr/bin/env bash
# A fleet on one machine, as an operator would check a deployment before it
# goes live: HOSTS hosts (4 unless told), each in a network namespace of its
# own, and a central host in another, all made by the test and joined by
# veth pairs to a bridge in the central's namespace, with addresses of
# 10.213.0.0/24 that exist only there: no traffic leaves the namespaces.
# Each host runs a process that traces LINES numbered lines (20000 unless
# told), one each millisecond, into a file limited to 64 KiB
# (QIM_TRACE_FILE_LIMIT=64K,5), and its own rsyslogd with the shipped
# host recipe, forwarding over RELP with TLS (certificates of one authority
# made for the run) to the central rsyslogd, which runs the shipped central
# recipe. While they trace, the first host's link is cut for 6 s, the
# central rsyslogd is restarted, and logrotate rotates every host's file
# twice with the shipped rules, besides the library's own rotations.
#
# Every line of every host must reach the central once, in order per host.
# The run ends by itself: the processes trace for about half a minute, and
# the test waits at most 90 s more for the central to have every line.
# Everything it made (namespaces, processes, files) goes when it ends.
#
# usage: [CUT=detach|down|none] fleet.sh TRACECHILD CONFIG_DIR LOGROTATE [HOSTS [LINES]]
#   TRACECHILD  the tests' child program
#   CONFIG_DIR  the folder holding the rsyslog recipe's files
#   LOGROTATE   the installed qimflp-traces logrotate file
#   HOSTS       1 to 50
#   LINES       each host's lines
#   CUT         how the link is cut (below, at cut()): detach, as unless
#               told, down, or none
set -euo pipefail

child=$(realpath "$1")
configs=$(realpath "$2")
rotation=$(realpath "$3")
hosts=${4:-4}
lines=${5:-20000}
[[ "$hosts" =~ ^[0-9]+$ ]] && [ "$hosts" -ge 1 ] && [ "$hosts" -le 50 ] || {
  echo "fleet: HOSTS must be 1 to 50, not \"$hosts\"" >&2
  exit 2
}
[[ "$lines" =~ ^[0-9]+$ ]] && [ "$lines" -ge 1 ] || {
  echo "fleet: LINES must be a number of lines, not \"$lines\"" >&2
  exit 2
}
cut=${CUT:-detach}
[ "$cut" = detach ] || [ "$cut" = down ] || [ "$cut" = none ] || {
  echo "fleet: CUT must be detach, down or none, not \"$cut\"" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || {
  echo "fleet: needs root, for its network namespaces" >&2
  exit 2
}

started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-fleet.XXXXXX")
prefix="qf$$"
central_ns="$prefix-c"
namespaces=()
tracers=()
central_pid=
host_pids=()
port=2514
net=10.213.0

stop() {
  local pid
  for pid in "$@"; do [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
}
finish() {
  stop "${tracers[@]}" "${host_pids[@]}" "$central_pid"
  local ns
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

fail() {
  echo "fleet: $*" >&2
  local log
  for log in "$work"/*.out; do
    [ -s "$log" ] && { echo "--- $log" >&2; head -20 "$log" >&2; }
  done
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/shell-helpers.sh"

# configure NAME HOSTNAME FILE...: NAME.conf, a main configuration with a
# work folder of its own and the host's name, that includes the FILEs.
configure() {
  local name=$1 hostname=$2 file
  shift 2
  mkdir -p "$work/$name"
  printf 'global(workDirectory="%s" localHostname="%s")\n' "$work/$name" "$hostname" \
    >"$work/$name.conf"
  for file in "$@"; do
    printf 'include(file="%s")\n' "$file" >>"$work/$name.conf"
  done
  rsyslogd -N1 -f "$work/$name.conf" >"$work/$name-check.out" 2>&1 ||
    fail "rsyslogd rejects $name.conf: $(cat "$work/$name-check.out")"
  rm "$work/$name-check.out"
}

# run NAMESPACE NAME: rsyslogd on NAME.conf in NAMESPACE, in the foreground,
# for at most 3 minutes; its pid in $!.
run() {
  ip netns exec "$1" timeout --foreground 180 rsyslogd -n -f "$work/$2.conf" -i "$work/$2.pid" \
    >>"$work/$2.out" 2>&1 &
}

listening() { ip netns exec "$central_ns" ss -Htln "sport = :$port" | grep -q .; }

# The certificate authority, the central's certificate and one per host.
tls="$work/tls"
mkdir -p "$tls"
make_authority "$tls" "qimflp fleet authority"
certify "$tls" central logs.example.net

# The network: a bridge in the central's namespace, a veth pair per host.
ip netns add "$central_ns" || fail "cannot make a network namespace"
namespaces+=("$central_ns")
ip -n "$central_ns" link set lo up
ip -n "$central_ns" link add fleet type bridge
ip -n "$central_ns" addr add "$net.1/24" dev fleet
ip -n "$central_ns" link set fleet up
for ((h = 1; h <= hosts; h++)); do
  ns="$prefix-h$h"
  ip netns add "$ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "h$h" netns "$central_ns"
  ip -n "$ns" addr add "$net.$((h + 10))/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$central_ns" link set "h$h" master fleet up
done

# The central host.
cp "$configs/qimflp-central.conf" "$work/central-rules.conf"
replace "$work/central-rules.conf" "port=\"$port\"" "port=\"$port\" address=\"$net.1\""
replace "$work/central-rules.conf" /var/log/qimflp/all-hosts.json "$work/central.json"
replace "$work/central-rules.conf" /var/log/qimflp/all-hosts.last "$work/central.last"
replace "$work/central-rules.conf" /opt/qimflp/share/QIMFLPDebugTraces/rsyslog "$configs"
replace "$work/central-rules.conf" /etc/qimflp/tls "$tls"
configure central logs.example.net "$configs/qimflp-central-modules.conf" \
  "$work/central-rules.conf"
run "$central_ns" central
central_pid=$!
wait_for 10 listening || fail "the central rsyslogd did not start"

# The hosts, each with its folder, certificate, rsyslogd and logrotate rules.
for ((h = 1; h <= hosts; h++)); do
  folder="$work/h$h-traces"
  mkdir -p "$folder"
  certify "$tls" "h$h" "h$h.example.net"
  cp "$configs/qimflp-traces.conf" "$work/h$h-rules.conf"
  replace "$work/h$h-rules.conf" /var/log/qimflp/traces.log "$folder/traces.log"
  replace "$work/h$h-rules.conf" /var/log/qimflp/traces.json "$work/h$h.json"
  replace "$work/h$h-rules.conf" "target=\"logs.example.net\" port=\"$port\"" \
    "target=\"$net.1\" port=\"$port\""
  replace "$work/h$h-rules.conf" /etc/qimflp/tls/host "$tls/h$h"
  replace "$work/h$h-rules.conf" /etc/qimflp/tls "$tls"
  sed -e "s|/var/log/qimflp/|$folder/|" -e "/^ *su /s|qimflp|$(id -gn)|" \
    "$rotation" >"$work/h$h-logrotate.conf"
  grep -qF "$folder/*.log" "$work/h$h-logrotate.conf" || fail "no trace folder in $rotation"
  chmod 0644 "$work/h$h-logrotate.conf"
  configure "h$h" "h$h.example.net" "$configs/qimflp-traces-modules.conf" \
    "$work/h$h-rules.conf"
  : >"$folder/traces.log"
  run "$prefix-h$h" "h$h"
  host_pids+=("$!")
done
for ((h = 1; h <= hosts; h++)); do
  wait_for 10 test -s "$work/h$h.pid" || fail "the rsyslogd of h$h did not start"
done

# The tracing processes, one line each millisecond.
for ((h = 1; h <= hosts; h++)); do
  QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$work/h$h-traces/traces.log" \
    QIM_TRACE_FILE_LIMIT=64K,5 ip netns exec "$prefix-h$h" \
    timeout 120 "$child" paced "$lines" 1 "h$h" 2>"$work/h$h-tracer.out" &
  tracers+=("$!")
done

# The cut: the host's veth taken out of the bridge, both ends staying up,
# as when the link breaks past the host's own port: what the host sends
# waits in its buffers. With CUT=down the host's own end is taken down,
# as when its port loses the link, and sending fails at once; CUT=none
# leaves the link as it is.
cut() {
  case $cut in
  detach) ip -n "$central_ns" link set "$1" nomaster ;;
  down) ip -n "$prefix-$1" link set eth0 down ;;
  none) ;;
  esac
}
mend() {
  case $cut in
  detach) ip -n "$central_ns" link set "$1" master fleet ;;
  down) ip -n "$prefix-$1" link set eth0 up ;;
  none) ;;
  esac
}
rotate_all() {
  local h
  for ((h = 1; h <= hosts; h++)); do
    logrotate -f -s "$work/h$h-logrotate.state" "$work/h$h-logrotate.conf" \
      >>"$work/h$h-logrotate.out" 2>&1 || fail "logrotate failed on h$h"
  done
}
sleep 3
cut h1
[ "$cut" = none ] || echo "fleet: h1's link cut ($cut)"
sleep 3
rotate_all
sleep 3
mend h1
[ "$cut" = none ] || echo "fleet: h1's link back after 6 s"
# Once TCP on h1 sent again what waited (its retries back off to seconds).
sleep 8
echo "fleet: the central restarts"
stop "$central_pid"
central_pid=
run "$central_ns" central
central_pid=$!
wait_for 10 listening || fail "the central rsyslogd did not start again"
sleep 2
rotate_all
for pid in "${tracers[@]}"; do wait "$pid" || fail "a tracing process failed"; done
tracers=()
traced=$(date +%s)
# A size rotation that comes after logrotate took the file away and before
# the process saw it finds no file to rename: the lines go on into the
# renamed one, which rsyslog still reads. Nothing else may be said.
for ((h = 1; h <= hosts; h++)); do
  grep -v '^QIM_TRACE_FILE_LIMIT: cannot rename "[^"]*": No such file or directory; lines go on into it up to twice its limit$' \
    "$work/h$h-tracer.out" >"$work/h$h-warned.out" || true
  [ ! -s "$work/h$h-warned.out" ] || fail "h$h's process warned: $(head -3 "$work/h$h-warned.out")"
done

records() { [ -s "$work/central.json" ] && wc -l <"$work/central.json" || echo 0; }
complete() { [ "$(records)" -ge $((hosts * lines)) ]; }
wait_for 90 complete || true
# A record sent twice would come a little after the last one.
sleep 2
stop "${host_pids[@]}" "$central_pid"
host_pids=()
central_pid=

# Each host's lines in the order they came: once each, in order, all.
jq -r '[.host, .message] | @tsv' "$work/central.json" >"$work/arrived.tsv" ||
  fail "the central's records are not JSON"
summary=$(awk -F '\t' -v hosts="$hosts" -v lines="$lines" '
  {
    split($2, m, " - ")
    tag = m[1]
    index_ = m[2]
    if ($1 != tag ".example.net" || tag !~ /^h[0-9]+$/ || index_ !~ /^[0-9]+$/) {
      strange++
      next
    }
    index_ += 0
    if ((tag, index_) in seen) doubled++
    else {
      if (index_ < highest[tag]) unordered++
      count[tag]++
    }
    seen[tag, index_] = 1
    if (index_ + 1 > highest[tag]) highest[tag] = index_ + 1
  }
  END {
    for (h = 1; h <= hosts; h++) {
      n = count["h" h] + 0
      arrived += n
      if (n < lines) missing = missing " h" h ":" lines - n
    }
    printf "%d of %d lines, %d duplicates, %d out of order, %d other records", arrived,
      hosts * lines, doubled, unordered, strange
    if (missing != "") printf ", missing%s", missing
    print ""
    exit !(arrived == hosts * lines && doubled + unordered + strange == 0)
  }' "$work/arrived.tsv") || fail "$summary"
rotated=$(ls "$work"/h1-traces | paste -sd ' ' -)
echo "fleet: $hosts hosts (cut: $cut): $summary, in $(($(date +%s) - started)) s (tracing ended after $((traced - started)) s); h1's files at the end: $rotated"
