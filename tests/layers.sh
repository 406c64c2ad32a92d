#!/usr/bin/env bash
# The layering of src/, bottom to top. A file may include headers of its own
# folder or of a lower layer; folders of one layer are separate libraries and
# do not include each other; SQLite's headers belong to db alone. Every source
# file is read (.h .hh .hpp .hxx .inc .ipp .tcc .c .cc .cpp .cxx), both include
# forms ("..." and <...>), each path normalised first ("db/../app/x.h" is
# "app/x.h", and a quoted path is tried beside the including file as the
# compiler does). The CMake link lines are checked too: a library links only
# libraries of lower layers, and only velmar_db links velmar_sqlite, PRIVATE.
# Prints every break of the rule and fails when there is one.
#   tests/layers.sh [SRC_DIR [CMAKE_FILE...]]
# The CMake files default to SRC_DIR/../CMakeLists.txt and SRC_DIR/../cmake/*.cmake.
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
src=${src%/}
shift || true
if [ $# -gt 0 ]; then
  cmake_files=("$@")
else
  cmake_files=("$src/../CMakeLists.txt")
  for f in "$src"/../cmake/*.cmake; do [ -f "$f" ] && cmake_files+=("$f"); done
fi

# Folder -> layer rank.
declare -A rank=(
  [base]=0
  [config]=1
  [platform]=2
  [db]=3
  [account]=4 [sales]=4 [backup]=4
  [quotes]=5
  [actions]=6
  [app]=7 [devservice]=7
  [testing]=8
)
# Library -> the folder it is built from.
declare -A library=(
  [velmar_base]=base
  [velmar_build_settings]=config [velmar_config]=config [velmar_assets]=config
  [velmar_platform]=platform [velmar_gtk]=platform
  [velmar_db]=db
  [velmar_account]=account [velmar_sales]=sales [velmar_backup]=backup
  [velmar_quotes]=quotes
  [velmar_actions]=actions
  [velmar_app]=app [velmar_devservice]=devservice
  [velmar_testing]=testing
)

status=0
complain() { echo "$1"; status=1; }

# Lexical normalisation of a relative path into $normal: "." and empty parts
# dropped, each ".." removes the part before it; a ".." left at the front stays.
normalise() {
  local IFS=/ part out=()
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  normal="${out[*]}"
}

# check_include FILE_REL FOLDER LINENO FORM PATH
check_include() {
  local rel=$1 folder=$2 lineno=$3 form=$4 path=$5 here target resolved
  here=${rel%/*}
  normalise "$path"
  resolved=$normal
  if [ "$form" = '"' ]; then
    # A quoted path is looked for beside the including file first.
    normalise "$here/$path"
    local beside=$normal
    if [ -f "$src/$beside" ] || [[ $path == ./* || $path == ../* ]]; then resolved=$beside; fi
  fi
  local name=${resolved##*/}
  if [[ $name == sqlite3*.h ]]; then
    if [ "$folder" != db ]; then complain "$rel:$lineno: <$name> outside db/"; fi
    return 0
  fi
  if [[ $resolved == ..* ]]; then
    complain "$rel:$lineno: includes $path, outside src/"
    return 0
  fi
  [[ $resolved == */* ]] || return 0  # a system header such as <string>
  target=${resolved%%/*}
  if [ -z "${rank[$target]+x}" ]; then
    # <fmt/format.h> and the like; a quoted path must be one of ours.
    if [ "$form" = '"' ]; then complain "$rel:$lineno: includes a header of '$target', which has no layer"; fi
    return 0
  fi
  if [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
    complain "$rel:$lineno: $folder (layer ${rank[$folder]}) includes $target (layer ${rank[$target]})"
  elif [ "${rank[$target]}" -eq "${rank[$folder]}" ] && [ "$target" != "$folder" ]; then
    complain "$rel:$lineno: $folder and $target are separate libraries of layer ${rank[$folder]}"
  fi
}

include_re='^[[:space:]]*#[[:space:]]*include(_next)?[[:space:]]*([<"])([^>"]+)[>"]'
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  if [ "$folder" = "$rel" ]; then
    complain "$rel: a source file outside the layer folders"
    continue
  fi
  if [ -z "${rank[$folder]+x}" ]; then
    complain "$rel: folder '$folder' has no layer (add it to tests/layers.sh)"
    continue
  fi
  lineno=0
  while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    [[ $line =~ $include_re ]] || continue
    check_include "$rel" "$folder" "$lineno" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.inc' \
  -o -name '*.ipp' -o -name '*.tcc' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \) -print0 | sort -z)

# The link lines: "FILE:LINE TARGET ITEM..." for each target_link_libraries
# call, comments removed and its lines joined.
links() {
  awk '
    { sub(/#.*/, "") }
    !open && /target_link_libraries[[:space:]]*\(/ { open = 1; start = FNR; text = "" ; sub(/.*target_link_libraries[[:space:]]*\(/, "") }
    open { text = text " " $0; if (index($0, ")")) { sub(/\).*/, "", text); print FILENAME ":" start text; open = 0 } }
  ' "$@"
}
while read -r where target items; do
  [ -n "${library[$target]+x}" ] || continue
  own=${rank[${library[$target]}]}
  scope=PUBLIC
  for item in $items; do
    case $item in
      PUBLIC | PRIVATE | INTERFACE) scope=$item; continue ;;
    esac
    where_short=${where#"$src/../"}
    if [ "$item" = velmar_sqlite ]; then
      if [ "$target" != velmar_db ]; then
        complain "$where_short: $target links velmar_sqlite (only velmar_db may)"
      elif [ "$scope" != PRIVATE ]; then
        complain "$where_short: velmar_db links velmar_sqlite $scope (it must be PRIVATE)"
      fi
      continue
    fi
    [ -n "${library[$item]+x}" ] || continue
    other=${rank[${library[$item]}]}
    if [ "$other" -gt "$own" ] || { [ "$other" -eq "$own" ] && [ "${library[$item]}" != "${library[$target]}" ]; }; then
      complain "$where_short: $target (layer $own) links $item (layer $other)"
    fi
  done
done < <(links "${cmake_files[@]}")

[ $status -eq 0 ] && echo "layers: every include and every link points down"
exit $status
