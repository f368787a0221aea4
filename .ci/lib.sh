# Helpers shared by .ci/run and its stages.

# ci_install PACKAGE...: installs the Debian packages that are missing.
ci_install() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (install them as root): ${missing[*]}" >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; }
}

CI_TIMES=()

# ci_timed NAME COMMAND...: runs the command, remembering how long it took.
ci_timed() {
  local name=$1 start end
  shift
  echo "=== $name"
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  CI_TIMES+=("$(printf '%5ds  %s' $((end - start)) "$name")")
}

ci_summary() {
  echo "=== durations"
  printf '%s\n' "${CI_TIMES[@]}"
}
