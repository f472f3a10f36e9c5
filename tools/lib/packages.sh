# Sourced by the scripts in tools/: install_missing WHO PACKAGE... installs the Debian
# packages that are not installed yet, or stops with a message naming them when that needs
# root. WHO names the script in that message.
install_missing() {
  local who=$1 pkg
  shift
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "== $who: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 2
  fi
  # apt's own lines (debconf's notes among them) are shown only when it fails.
  local log
  if ! log=$( (apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}") 2>&1); then
    echo "$log" >&2
    echo "$who: installing ${missing[*]} failed" >&2
    exit 2
  fi
}

# install_listed WHO FILE...: the same for the packages the files list, one a line (blank
# lines and lines starting with # left out).
install_listed() {
  local who=$1
  shift
  local wanted
  mapfile -t wanted < <(grep -hv '^\s*\(#\|$\)' "$@")
  install_missing "$who" "${wanted[@]}"
}
