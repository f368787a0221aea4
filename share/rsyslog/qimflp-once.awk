# rsyslog on the central host: writes each record of a host once, for
# qimflp-central.conf, which runs it with omprog. RELP sends a record again
# when its answer was lost (the central rsyslog restarted, the link broke
# after the record came), so one may come twice; each host numbers its
# records (seq, counted from 1 in each run of its rsyslogd, run) and sends
# them in order, so a record whose number is not above the last one of its
# host and run was written already.
#
# Reads "host TAB run TAB seq TAB record" lines and answers each with "OK"
# (omprog's confirmMessages) once the record is in the file `json` or
# known to be there. The last host, run and number written are appended to
# the file `state`, which is read back at start and then rewritten with
# one line per host, so that a restart keeps them.
#
# usage: mawk -W interactive -v json=FILE -v state=FILE -f qimflp-once.awk
# (-W interactive: mawk reads each line as it comes, not a block of them)
BEGIN {
  FS = "\t"
  if (json == "" || state == "") {
    print "qimflp-once.awk: usage: awk -v json=FILE -v state=FILE -f qimflp-once.awk" > "/dev/stderr"
    exit 2
  }
  while ((getline line < state) > 0) {
    if (split(line, field, "\t") == 3) {
      run[field[1]] = field[2]
      seq[field[1]] = field[3] + 0
    }
  }
  close(state)
  compact()
  print "OK"
  fflush()
}
# The state file with the last line of each host only.
function compact(    host) {
  close(state)
  printf "" > state
  for (host in run) print host "\t" run[host] "\t" seq[host] > state
  close(state)
  appended = 0
}
{
  record = substr($0, length($1) + length($2) + length($3) + 4)
  number = $3 + 0
  # A record without a number (from a host whose rules do not count) is
  # written as it comes.
  if ($2 == "" || !($1 in run) || run[$1] != $2 || number > seq[$1]) {
    print record >> json
    fflush(json)
    if ($2 != "") {
      run[$1] = $2
      seq[$1] = number
      print $1 "\t" $2 "\t" number >> state
      fflush(state)
      if (++appended >= 10000) compact()
    }
  }
  print "OK"
  fflush()
}
