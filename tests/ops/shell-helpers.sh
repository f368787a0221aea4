# Helpers that the rsyslog tests share; sourced, never run.

# wait_for SECONDS COMMAND...: retries the command every 0.1 s, for at most
# SECONDS; fails when it never succeeded.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# replace FILE OLD NEW: replaces the text OLD by NEW, which must be there
# (else `fail`, which the sourcing script defines).
replace() {
  grep -qF -- "$2" "$1" || fail "\"$2\" not found in $1"
  local text
  text=$(<"$1")
  printf '%s\n' "${text//"$2"/"$3"}" >"$1"
}
