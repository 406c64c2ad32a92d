#!/usr/bin/env bash
# The layering of src/, bottom to top. A file may read headers of its own
# folder or of a lower layer; folders of one layer are separate libraries and
# do not read each other; SQLite's headers belong to db alone.
#
# The includes are judged on what the compiler read, never on how an include
# is written: the dependency files it writes beside each object (-MD), one per
# translation unit, list every file it opened, whatever macro, line splice,
# comment or extension led there. Under Ninja, which deletes them once read,
# the check reads the copies that cmake/keep-depfile.sh keeps (OBJECT.kept.d,
# preferred where both are there). Every file a unit of src/FOLDER read must be
# of FOLDER, of a lower layer or a system header (under /usr); SQLite's
# headers only in db. A header that no unit of its own folder reads (one that
# only higher folders include) is also preprocessed on its own (-M) with
# --whole, so that what it includes is judged against its own folder.
#
# The CMake link lines are read as text: a library links only libraries of
# lower layers, and only velmar_db links velmar_sqlite, PRIVATE.
#
# Prints every break of the rule and fails when there is one.
#   tests/layers.sh SRC_DIR [--links CMAKE_FILE...] [--reads [--whole] FILE...]
# --links checks the link lines of those files (without files: SRC_DIR/../
# CMakeLists.txt and SRC_DIR/../cmake/*.cmake); it is the default.
# --reads takes dependency files, objects (FILE.o's is FILE.o.kept.d or
# FILE.o.d) or folders searched for both; a path in one is relative to the
# folder its first line "# ran in DIR" names, else to the folder above its
# CMakeFiles/, where the compiler ran, or else to the file's own folder.
# CXX names the compiler of --whole (default: c++).
set -euo pipefail
src=$(realpath "${1:?usage: layers.sh SRC_DIR [--links CMAKE_FILE...] [--reads [--whole] FILE...]}")
shift
mode=links whole=0 check_links=0
cmake_files=() reads=()
while [ $# -gt 0 ]; do
  case $1 in
    --links) mode=links check_links=1 ;;
    --reads) mode=reads ;;
    --whole) whole=1 ;;
    *) if [ $mode = links ]; then cmake_files+=("$1"); else reads+=("$1"); fi ;;
  esac
  shift
