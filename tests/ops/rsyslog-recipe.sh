#!/usr/bin/env bash
# The rsyslog recipe end to end: a central rsyslogd (qimflp-central.conf) and
# a host rsyslogd (qimflp-traces.conf), each with its modules file, both run
# in the foreground as plain processes with their own work folders and pid
# files, on loopback only, the host forwarding over RELP with TLS, with
# certificates
# that the test makes on the spot. The demo writes its lines to the
# QIM_TRACE_FILE that the host tails; the test checks each JSON record,
# field by field, in the host's file and in the central's, against the
# demo's lines. The host's rules must also pass rsyslogd -N1 where the
# configuration loads imfile itself.
#
# The demo's lines come twice, plain and with line details (thread id,
# microseconds, zone), whose records must carry the thread id as thread
# and the whole time as time (records of lines without a thread id carry
# none). With TRACECHILD, the lines of the trace macros with their source
# places follow, with details of another setting, and their records must
# carry the place as source and source_function (records of lines without
# a place carry neither). Each line is a record: the further lines of a
# list insertion are records of their own, without a channel. A process
# then traces 300 lines, one each 10 ms, while the file is renamed, as
# logrotate's nocreate does, and the program makes the new one: every line,
# of the renamed file (those written before the rename and those of the
# second the program takes to follow it) and of the new one, must reach
# both sides once.
#
# usage: rsyslog-recipe.sh DEMO CONFIG_DIR [TRACECHILD]
#   DEMO        the TraceFromModule program
#   CONFIG_DIR  the folder holding the recipe's files
#   TRACECHILD  the tests' child program
set -euo pipefail

demo=$1
configs=$2
child=${3:-}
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

source "$here/shell-helpers.sh"

# configure NAME FILE...: NAME.conf, a main configuration with a work folder
# of its own that includes the FILEs in turn, as /etc/rsyslog.d/ does.
configure() {
  local name=$1 file
  shift
  mkdir -p "$work/$name"
  printf 'global(workDirectory="%s")\n' "$work/$name" >"$work/$name.conf"
  for file in "$@"; do
    printf 'include(file="%s")\n' "$file" >>"$work/$name.conf"
  done
  rsyslogd -N1 -f "$work/$name.conf" >"$work/$name-check.out" 2>&1 ||
    fail "rsyslogd rejects $name.conf: $(cat "$work/$name-check.out")"
}

# start NAME FILE...: configures NAME, then runs rsyslogd on it in the
# foreground, for at most a minute.
start() {
  local name=$1
  configure "$@"
  timeout --foreground 60 rsyslogd -n -f "$work/$name.conf" -i "$work/$name.pid" \
    >"$work/$name.out" 2>&1 &
  daemons+=("$!")
}

records() { [ -s "$1" ] && wc -l <"$1" || echo 0; }
has_records() { [ "$(records "$1")" -ge "$2" ]; }

# The expression that the rules document is the one docs/operations.md
# documents.
expression=$(sed -n 's/^#   \(\^.*\)$/\1/p' "$configs/qimflp-traces.conf")
[ -n "$expression" ] || fail "qimflp-traces.conf documents no expression"
grep -qxF -- "$expression" "$here/../../docs/operations.md" ||
  fail "docs/operations.md documents another expression than $expression"

# A certificate authority, and a certificate for each host, named as the
# recipe names them.
tls="$work/tls"
mkdir -p "$tls"
make_authority "$tls" "qimflp test authority"
certify "$tls" central logs.example.net
certify "$tls" host host1.example.net

# The central host, over RELP with TLS on a port that nothing listens on,
# on loopback (imrelp cannot say which port the system picked for it).
listening() { ss -Htln "sport = :$1" | grep -q .; }
port=$(shuf -i 20000-59999 -n 1)
while listening "$port"; do port=$(shuf -i 20000-59999 -n 1); done
cp "$configs/qimflp-central.conf" "$work/central-rules.conf"
replace "$work/central-rules.conf" 'port="2514"' \
  "port=\"$port\" address=\"127.0.0.1\""
