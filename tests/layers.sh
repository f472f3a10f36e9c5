#!/usr/bin/env bash
# The folders of src/ form floors, and an include may only point down: a folder includes
# headers of its own and of the folders listed for it here, nothing above it. The
# Configuration parser may see the serial folder's baud table and nothing else of the port.
set -euo pipefail
src=${1:?usage: layers.sh SRC_DIR}
declare -A below=(
  [console]=""
  [text]="console"
  [diag]="console"
  [serial]="diag console"
  [angles]="text console"
  [config]="angles text serial/baud_table.h console"
  [rules]="angles config text console"
  [download]="config rules serial text diag console"
  [firmware]="serial text diag console"
  [web]="firmware config rules angles serial text diag console"
  [shell]="web download firmware config rules angles serial text diag console"
)
status=0
for dir in "$src"/*/; do
  floor=$(basename "$dir")
  if [ -z "${below[$floor]+set}" ]; then
    echo "layers: src/$floor has no place in the floors of this check; add it" >&2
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
