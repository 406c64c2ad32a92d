#!/bin/sh
# keep-depfile.sh COMPILE-COMMAND...: runs the compile command and keeps the
# dependency file it wrote (-MF FILE.d) as FILE.kept.d, its first line
# "# ran in DIR" naming the folder the compiler ran in, from which the file's
# relative paths start. Ninja reads each dependency file into its own log and
# deletes it; tests/layers.sh reads the kept copy.
"$@" || exit
depfile=
previous=
for arg in "$@"; do
  case $previous in -MF) depfile=$arg ;; esac
  case $arg in -MF?*) depfile=${arg#-MF} ;; esac
  previous=$arg
done
[ -n "$depfile" ] || exit 0
kept=${depfile%.d}.kept.d
if ! { printf '# ran in %s\n' "$PWD" && cat -- "$depfile"; } >"$kept.tmp"; then
  rm -f -- "$kept.tmp"
  exit 1
fi
mv -f -- "$kept.tmp" "$kept"
