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

# make_authority FOLDER NAME: a certificate authority for the run, in
# FOLDER/ca.pem and FOLDER/ca-key.pem, named NAME.
make_authority() {
  certtool --generate-privkey --outfile "$1/ca-key.pem" 2>/dev/null
  printf 'cn = "%s"\nca\ncert_signing_key\nexpiration_days = 2\n' "$2" \
    >"$1/ca.tmpl"
  certtool --generate-self-signed --load-privkey "$1/ca-key.pem" \
    --template "$1/ca.tmpl" --outfile "$1/ca.pem" 2>/dev/null ||
    fail "certtool cannot make the certificate authority"
}

# certify FOLDER NAME DNS: FOLDER/NAME.pem and FOLDER/NAME-key.pem, the
# certificate of DNS for both ends of a connection, signed by the
# authority that make_authority made in FOLDER.
certify() {
  local tls=$1 name=$2 dns=$3
  certtool --generate-privkey --outfile "$tls/$name-key.pem" 2>/dev/null
  printf 'cn = "%s"\ndns_name = "%s"\ntls_www_server\ntls_www_client\nsigning_key\nencryption_key\nexpiration_days = 2\n' \
    "$dns" "$dns" >"$tls/$name.tmpl"
  certtool --generate-certificate --load-privkey "$tls/$name-key.pem" \
    --load-ca-certificate "$tls/ca.pem" --load-ca-privkey "$tls/ca-key.pem" \
    --template "$tls/$name.tmpl" --outfile "$tls/$name.pem" 2>/dev/null ||
    fail "certtool cannot make the certificate of $name"
}

# import_lnav_format FORMAT: lnav, with a home of its own in $work, knows
# the format file FORMAT (else `fail`).
import_lnav_format() {
  export HOME="$work/home"
  mkdir -p "$HOME"
  timeout 60 lnav -i "$1" >"$work/import.out" 2>&1 ||
    { cat "$work/import.out" >&2; fail "lnav rejects the format"; }
}
