# Splits trace lines into the fields a reader should find in them, as an
# oracle for the readers: a line that the trace line's expression matches
# (the file given as -v expression=FILE, share/trace-line.regex) starts a
# record, and plain string operations, independent of the expression, cut
# it into its fields. Prints one record a line, tab-separated: the 0-based
# number of its first line, channel, time (with the fraction of a second
# and the zone that the line details add), label, message, the source
# place's file:line and function (empty on a line without one), and the
# thread id (empty on a line without one). The lines
# after a header line that do not start with one (the further elements of a
# list) join its message; with -v each=1, as a reader that takes every line
# for a record sees them, each is a record of its own, its whole text the
# message and its other fields empty. Tabs, line ends and backslashes are
# escaped as jq's @tsv does.
BEGIN {
  if (expression == "" || (getline header < expression) <= 0) {
    print "trace-fields.awk: no expression in \"" expression "\"" > "/dev/stderr"
    exit 2
  }
  header = spelt(header)
}
# The expression with each repetition X{N} spelt out as N times X: Debian's
# mawk (1.3.4-20200120) knows no repetitions.
function spelt(re,    out, piece, brace, atom, count, i) {
  out = ""
  while (match(re, /(\[[^]]*\]|[^[{])\{[0-9]+\}/)) {
    out = out substr(re, 1, RSTART - 1)
    piece = substr(re, RSTART, RLENGTH)
    brace = index(piece, "{")
    atom = substr(piece, 1, brace - 1)
    count = substr(piece, brace + 1, length(piece) - brace - 1) + 0
    for (i = 0; i < count; i++) out = out atom
    re = substr(re, RSTART + RLENGTH)
  }
  return out re
}
function escape(text) {
  gsub(/\\/, "\\\\", text)
  gsub(/\t/, "\\t", text)
  return text
}
# How many of the first bytes of `text` are decimal digits.
function digits(text,    n) {
  for (n = 0; n < length(text) && index("0123456789", substr(text, n + 1, 1)) > 0; n++) {}
  return n
}
function flush() {
  if (open) {
    print first "\t" channel "\t" time "\t" label "\t" message "\t" \
      source "\t" function_ "\t" thread
  }
  open = 0
}
$0 ~ header {
  flush()
  close_at = index($0, "] - ")
  channel = substr($0, 2, close_at - 2)
  rest = substr($0, close_at + 4)
  time = substr(rest, 1, 17)  # YY-MM-DD hh:mm:ss
  rest = substr(rest, 18)
  # The line details: ".123" or ".123456", then " +0100", then " - " and
  # the thread id, which no label has, being digits.
  if (substr(rest, 1, 1) == "." && (digits(substr(rest, 2)) == 3 || digits(substr(rest, 2)) == 6)) {
    time = time substr(rest, 1, 1 + digits(substr(rest, 2)))
    rest = substr(rest, 2 + digits(substr(rest, 2)))
  }
  if (substr(rest, 1, 1) == " " && index("+-", substr(rest, 2, 1)) > 0 && digits(substr(rest, 3)) == 4) {
    time = time substr(rest, 1, 6)
    rest = substr(rest, 7)
  }
  rest = substr(rest, 4)  # past " - "
  thread = ""
  if (digits(rest) > 0 && substr(rest, digits(rest) + 1, 3) == " - ") {
    thread = substr(rest, 1, digits(rest))
    rest = substr(rest, digits(rest) + 4)
  }
  blank = index(rest, " ")
  label = substr(rest, 1, blank - 1)
  rest = substr(rest, blank + 1)
  # The label's separator: " - ", or the arrow that an entry or exit line
  # keeps in its message.
  arrow = ""
  if (substr(rest, 1, 2) == "- ") {
    rest = substr(rest, 3)
  } else if (substr(rest, 1, 4) == ">>> " || substr(rest, 1, 4) == "<<< ") {
    arrow = substr(rest, 1, 4)
    rest = substr(rest, 5)
  }
  # Then the source place: "[file:line] - " or "[file:line function] - ".
  source = ""
  function_ = ""
  place_end = index(rest, "] - ")
  if (substr(rest, 1, 1) == "[" && place_end > 0) {
    place = substr(rest, 2, place_end - 2)
    blank = index(place, " ")
    file_line = blank > 0 ? substr(place, 1, blank - 1) : place
    if (file_line ~ /:[0-9]+$/) {
      source = file_line
      if (blank > 0) function_ = substr(place, blank + 1)
      rest = substr(rest, place_end + 4)
    }
  }
  first = NR - 1
  further = 0
  message = escape(arrow rest)
  open = 1
  next
}
(open || further) && each {
  flush()
  further = 1
  print NR - 1 "\t\t\t\t" escape($0) "\t\t\t"
  next
}
open { message = message "\\n" escape($0) }
END { flush() }
