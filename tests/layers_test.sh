#!/usr/bin/env bash
# tests/layers.sh must fail on a tree that breaks the layering, naming each
# offending line and nothing else.
set -uo pipefail
here=$(dirname "$0")
out=$("$here/layers.sh" "$here/layers_fixture") && { echo "layers.sh accepted a broken tree"; exit 1; }
expected=$'base/up.h:3: base (layer 0) includes app (layer 5)\nsales/raw.h:3: <sqlite3.h> outside db/'
if [ "$out" != "$expected" ]; then
  printf 'layers.sh reported:\n%s\nexpected:\n%s\n' "$out" "$expected"
  exit 1
fi
