#!/usr/bin/env bash
# The folders of src/ form floors, and an include may only point down: a folder includes
# headers of its own and of the folders src/floors.txt lists for it, nothing above it. The
# same list gives every library its link line, so a header the check allows is one the
# build links. An entry folder/header.h=library allows that one header of the folder.
set -euo pipefail
src=${1:?usage: layers.sh SRC_DIR}
declare -A below=()
while IFS= read -r line; do
  [[ $line =~ ^([a-z]+):(.*)$ ]] || continue
  allowed=""
  for item in ${BASH_REMATCH[2]}; do allowed+="${item%%=*} "; done
  below[${BASH_REMATCH[1]}]=$allowed
done <"$src/floors.txt"
status=0
for dir in "$src"/*/; do
  floor=$(basename "$dir")
  if [ -z "${below[$floor]+set}" ]; then
    echo "layers: src/$floor has no line in src/floors.txt; add it" >&2
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")
    target=${header%%/*}
    [ "$target" = "$header" ] && continue   # a header beside the file
    [ "$target" = "$floor" ] && continue
    ok=0
    for allowed in ${below[$floor]}; do
      if [ "$allowed" = "$target" ] || [ "$allowed" = "$header" ]; then ok=1; fi
    done
    if ((!ok)); then
      echo "layers: ${file#"$src"/} includes \"$header\", which is not below src/$floor" >&2
      status=1
    fi
  done < <(grep -rHE '^\s*#\s*include\s+"' "$dir" || true)
done
exit "$status"
