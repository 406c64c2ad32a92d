#!/usr/bin/env bash
# tests/layers.sh must fail on a tree that breaks the layering, naming each
# offending file and nothing else. The fixture's translation units (its .cpp
# and .cc files) are preprocessed as the build compiles them, writing their
# dependency files; the headers that only a higher folder reads are left to
# the check's own run. Among the escapes: an include that points up in either
# form, one written with "..", through a macro, split over two lines, after a
# comment, in a .inl or .inc file, one that leaves src/, SQLite's headers
# outside db (one through a macro), a sideways include between libraries of
# one layer; and link lines that go up or hand SQLite on.
set -uo pipefail
cd "$(dirname "$0")/layers_fixture"
fixture=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
while IFS= read -r -d '' unit; do
  n=$((n + 1))
  # -MG: a header that is not there (SQLite's, where it is not installed) is
  # listed under the name it was included by.
  "${CXX:-c++}" -std=c++23 -x c++ -M -MG -I "$fixture/src" "$unit" -MF "$work/$n.o.d" || exit 1
done < <(find "$fixture/src" -type f \( -name '*.cpp' -o -name '*.cc' \) -print0)
out=$(../layers.sh src --links links.cmake --reads --whole "$work" | sort) && { echo "layers.sh accepted a broken tree"; exit 1; }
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
if [ "$out" != "$expected" ]; then
  printf 'layers.sh reported:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi
echo "layers.sh caught every escape of the fixture"
