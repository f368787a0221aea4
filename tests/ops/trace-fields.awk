# Splits trace lines into the fields a reader should find in them, with plain
# string operations, as an oracle independent of the readers' regular
# expressions. Prints one record a line, tab-separated: the 0-based number of
# its first line, channel, time, label, message. The lines after a header
# line that do not start with one (the further elements of a list) join its
# message. Tabs, line ends and backslashes are escaped as jq's @tsv does.
function escape(text) {
  gsub(/\\/, "\\\\", text)
  gsub(/\t/, "\\t", text)
  return text
}
function flush() {
  if (open) print first "\t" channel "\t" time "\t" label "\t" message
  open = 0
}
index($0, "[") == 1 && index($0, "] - ") > 0 {
  flush()
  close_at = index($0, "] - ")
  channel = substr($0, 2, close_at - 2)
  rest = substr($0, close_at + 4)
  time = substr(rest, 1, 17)
  rest = substr(rest, 21)  # past "YY-MM-DD hh:mm:ss - "
  blank = index(rest, " ")
  label = substr(rest, 1, blank - 1)
  rest = substr(rest, blank + 1)
  if (substr(rest, 1, 2) == "- ") rest = substr(rest, 3)
  first = NR - 1
  message = escape(rest)
  open = 1
  next
}
open { message = message "\\n" escape($0) }
END { flush() }
