#!/usr/bin/env bash
# Every C++ file of the repository is written as .clang-format describes:
# lists each file that clang-format would change and fails if there is one.
# The style is that of clang-format 14, Debian 12's; another version may lay
# out a few lines differently, so that one is used when it is installed.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
tool=$(command -v clang-format-14 || command -v clang-format) || { echo "format: clang-format is not installed"; exit 1; }
mapfile -t files < <(find src tests bench cmake -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) \
  -not -path 'tests/layers_fixture/*' | sort)
bad=()
for f in "${files[@]}"; do
  "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format: not as .clang-format describes (run %s -i on it):\n' "$tool"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format describes"
