# Checks the trace lines of a file rotated while processes wrote to it,
# read oldest first: each "[FLPTRACES] - TIME - WARNING - TAG - INDEX" line
# whole, each TAG's indices rising, and what is missing as the mode allows.
# Then reads `newest`, the file at the path, for the lines of the last
# second. Prints what it found.
#
# variables: mode (nocreate, create or copytruncate), lines (each process's count),
# processes, newest.
BEGIN {
  shape = "^\\[FLPTRACES\\] - [0-9][0-9]-[0-9][0-9]-[0-9][0-9] " \
          "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] - WARNING - p[0-9]+ - [0-9]+$"
}
function bad(what) {
  print mode ": " what > "/dev/stderr"
  failed = 1
  exit 1
}
$0 !~ shape { bad("torn line " NR ": " $0) }
{
  tag = $(NF - 2)
  index_ = $NF + 0
  if (tag in next_ && index_ < next_[tag]) bad(tag " - " index_ " again or out of order")
  missing = index_ - (tag in next_ ? next_[tag] : 0)
  if (missing > 0) {
    gaps[tag]++
    lost[tag] += missing
    lostAll += missing
  }
  next_[tag] = index_ + 1
  found++
}
END {
  if (failed) exit 1
  for (p = 0; p < processes; p++) {
    tag = "p" p
    if (next_[tag] != lines) bad(tag ": the last line is " next_[tag] - 1)
    if (mode != "copytruncate" && lost[tag] > 0) bad(tag ": " lost[tag] " lines lost")
    # Two rotations, each losing what came within its copy and truncation:
    # a few lines at most, at one line each 10 ms.
    if (mode == "copytruncate" && (gaps[tag] > 2 || lost[tag] > 20)) {
      bad(tag ": " lost[tag] " lines lost in " gaps[tag] " gaps")
    }
  }
  # The lines of the last second, at least, in the file at the path.
  while ((getline line < newest) > 0) {
    split(line, field, " ")
    inNewest[field[length(field) - 2]]++
  }
  for (p = 0; p < processes; p++) {
    if (inNewest["p" p] < 100) bad("p" p ": " inNewest["p" p] + 0 " lines in the new file")
  }
  printf "logrotate %s: %d lines written, %d found, %d lost\n", mode,
         lines * processes, found, lostAll + 0
}
