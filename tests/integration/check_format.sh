#!/bin/sh
# check_format.sh CLANG_FORMAT SOURCE_DIR: every C and C++ file of the tree is clang-format clean.
set -eu
cd "$2"
files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find include src tests bench examples simtoken -name '*.[ch]' -o -name '*.cpp')
[ -n "$files" ] || exit 0
"$1" --dry-run -Werror $files
