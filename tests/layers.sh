#!/usr/bin/env bash
# The layering of src/, bottom to top. A file may include headers of its own
# layer or of a lower one; <sqlite3.h> belongs to db alone. Prints every
# include that breaks the rule and fails when there is one.
#   tests/layers.sh [SRC_DIR]
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

# Folder -> layer rank. Folders of one rank form one layer.
declare -A rank=(
  [base]=0
  [config]=1
  [platform]=2
  [db]=3
  [account]=4 [sales]=4 [quotes]=4 [backup]=4
  [actions]=4
  [devservice]=5
  [app]=5
)

status=0
complain() { echo "$1"; status=1; }

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  if [ -z "${rank[$folder]+x}" ]; then
    complain "$rel: folder '$folder' has no layer (add it to tests/layers.sh)"
    continue
  fi
  own=${rank[$folder]}
  lineno=0
  while IFS= read -r line; do
    lineno=$((lineno + 1))
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"/]+)/[^\"]+\" ]]; then
      target=${BASH_REMATCH[1]}
      if [ -z "${rank[$target]+x}" ]; then
        complain "$rel:$lineno: includes a header of '$target', which has no layer"
      elif [ "${rank[$target]}" -gt "$own" ]; then
        complain "$rel:$lineno: $folder (layer ${own}) includes $target (layer ${rank[$target]})"
      elif [ "${rank[$target]}" -eq "$own" ] && [ "$target" != "$folder" ] && [ "$own" -eq 5 ]; then
        complain "$rel:$lineno: $folder and $target are separate programs"
      fi
    elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\<\"]sqlite3\.h[\>\"] ]] && [ "$folder" != db ]; then
      complain "$rel:$lineno: <sqlite3.h> outside db/"
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

[ $status -eq 0 ] && echo "layers: every include points down or sideways within its layer"
exit $status
