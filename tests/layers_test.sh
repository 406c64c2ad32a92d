#!/usr/bin/env bash
# tests/layers.sh must fail on a tree that breaks the layering, naming each
# offending file and nothing else. The fixture's translation units (its .cpp
# and .cc files) are preprocessed as the build compiles them, writing their
# dependency files; the headers that only a higher folder reads are left to
# the check's own run. Among the escapes: an include that points up in either
# form, one written with "..", through a macro, split over two lines, after a
# comment, in a .inl or .inc file, one that leaves src/, SQLite's headers
# outside db (one through a macro), a sideways include between libraries of
# one layer; and link lines that go up or hand SQLite on. The units are
# preprocessed twice: as the Makefile generator runs the compiler, and as
# Ninja does, from the top of the tree with relative paths through
# cmake/keep-depfile.sh, the compiler's own file then deleted as Ninja
# deletes it.
set -uo pipefail
cd "$(dirname "$0")/layers_fixture"
fixture=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/make" "$work/ninja/tests/CMakeFiles"
n=0
while IFS= read -r -d '' unit; do
  n=$((n + 1))
  # -MG: a header that is not there (SQLite's, where it is not installed) is
  # listed under the name it was included by.
  "${CXX:-c++}" -std=c++23 -x c++ -M -MG -I "$fixture/src" "$unit" -MF "$work/make/$n.o.d" || exit 1
  ninja_depfile=$work/ninja/tests/CMakeFiles/$n.o.d
  ../../cmake/keep-depfile.sh "${CXX:-c++}" -std=c++23 -x c++ -M -MG -I src "${unit#"$fixture"/}" -MF "$ninja_depfile" || exit 1
  rm "$ninja_depfile"
done < <(find "$fixture/src" -type f \( -name '*.cpp' -o -name '*.cc' \) -print0)
expected='account/commented.cpp: account (layer 4) reads app/dispatcher.h of app (layer 7)
account/side.h: account and sales are separate libraries of layer 4 (reads sales/leads.h)
base/angle.h: base (layer 0) reads app/app.h of app (layer 7)
base/macro.cpp: base (layer 0) reads sales/calendar.h of sales (layer 4)
base/up.h: base (layer 0) reads app/dispatcher.h of app (layer 7)
db/dots.cpp: db (layer 3) reads app/dispatcher.h of app (layer 7)
db/relative.cc: db (layer 3) reads app/app.h of app (layer 7)
links.cmake:2: velmar_base (layer 0) links velmar_app (layer 7)
links.cmake:3: velmar_sales links velmar_sqlite (only velmar_db may)
links.cmake:5: velmar_db links velmar_sqlite PUBLIC (it must be PRIVATE)
links.cmake:6: velmar_account (layer 4) links velmar_sales (layer 4)
platform/spliced.cpp: platform (layer 2) reads app/app.h of app (layer 7)
platform/table.inc: platform (layer 2) reads account/session.h of account (layer 4)
quotes/escape.cpp: reads ../outside.h, outside src/
sales/ext.cpp: reads <sqlite3ext.h>, outside db/
sales/macro_sqlite.cpp: reads <sqlite3.h>, outside db/
sales/raw.cpp: reads <sqlite3.h>, outside db/
sales/rows.inl: sales (layer 4) reads app/app.h of app (layer 7)'
for build in make ninja; do
  out=$(../layers.sh src --links links.cmake --reads --whole "$work/$build" | sort) && {
    echo "layers.sh accepted a broken tree (the $build build)"
    exit 1
  }
  if [ "$out" != "$expected" ]; then
    printf 'layers.sh reported, for the %s build:\n%s\nexpected:\n%s\n' "$build" "$out" "$expected"
    exit 1
  fi
done
echo "layers.sh caught every escape of the fixture, for both generators"
