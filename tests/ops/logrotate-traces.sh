#!/usr/bin/env bash
# share/logrotate/qimflp-traces, run by the real logrotate while processes
# trace into the file, once as shipped (create) and once with copytruncate.
# Three processes each write 500 lines, one every 10 ms; logrotate rotates
# the file after one second and after three.
#
# nocreate and create: every line lands whole in exactly one file, none is
# lost, and the lines of the last second of each process are in the new
# file.
# copytruncate: no line is torn and no NUL byte pads a file; what is lost is
# at most a few lines of each process at each rotation, those written
# between logrotate's copy and its truncation.
#
# usage: logrotate-traces.sh TRACECHILD CONFIG
#   TRACECHILD  the tests' child program
#   CONFIG      the installed qimflp-traces
set -euo pipefail

child=$1
config=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-logrotate.XXXXXX")
trap 'rm -rf "$work"' EXIT
processes=3
lines=500

fail() {
  echo "logrotate: $*" >&2
  exit 1
}

# run MODE: the processes trace while logrotate rotates twice, in MODE.
run() {
  local mode=$1 folder="$work/$1" pids=() p
  mkdir -p "$folder"
  chmod 0770 "$folder"
  sed -e "s|/var/log/qimflp/|$folder/|" \
    -e "/^ *\(su\|create\) /s|qimflp|$(id -gn)|" "$config" >"$work/$mode.conf"
  grep -qF "$folder/*.log" "$work/$mode.conf" || fail "no trace folder in $config"
  grep -qx ' *nocreate' "$work/$mode.conf" || fail "$config rotates without nocreate"
  case $mode in
  create) sed -i "s|^\( *\)nocreate\$|\1create 0660 root $(id -gn)|" "$work/$mode.conf" ;;
  copytruncate) sed -i 's|^\( *\)nocreate$|\1copytruncate|' "$work/$mode.conf" ;;
  esac
  # logrotate reads only files that nobody else may write to.
  chmod 0644 "$work/$mode.conf"
  : >"$folder/traces.log"
  for ((p = 0; p < processes; p++)); do
    QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$folder/traces.log" \
      timeout 60 "$child" paced "$lines" 10 "p$p" 2>"$folder/../$mode-p$p.err" &
    pids+=("$!")
  done
  sleep 1
  logrotate -f -s "$work/$mode.state" "$work/$mode.conf" ||
    fail "$mode: logrotate failed"
  sleep 2
  logrotate -f -s "$work/$mode.state" "$work/$mode.conf" ||
    fail "$mode: logrotate failed"
  for p in "${pids[@]}"; do wait "$p" || fail "$mode: a tracing process failed"; done
  for ((p = 0; p < processes; p++)); do
    [ ! -s "$work/$mode-p$p.err" ] || fail "$mode: p$p warned: $(cat "$work/$mode-p$p.err")"
  done
  [ -f "$folder/traces.log.2.gz" ] && [ -f "$folder/traces.log.1" ] ||
    fail "$mode: logrotate left $(ls "$folder")"
  [ ! -e "$folder/traces.log.3.gz" ] || fail "$mode: a third rotation"
  for file in "$folder/traces.log.1" "$folder/traces.log"; do
    [ "$(tr -d '\000' <"$file" | wc -c)" -eq "$(wc -c <"$file")" ] ||
      fail "$mode: NUL bytes in $file"
  done
  # Oldest first.
  { zcat "$folder/traces.log.2.gz"; cat "$folder/traces.log.1" "$folder/traces.log"; } \
    >"$work/$mode.all"
  awk -v mode="$mode" -v lines="$lines" -v processes="$processes" \
    -v newest="$folder/traces.log" -f "$here/rotated-lines.awk" "$work/$mode.all" ||
    fail "$mode: the lines are not as they should be"
}

run nocreate
run create
run copytruncate
