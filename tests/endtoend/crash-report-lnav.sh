#!/usr/bin/env bash
# The crash report as lnav reads it with the shipped format: a child that
# crashes with the report and the recent lines on writes them to a trace
# file, and every line of it must be a log line of the format, the
# report's own of the channel QIMTrace at level error (the notices of the
# recent lines at info), the recent lines at theirs.
#
# usage: crash-report-lnav.sh CHILD FORMAT
#   CHILD   the CrashReportChild program
#   FORMAT  the format file, qimflp_trace.json
set -euo pipefail

child=$1
format=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-crash-lnav.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "crash report in lnav: $*" >&2
  exit 1
}

source "$(dirname "$0")/../ops/shell-helpers.sh"
import_lnav_format "$format"

report="$work/report.log"
status=0
QIM_TRACE="FLPTRACES=400-500,+crash=on,+recent=10" QIM_TRACE_FILE=$report \
  ASAN_OPTIONS=${ASAN_OPTIONS:-}:handle_segv=0 \
  TSAN_OPTIONS=${TSAN_OPTIONS:-}:handle_segv=0 "$child" fault 20 || status=$?
[ "$status" -eq 139 ] || fail "the child ended with status $status, not 139"

timeout 60 lnav -n \
  -c ';SELECT log_line, channel, log_level FROM qimflp_trace' \
  -c ':write-csv-to -' "$report" >"$work/rows.csv" ||
  fail "lnav failed to read the report"

lines=$(wc -l <"$report")
awk -F, 'NR > 1 { print $2 "," $3 }' "$work/rows.csv" | sort | uniq -c |
  awk '{ $1 = $1; print }' | sort >"$work/counts.txt"
cat >"$work/expected.txt" <<EXPECTED
10 FLPTRACES,debug
2 QIMTrace,info
$((lines - 12)) QIMTrace,error
EXPECTED
sort "$work/expected.txt" | diff -u - "$work/counts.txt" >&2 ||
  fail "lnav reads the report's lines otherwise"
echo "crash report in lnav: $lines lines read"
