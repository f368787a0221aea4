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

# ci_configure PRESET [ARGUMENT...]: configures the preset with warnings as
# errors, which CI holds every build to; the presets leave them warnings,
# so that a newer compiler's new warning does not break a user's first
# build. The cache keeps the setting for the preset's workflow and for later
# configures of the same build folder.
ci_configure() {
  cmake --preset "$1" -DQIMFLP_WARNINGS_AS_ERRORS=ON "${@:2}"
}

# ci_copy_sources FOLDER: copies the files that git knows (tracked, and
# untracked but not ignored) into FOLDER, as a fresh checkout holds them:
# no build folder.
ci_copy_sources() {
  git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$1"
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
