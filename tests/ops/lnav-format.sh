#!/usr/bin/env bash
# The lnav format end to end: imports it into a fresh lnav configuration
# (HOME pointed at a temporary folder; lnav checks the format's samples on
# import), reads the demo's lines with lnav headless, and checks each log
# line's level, time, channel and text, entry and exit lines included,
# against the demo's lines; with TRACECHILD, also the lines of the trace
# macros with their source places, whose file:line and function must be
# lnav's source and source_function. Each setting of the line details in
# turn, plain lines first: lnav's time (to the millisecond) and its thread
# must be the line's.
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

source "$here/shell-helpers.sh"
import_lnav_format "$format"

# The line details that each file's lines show: a file of their own each,
# as lnav keeps the times of a file from going back, and plain lines after
# lines with fractions of the same second would otherwise read as later.
details=("" "+details=thread" "+details=ms" "+details=us+zone"
  "+details=thread+us+utc" "+details=thread+ms+zone")
checked=0
for n in "${!details[@]}"; do
  traces="$work/traces-$n.log"
  setting="FLPTRACES${details[n]:+,${details[n]}}"
  QIM_TRACE=$setting QIM_TRACE_FILE=$traces "$demo" ||
    fail "the demo failed ($setting)"
  if [ -n "$child" ]; then
    QIM_TRACE=$setting QIM_TRACE_FILE=$traces "$child" places ||
      fail "the child failed to write the lines with source places ($setting)"
  fi
  awk -v expression="$(dirname "$format")/../trace-line.regex" \
    -f "$here/trace-fields.awk" "$traces" >"$work/fields.tsv"

  # Every label must be there for the check to mean something, and every
  # detail that the setting asks for.
  labels=$(cut -f4 "$work/fields.tsv" | sort -u | paste -sd, -)
  [ "$labels" = ",DEBUG,ERROR,INFO,VERBOSE,WARNING" ] ||
    fail "the demo's lines do not hold every label: $labels ($setting)"
  if [ -n "$child" ]; then
    for column in 6 7; do
      [ -n "$(cut -f"$column" "$work/fields.tsv" | sort -u | paste -sd '')" ] ||
        fail "no line with a source place (column $column, $setting)"
    done
  fi
  threads=$(cut -f8 "$work/fields.tsv" | sort -u | paste -sd, -)
  case ${details[n]} in
    *thread*) [ -n "$threads" ] && [ "${threads#,}" = "$threads" ] ||
      fail "a line without its thread id: \"$threads\" ($setting)" ;;
    *) [ -z "$threads" ] || fail "a thread id that no setting asks for ($setting)" ;;
  esac
  shapes=$(cut -f3 "$work/fields.tsv" | sed 's/[0-9]/9/g' | sort -u | paste -sd, -)
  case ${details[n]} in
    *ms+zone | *ms+utc) want="99-99-99 99:99:99.999 [+-]9999" ;;
    *us+zone | *us+utc) want="99-99-99 99:99:99.999999 [+-]9999" ;;
    *ms) want="99-99-99 99:99:99.999" ;;
    *) want="99-99-99 99:99:99" ;;
  esac
  [[ $shapes == $want ]] || fail "times of the form $shapes, not $want ($setting)"

  # The line's time as lnav keeps it: to the millisecond, and as written,
  # zone or not.
  awk -F '\t' -v OFS='\t' '{
    fraction = substr($3, 18, 1) == "." ? substr($3, 19, 3) : "000"
    $3 = substr($3, 1, 17) "." fraction
    print
  }' "$work/fields.tsv" >"$work/expected.tsv"

  timeout 60 lnav -n \
    -c ';SELECT log_line, log_level, log_time, channel, call, function, returns, source, source_function, thread, log_body FROM qimflp_trace' \
    -c ':write-json-to -' "$traces" >"$work/rows.json" ||
    fail "lnav failed to read the lines ($setting)"

  # Back from lnav's fields to the line's: its level to the label, its time
  # (20YY-MM-DD hh:mm:ss.mmm) to ours, an entry or exit line's arrow,
  # function and result to the text after the label and the source place,
  # and the place's fields and the thread as they are.
  jq -r '
    {error: "ERROR", warning: "WARNING", info: "INFO", debug: "DEBUG",
     trace: "VERBOSE", debug2: ""} as $labels
    | .[]
    | [.log_line, .channel, .log_time[2:23],
       ($labels[.log_level] // "unmapped \(.log_level)"),
       (if .call then
          "\(.call) \(.function) "
          + (if .returns then "returns [\(.returns)] " else "" end)
        else .log_body end),
       (.source // ""), (.source_function // ""),
       (.thread // "" | tostring)]
    | @tsv' "$work/rows.json" >"$work/lnav.tsv" ||
    fail "lnav's rows are not what the check expects ($setting)"

  diff -u "$work/expected.tsv" "$work/lnav.tsv" >&2 ||
    fail "lnav reads the lines otherwise ($setting)"
  for call in '>>>' '<<<'; do
    jq -e --arg call "$call" 'any(.[]; .call == $call)' "$work/rows.json" >/dev/null ||
      fail "no $call line recognised ($setting)"
  done
  checked=$((checked + $(wc -l <"$work/expected.tsv")))
done
echo "lnav format: $checked log lines checked, under ${#details[@]} settings of the line details"
