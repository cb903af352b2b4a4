#!/usr/bin/env bash
# check_install.sh CMAKE BUILD LIBDIR INCLUDEDIR BINDIR DOCDIR VERSION CC [CFLAG...]: installs the
# build BUILD into a temporary prefix, first the plain install (the component "library"), then the
# component "simtoken" on top, and checks that each puts exactly its files in the GNU directories
# given (relative to the prefix). Then it builds the installed copy of the example with CC and
# the flags from the installed pkg-config file, and runs it with the installed zerb-token and
# libraries on a fresh token, nothing of the build tree or of the machine's own installs in the way.
# The CFLAGs are those a program needs to load the library of this build (the sanitizers).
set -euo pipefail
cmake=$1 build=$2 libdir=$3 includedir=$4 bindir=$5 docdir=$6 version=$7 cc=$8
shift 8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# Nothing of the caller's environment may redirect the install, the look-up or the loader.
unset DESTDIR LD_LIBRARY_PATH PKG_CONFIG_SYSROOT_DIR
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files and links below a prefix, one relative path a line, sorted.
files_below() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }

# expect_files PREFIX WHAT PATH...: PREFIX holds exactly the files PATH....
expect_files() {
  local dir=$1 what=$2
  shift 2
  local want got
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  got=$(files_below "$dir")
  [ "$got" = "$want" ] || fail "$what installs"$'\n'"$got"$'\n'"instead of"$'\n'"$want"
}

library_files=("$libdir/RIZ_EVU_ZERB_x64.so" "$includedir/skf.h" "$libdir/pkgconfig/riz_evu_zerb.pc"
  "$docdir/examples/skf_demo.c")
simtoken_files=("$libdir/SKF_Token_ZERB_x64.so" "$bindir/zerb-token")

# The plain install and the component "library" by name: the library alone, no token library.
"$cmake" --install "$build" --prefix "$work/named" --component library >/dev/null
expect_files "$work/named" "the component library" "${library_files[@]}"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expect_files "$prefix" "the plain install" "${library_files[@]}"
"$cmake" --install "$build" --prefix "$prefix" --component simtoken >/dev/null
expect_files "$prefix" "library and simtoken" "${library_files[@]}" "${simtoken_files[@]}"

# The installed files load what lies beside them: no run path back into the build tree.
for f in "$libdir/RIZ_EVU_ZERB_x64.so" "${simtoken_files[@]}"; do
  if readelf -d "$prefix/$f" | grep -q -E '\((RPATH|RUNPATH)\)'; then
    fail "$f keeps a run path: $(readelf -d "$prefix/$f" | grep -E 'RPATH|RUNPATH')"
  fi
done
readelf -d "$prefix/$libdir/RIZ_EVU_ZERB_x64.so" | grep -q 'Library soname: \[RIZ_EVU_ZERB_x64.so\]' ||
  fail "the installed library lacks its SONAME RIZ_EVU_ZERB_x64.so"

got=$(pkg-config --modversion riz_evu_zerb) || fail "pkg-config does not find riz_evu_zerb"
[ "$got" = "$version" ] || fail "pkg-config gives version $got instead of $version"
flags=$(pkg-config --cflags --libs riz_evu_zerb)

# The example as an application outside the tree builds it: C99, the installed header, linked
# through pkg-config, with a run path to the installed library directory.
# shellcheck disable=SC2086
"$cc" "$@" -std=c99 -pedantic -Wall -Wextra -Werror "$prefix/$docdir/examples/skf_demo.c" \
  -o "$work/skf-demo" $flags -Wl,-rpath,"$prefix/$libdir" || fail "the example does not build"

tokens=$work/tokens
mkdir -m 700 "$tokens"
export ZERB_TOKEN_DIR=$tokens
transport_key=1234567812345678
"$prefix/$bindir/zerb-token" create "ZERB Token" --device-key "$transport_key" >/dev/null
LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loader "$work/skf-demo" "$transport_key" "My first token" \
  >"$work/demo.out" || {
  cat "$work/demo.out"
  fail "the example fails on the installed files"
}
grep -q -E '^SKF_ECCVerify +ok$' "$work/demo.out" || fail "the example did not verify its signature"

# The loader's record: both libraries came from the installed library directory.
for lib in RIZ_EVU_ZERB_x64.so SKF_Token_ZERB_x64.so; do
  grep -q -F "calling init: $prefix/$libdir/$lib" "$work"/loader.* ||
    fail "$lib was not loaded from $prefix/$libdir"
done
echo "installed: ${library_files[*]} ${simtoken_files[*]}; the example ran on them"
