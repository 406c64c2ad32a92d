#!/usr/bin/env bash
# tests/layers.sh must fail on a tree that breaks the layering, naming each
# offending line and nothing else: an include that points up in either form,
# one written with "..", one that leaves src/, SQLite's headers outside db, a
# sideways include between libraries of one layer, files of every source
# extension, and link lines that go up or hand SQLite on.
set -uo pipefail
cd "$(dirname "$0")"
out=$(./layers.sh layers_fixture layers_fixture/links.cmake) && { echo "layers.sh accepted a broken tree"; exit 1; }
expected='account/side.h:2: account and sales are separate libraries of layer 4
base/angle.h:2: base (layer 0) includes app (layer 7)
base/up.h:3: base (layer 0) includes app (layer 7)
db/dots.cpp:2: db (layer 3) includes app (layer 7)
db/relative.cc:1: db (layer 3) includes app (layer 7)
platform/table.inc:2: platform (layer 2) includes account (layer 4)
quotes/escape.h:2: includes ../../secrets.h, outside src/
sales/ext.hpp:2: <sqlite3ext.h> outside db/
sales/raw.h:3: <sqlite3.h> outside db/
layers_fixture/links.cmake:2: velmar_base (layer 0) links velmar_app (layer 7)
layers_fixture/links.cmake:3: velmar_sales links velmar_sqlite (only velmar_db may)
layers_fixture/links.cmake:5: velmar_db links velmar_sqlite PUBLIC (it must be PRIVATE)
layers_fixture/links.cmake:6: velmar_account (layer 4) links velmar_sales (layer 4)'
if [ "$out" != "$expected" ]; then
  printf 'layers.sh reported:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi
echo "layers.sh caught every escape of the fixture"
