#!/usr/bin/env bash
# The manual pages as they stand in the tree: read with man -l they show no unfilled
# placeholder, they name the project's version, groff formats them without a warning, and
# each documents exactly the long options its program's --help lists.
#   manpages.sh SOURCE_DIR VERSION ORVHOST_BINARY ORVSIM_BINARY
set -euo pipefail
src=${1:?usage: manpages.sh SOURCE_DIR VERSION ORVHOST ORVSIM}
version=${2:?}
declare -A binary=([orvhost]=${3:?} [orvsim]=${4:?})
status=0
fail() {
  echo "manpages.sh: $*" >&2
  status=1
}

# The long options a text names: --word-word, from help text or from roff (\-\-word\-word).
long_options() { sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*[a-z]' | LC_ALL=C sort -u; }

for page in orvhost orvsim; do
  file=$src/doc/$page.1
  if grep -nE '@[A-Za-z_]+@' "$file"; then fail "doc/$page.1 holds a placeholder that man -l would show"; fi
  head -n 1 "$file" | grep -qF "\"orvhost $version\"" || fail "doc/$page.1 does not name version $version: $(head -n 1 "$file")"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$file" 2>&1)
    [ -z "$warnings" ] || fail "doc/$page.1 has formatting faults: $warnings"
  fi
  # The OPTIONS section only: other sections may speak of options of other programs.
  documented=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$file" | long_options)
  helped=$("${binary[$page]}" --help | long_options)
  if [ "$documented" != "$helped" ]; then
    fail "doc/$page.1 and $page --help name different options (< page, > help):"
    diff <(echo "$documented") <(echo "$helped") >&2 || true
  fi
done
exit "$status"