replace "$work/central-rules.conf" /var/log/qimflp/all-hosts.json "$work/central.json"
replace "$work/central-rules.conf" /var/log/qimflp/all-hosts.last "$work/central.last"
replace "$work/central-rules.conf" /opt/qimflp/share/QIMFLPDebugTraces/rsyslog "$configs"
replace "$work/central-rules.conf" /etc/qimflp/tls "$tls"
start central "$configs/qimflp-central-modules.conf" "$work/central-rules.conf"
wait_for 10 listening "$port" || fail "the central rsyslogd did not start"

# The host tailing the trace file.
cp "$configs/qimflp-traces.conf" "$work/host-rules.conf"
replace "$work/host-rules.conf" /var/log/qimflp/traces.log "$work/traces.log"
replace "$work/host-rules.conf" /var/log/qimflp/traces.json "$work/host.json"
replace "$work/host-rules.conf" 'target="logs.example.net" port="2514"' \
  "target=\"127.0.0.1\" port=\"$port\""
replace "$work/host-rules.conf" /etc/qimflp/tls "$tls"
# A host whose configuration loads the modules already takes the rules
# without the modules file.
printf 'module(load="imfile")\nmodule(load="omrelp")\n' >"$work/loads-imfile.conf"
configure own-imfile "$work/loads-imfile.conf" "$work/host-rules.conf"
: >"$work/traces.log"  # as an operator creates it, for the program to append to
start host "$configs/qimflp-traces-modules.conf" "$work/host-rules.conf"
wait_for 10 test -s "$work/host.pid" || fail "the host rsyslogd did not start"

QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$work/traces.log" "$demo" ||
  fail "the demo failed"
QIM_TRACE=FLPTRACES,+details=thread+us+zone QIM_TRACE_FILE="$work/traces.log" \
  "$demo" || fail "the demo failed with line details"
if [ -n "$child" ]; then
  QIM_TRACE=FLPTRACES,+details=ms+utc QIM_TRACE_FILE="$work/traces.log" \
    "$child" places ||
    fail "the child failed to write the lines with source places"
fi
awk -v each=1 -v expression="$configs/../trace-line.regex" -f "$here/trace-fields.awk" \
  "$work/traces.log" | cut -f2- >"$work/expected.tsv"
count=$(wc -l <"$work/expected.tsv")

# Every line form must be there for the check to mean something.
labels=$(cut -f3 "$work/expected.tsv" | sort -u | paste -sd, -)
[ "$labels" = ",DEBUG,ERROR,INFO,VERBOSE,WARNING" ] ||
  fail "the demo's lines do not hold every label: $labels"
for form in '>>> ' '<<< ' ' returns ['; do
  grep -qF -- "$form" "$work/expected.tsv" || fail "no line of the form \"$form\""
done
grep -qE $'^\t\t\t[^\t]' "$work/expected.tsv" ||
  fail "no further line of a list insertion"
grep -qE $'^[^\t]*\t[0-9: -]+[.][0-9]{6} [+-][0-9]{4}\t' "$work/expected.tsv" ||
  fail "no line whose time has microseconds and a zone"
placed=$(cut -f5 "$work/expected.tsv" | grep -c . || true)
threaded=$(cut -f7 "$work/expected.tsv" | grep -c . || true)
[ "$threaded" -gt 0 ] || fail "no line with a thread id"
if [ -n "$child" ]; then
  [ "$placed" -gt 0 ] && [ -n "$(cut -f6 "$work/expected.tsv" | sort -u | paste -sd '')" ] ||
    fail "no line with a source place and function"
fi

wait_for 20 has_records "$work/host.json" "$count" ||
  fail "$(records "$work/host.json") of $count records in the host's file"
wait_for 20 has_records "$work/central.json" "$count" ||
  fail "$(records "$work/central.json") of $count records reached the central"