done
if [ ${#reads[@]} -eq 0 ] || [ ${#cmake_files[@]} -gt 0 ]; then check_links=1; fi

# Folder -> layer rank.
ranks='base=0 config=1 platform=2 db=3 account=4 sales=4 backup=4 quotes=5 actions=6 app=7 devservice=7 testing=8'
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
declare -A rank=()
for pair in $ranks; do rank[${pair%=*}]=${pair#*=}; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
complain() { echo "$1"; status=1; }

# "UNIT<TAB>FILE" for each file that a unit of the dependency files read,
# both real absolute paths (a file the compiler did not find, which -MG lists
# as written, stays as written: it does not exist).
pairs() {
  awk -v OFS='\t' '
    function flush() {
      if (!n) return
      for (i = 1; i <= n; i++) print base, files[1], files[i]
      n = 0
    }
    FNR == 1 {
      flush(); seen_target = 0
      base = FILENAME; sub(/\/CMakeFiles\/.*/, "", base)
      if (base == FILENAME) { base = FILENAME; if (!sub(/\/[^\/]*$/, "", base)) base = "." }
      if (sub(/^# ran in /, "")) { base = $0; next }
    }
    {
      sub(/\\$/, "")
      for (i = 1; i <= NF; i++) {
        if ($i ~ /:$/) { if (!seen_target) seen_target = 1; continue }
        if (!seen_target) continue
        files[++n] = $i
      }
    }
    END { flush() }
  ' "$@" | awk -F '\t' -v OFS='\t' '{
      unit = ($2 ~ /^\//) ? $2 : $1 "/" $2; file = ($3 ~ /^\//) ? $3 : $1 "/" $3
      print unit, file
    }' >"$work/pairs"
  # One realpath for every path (symbolic links of the include roots resolved).
  cut -f1,2 "$work/pairs" | tr '\t' '\n' | sort -u >"$work/paths"
  tr '\n' '\0' <"$work/paths" | xargs -0 -r realpath -m -- | paste "$work/paths" - >"$work/real"
  awk -F '\t' -v OFS='\t' 'NR == FNR { real[$1] = $2; next } { print real[$1], real[$2] }' "$work/real" "$work/pairs"
}

# Judges "UNIT<TAB>FILE" lines; prints the complaints, then "unchecked FILE"
# for each file of src/ that units read but none of its own folder.
judge() {
  awk -F '\t' -v src="$src/" -v ranks="$ranks" '
    BEGIN { n = split(ranks, list, " "); for (i = 1; i <= n; i++) { split(list[i], kv, "="); rank[kv[1]] = kv[2] } }
    function inside(path) { return substr(path, 1, length(src)) == src }
    function rel(path) { return substr(path, length(src) + 1) }
    function folder(path, parts) { split(rel(path), parts, "/"); return parts[1] }
    # A path beside src/ as "../PATH", any other as it is.
    function shown(path, above) {
      above = src; sub(/[^\/]*\/$/, "", above)
      return substr(path, 1, length(above)) == above ? "../" substr(path, length(above) + 1) : path
    }
    {
      unit = $1; file = $2
      if (!inside(unit)) next
      units[unit] = 1
      f = folder(unit)
      if (!(f in rank)) {
        if (!((unit, "rank") in said)) {
          said[unit, "rank"] = 1
          if (rel(unit) !~ /\//) print rel(unit) ": a source file outside the layer folders"
          else print rel(unit) ": folder \x27" f "\x27 has no layer (add it to tests/layers.sh)"
        }
        next
      }
      name = file; sub(/.*\//, "", name)
      if (name ~ /^sqlite3.*\.h$/) {
        # Once for each unit: one SQLite header may include another.
        if (f != "db" && !((unit, "sqlite") in said)) { said[unit, "sqlite"] = 1; print rel(unit) ": reads <" name ">, outside db/" }
        next
      }
      if (inside(file)) {
        read_by[file] = read_by[file] " " f
        g = folder(file)
        if (!(g in rank)) print rel(unit) ": reads " rel(file) ", of folder \x27" g "\x27, which has no layer"
        else if (rank[g] > rank[f]) print rel(unit) ": " f " (layer " rank[f] ") reads " rel(file) " of " g " (layer " rank[g] ")"
        else if (rank[g] == rank[f] && g != f) print rel(unit) ": " f " and " g " are separate libraries of layer " rank[f] " (reads " rel(file) ")"
        next
      }
      if (file ~ /^\/usr\//) next
      if (file ~ /^\// && system("test -e \"" file "\"") == 0) print rel(unit) ": reads " shown(file) ", outside src/"
    }
    END {
      for (file in read_by) {
        if (file in units) continue
        if ((" " read_by[file] " ") !~ (" " folder(file) " ")) print "unchecked " file
      }
    }'
}

if [ ${#reads[@]} -gt 0 ]; then
  # The dependency file of object $1: the kept copy, else the compiler's own.
  depfile_of() { if [ -f "$1.kept.d" ]; then echo "$1.kept.d"; else echo "$1.d"; fi; }
  depfiles=()
  for item in "${reads[@]}"; do
    if [ -d "$item" ]; then
      while IFS= read -r -d '' object; do
        depfiles+=("$(depfile_of "$object")")
      done < <(find "$item" \( -name '*.o.d' -o -name '*.o.kept.d' \) -print0 | sed -z 's/\.kept\.d$//; s/\.d$//' | sort -zu)
    elif [[ $item == *.o ]]; then
      depfiles+=("$(depfile_of "$item")")
    else
      depfiles+=("$item")
    fi
  done
  present=()
  for d in "${depfiles[@]}"; do
    if [ -f "$d" ]; then
      present+=("$d")
    else
      complain "$d: missing (the check reads the compiler's -MD output, kept under Ninja by cmake/keep-depfile.sh)"
    fi
  done
  verdicts=""
  [ ${#present[@]} -eq 0 ] || verdicts=$(pairs "${present[@]}" | judge)
  while IFS= read -r line; do
    case $line in
      '') ;;
      'unchecked '*)
        [ $whole = 1 ] || continue
        file=${line#unchecked }
        # Preprocessed on its own, as a unit of its own folder; headers it
        # cannot find (-MG) are listed as written, and only their names count.
        if "${CXX:-c++}" -std=c++23 -x c++ -M -MG -I "$src" "$file" -MF "$work/alone.d" 2>"$work/alone.err"; then
          found=$(pairs "$work/alone.d" | judge | grep -v '^unchecked ' || true)
          [ -z "$found" ] || complain "$found"
        else
          complain "${file#"$src"/}: cannot be preprocessed on its own: $(head -n 1 "$work/alone.err")"
        fi
        ;;
      *) complain "$line" ;;
    esac
  done <<<"$verdicts"
fi

# The link lines: "FILE:LINE TARGET ITEM..." for each target_link_libraries
# call, comments removed and its lines joined.
links() {
  awk '
    { sub(/#.*/, "") }
    !open && /target_link_libraries[[:space:]]*\(/ { open = 1; start = FNR; text = "" ; sub(/.*target_link_libraries[[:space:]]*\(/, "") }
    open { text = text " " $0; if (index($0, ")")) { sub(/\).*/, "", text); print FILENAME ":" start text; open = 0 } }
  ' "$@"
}
if [ $check_links = 1 ]; then
  if [ ${#cmake_files[@]} -eq 0 ]; then
    cmake_files=("$src/../CMakeLists.txt")
    for f in "$src"/../cmake/*.cmake; do [ -f "$f" ] && cmake_files+=("$f"); done
  fi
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
fi

[ $status -eq 0 ] && echo "layers: every file read and every link line points down"
exit $status
