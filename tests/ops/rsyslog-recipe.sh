#!/usr/bin/env bash
# The rsyslog recipe end to end: a central rsyslogd (qimflp-central.conf) and
# a host rsyslogd (qimflp-traces.conf), both run in the foreground as plain
# processes with their own work folders and pid files, on loopback only. The
# demo writes its lines to the QIM_TRACE_FILE that the host tails; the test
# checks each JSON record, field by field, in the host's file and in the
# central's, against the demo's lines.
#
# usage: rsyslog-recipe.sh DEMO CONFIG_DIR
#   DEMO        the TraceFromModule program
#   CONFIG_DIR  the folder holding qimflp-traces.conf and qimflp-central.conf
set -euo pipefail

demo=$1
configs=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-rsyslog.XXXXXX")
daemons=()

stop_daemons() {
  local pid
  for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  daemons=()
}
finish() {
  stop_daemons
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "rsyslog recipe: $*" >&2
  local log
  for log in "$work"/*.out; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# wait_for SECONDS COMMAND...: retries the command every 0.1 s.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# replace FILE OLD NEW: replaces the text OLD by NEW, which must be there.
replace() {
  grep -qF -- "$2" "$1" || fail "\"$2\" not found in $1"
  local text
  text=$(<"$1")
  printf '%s\n' "${text//"$2"/"$3"}" >"$1"
}

# start NAME: checks the configuration NAME.conf, then runs rsyslogd on it
# in the foreground, for at most a minute.
start() {
  local name=$1
  mkdir -p "$work/$name"
  printf 'global(workDirectory="%s")\ninclude(file="%s")\n' \
    "$work/$name" "$work/$name-rules.conf" >"$work/$name.conf"
  rsyslogd -N1 -f "$work/$name.conf" >"$work/$name-check.out" 2>&1 ||
    fail "rsyslogd rejects $name.conf"
  timeout 60 rsyslogd -n -f "$work/$name.conf" -i "$work/$name.pid" \
    >"$work/$name.out" 2>&1 &
  daemons+=("$!")
}

records() { [ -s "$1" ] && wc -l <"$1" || echo 0; }
has_records() { [ "$(records "$1")" -ge "$2" ]; }

# The expression that the rules document is the one the README documents.
expression=$(sed -n 's/^#   \(\^.*\)$/\1/p' "$configs/qimflp-traces.conf")
[ -n "$expression" ] || fail "qimflp-traces.conf documents no expression"
grep -qxF -- "$expression" "$here/../../README.md" ||
  fail "README documents another expression than $expression"

# The central host, on a port the system picks, on loopback.
cp "$configs/qimflp-central.conf" "$work/central-rules.conf"
replace "$work/central-rules.conf" 'port="10514"' \
  "port=\"0\" address=\"127.0.0.1\" listenPortFileName=\"$work/central.port\""
replace "$work/central-rules.conf" /var/log/qimflp/all-hosts.json "$work/central.json"
start central
wait_for 10 test -s "$work/central.port" || fail "the central rsyslogd did not start"
port=$(<"$work/central.port")

# The host tailing the trace file.
cp "$configs/qimflp-traces.conf" "$work/host-rules.conf"
replace "$work/host-rules.conf" /var/log/qimflp/traces.log "$work/traces.log"
replace "$work/host-rules.conf" /var/log/qimflp/traces.json "$work/host.json"
replace "$work/host-rules.conf" 'target="logs.example.net" port="10514"' \
  "target=\"127.0.0.1\" port=\"$port\""
: >"$work/traces.log"  # as an operator creates it, for the program to append to
start host
wait_for 10 test -s "$work/host.pid" || fail "the host rsyslogd did not start"

QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$work/traces.log" "$demo" ||
  fail "the demo failed"
awk -v expression="$configs/../trace-line.regex" -f "$here/trace-fields.awk" \
  "$work/traces.log" | cut -f2- >"$work/expected.tsv"
count=$(wc -l <"$work/expected.tsv")

# Every line form must be there for the check to mean something.
labels=$(cut -f3 "$work/expected.tsv" | sort -u | paste -sd, -)
[ "$labels" = ",DEBUG,ERROR,INFO,VERBOSE,WARNING" ] ||
  fail "the demo's lines do not hold every label: $labels"
for form in '>>> ' '<<< ' ' returns [' '\n'; do
  grep -qF -- "$form" "$work/expected.tsv" || fail "no line of the form \"$form\""
done

wait_for 20 has_records "$work/host.json" "$count" ||
  fail "$(records "$work/host.json") of $count records in the host's file"
wait_for 20 has_records "$work/central.json" "$count" ||
  fail "$(records "$work/central.json") of $count records reached the central"
stop_daemons
for side in central host; do
  [ ! -s "$work/$side.out" ] || fail "the $side rsyslogd complained"
done

fields='[.channel, .time, .level, .message] | @tsv'
for side in host central; do
  jq -r "$fields" "$work/$side.json" >"$work/$side.tsv" ||
    fail "the $side's records are not JSON"
  diff -u "$work/expected.tsv" "$work/$side.tsv" >&2 ||
    fail "the $side's records differ from the trace lines"
done
# rsyslog names the host by its short name.
host=$(hostname -s)
jq -e --arg host "$host" 'select(.host != $host)' "$work/central.json" >/dev/null &&
  fail "a record names another host than $host"
cmp -s "$work/host.json" "$work/central.json" ||
  fail "the central's records differ from the host's"
echo "rsyslog recipe: $count records checked, on the host and the central"
