#!/usr/bin/env bash
# The lnav format end to end: imports it into a fresh lnav configuration
# (HOME pointed at a temporary folder; lnav checks the format's samples on
# import), reads the demo's lines with lnav headless, and checks each log
# line's level, time, channel and text, entry and exit lines included,
# against the demo's lines; with TRACECHILD, also the lines of the trace
# macros with their source places, whose file:line and function must be
# lnav's source and source_function.
#
# usage: lnav-format.sh DEMO FORMAT [TRACECHILD]
#   DEMO        the TraceFromModule program
#   FORMAT      the format file, qimflp_trace.json
#   TRACECHILD  the tests' child program
set -euo pipefail

demo=$1
format=$2
child=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qimflp-lnav.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "lnav format: $*" >&2
  exit 1
}

export HOME="$work/home"
mkdir -p "$HOME"
timeout 60 lnav -i "$format" >"$work/import.out" 2>&1 ||
  { cat "$work/import.out" >&2; fail "lnav rejects the format"; }

QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$work/traces.log" "$demo" ||
  fail "the demo failed"
if [ -n "$child" ]; then
  QIM_TRACE=FLPTRACES QIM_TRACE_FILE="$work/traces.log" "$child" places ||
    fail "the child failed to write the lines with source places"
fi
awk -v expression="$(dirname "$format")/../trace-line.regex" \
  -f "$here/trace-fields.awk" "$work/traces.log" >"$work/expected.tsv"

# Every label must be there for the check to mean something.
labels=$(cut -f4 "$work/expected.tsv" | sort -u | paste -sd, -)
[ "$labels" = ",DEBUG,ERROR,INFO,VERBOSE,WARNING" ] ||
  fail "the demo's lines do not hold every label: $labels"
if [ -n "$child" ]; then
  for column in 6 7; do
    [ -n "$(cut -f"$column" "$work/expected.tsv" | sort -u | paste -sd '')" ] ||
      fail "no line with a source place (column $column)"
  done
fi

timeout 60 lnav -n \
  -c ';SELECT log_line, log_level, log_time, channel, call, function, returns, source, source_function, log_body FROM qimflp_trace' \
  -c ':write-json-to -' "$work/traces.log" >"$work/rows.json" ||
  fail "lnav failed to read the lines"

# Back from lnav's fields to the line's: its level to the label, its time
# (20YY-MM-DD hh:mm:ss.000) to ours, an entry or exit line's arrow,
# function and result to the text after the label and the source place,
# and the place's fields as they are.
jq -r '
  {error: "ERROR", warning: "WARNING", info: "INFO", debug: "DEBUG",
   trace: "VERBOSE", debug2: ""} as $labels
  | .[]
  | [.log_line, .channel, .log_time[2:19],
     ($labels[.log_level] // "unmapped \(.log_level)"),
     (if .call then
        "\(.call) \(.function) "
        + (if .returns then "returns [\(.returns)] " else "" end)
      else .log_body end),
     (.source // ""), (.source_function // "")]
  | @tsv' "$work/rows.json" >"$work/lnav.tsv" ||
  fail "lnav's rows are not what the check expects"

diff -u "$work/expected.tsv" "$work/lnav.tsv" >&2 ||
  fail "lnav reads the lines otherwise"
for call in '>>>' '<<<'; do
  jq -e --arg call "$call" 'any(.[]; .call == $call)' "$work/rows.json" >/dev/null ||
    fail "no $call line recognised"
done
echo "lnav format: $(wc -l <"$work/expected.tsv") log lines checked"