rotated=0
if [ -n "$child" ]; then
  rotated=300
  QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$work/traces.log" \
    timeout 60 "$child" paced "$rotated" 10 rotated &
  tracer=$!
  sleep 1
  mv "$work/traces.log" "$work/traces.log.1"
  wait "$tracer" || fail "the tracing process failed"
  [ -s "$work/traces.log" ] || fail "no line reached the new trace file"
  last="\"rotated - $((rotated - 1))\""
  wait_for 20 grep -qF "$last" "$work/host.json" ||
    fail "the last line did not reach the host's file"
  wait_for 20 grep -qF "$last" "$work/central.json" ||
    fail "the last line did not reach the central"
fi
stop_daemons
for side in central host; do
  [ ! -s "$work/$side.out" ] || fail "the $side rsyslogd complained"
done

fields='[.channel, .time, .level, .message, (.source // ""), (.source_function // ""), (.thread // "")] | @tsv'
# Reception time: RFC 3339, with a fraction of a second and the zone.
rfc3339='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]+([+-][0-9]{2}:[0-9]{2}|Z)$'
for side in host central; do
  jq -r "$fields" "$work/$side.json" >"$work/$side.tsv" ||
    fail "the $side's records are not JSON"
  head -n "$count" "$work/$side.tsv" | diff -u "$work/expected.tsv" - >&2 ||
    fail "the $side's records differ from the trace lines"
done
if [ "$rotated" -gt 0 ]; then
  # Each line once, of both files.
  sides=$(for side in host central; do
    tail -n +"$((count + 1))" "$work/$side.tsv" | cut -f4 | sort -u | wc -l
  done | sort -u)
  [ "$(tail -n +"$((count + 1))" "$work/host.tsv" | wc -l)" -eq "$sides" ] ||
    fail "a line of the rotated file is there twice, or the sides differ"
  tail -n +"$((count + 1))" "$work/host.tsv" | cut -f4 | sed 's/^rotated - //' \
    >"$work/rotated.found"
  sed -n 's/.* - rotated - \([0-9]*\)$/\1/p' "$work/traces.log.1" >"$work/rotated.old"
  sed -n 's/.* - rotated - \([0-9]*\)$/\1/p' "$work/traces.log" >"$work/rotated.new"
  missed=$(awk -v lines="$rotated" '
    FILENAME ~ /found$/ { found[$1] = 1; next }
    {
      if (!($1 in found)) { print "missing: " $1; bad = 1 }
      onDisk[$1] = 1
      last = $1
    }
    END {
      for (i = 0; i < lines; i++) if (!(i in onDisk)) { print "lost: " i; bad = 1 }
      if (last != lines - 1) { print "the new file does not end with the last line"; bad = 1 }
      if (bad) exit 1
    }' "$work/rotated.found" "$work/rotated.old" "$work/rotated.new") ||
    fail "$missed"
  echo "rsyslog recipe: rename: $rotated lines written, $(wc -l <"$work/rotated.old") of them to the renamed file, $(wc -l <"$work/rotated.found") on both sides"
fi
# rsyslog names the host by its short name.
host=$(hostname -s)
jq -e --arg host "$host" 'select(.host != $host)' "$work/central.json" >/dev/null &&
  fail "a record names another host than $host"
jq -e --arg form "$rfc3339" 'select(.received | test($form) | not)' \
  "$work/central.json" >/dev/null &&
  fail "a record's reception time is not RFC 3339 with a zone: $(jq -r .received "$work/central.json" | head -1)"
# A line without a source place gives a record without its fields.
sourced=$(head -n "$count" "$work/host.json" | jq -s 'map(select(has("source") or has("source_function"))) | length')
[ "$sourced" -eq "$placed" ] ||
  fail "$sourced records carry a source place, of $placed lines that have one"
# So does a line without a thread id.
with_thread=$(head -n "$count" "$work/host.json" | jq -s 'map(select(has("thread"))) | length')
[ "$with_thread" -eq "$threaded" ] ||
  fail "$with_thread records carry a thread id, of $threaded lines that show one"
cmp -s "$work/host.json" "$work/central.json" ||
  fail "the central's records differ from the host's"
echo "rsyslog recipe: $count records and $rotated across a rotation checked, on the host and the central (over RELP with TLS)"
