#!/usr/bin/env bash
# The built program as the tools that package and debug it see it: a Debian
# package's Depends worked out by dpkg-shlibdeps name every client library
# the drivers use (a package built the usual way must not install a program
# whose connections all fail), strip leaves no symbol table and no second
# ELF image inside the program, objcopy --only-keep-debug keeps the symbol
# table strip took, and the program exports none of its own symbols.
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-packaging.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failed=0
fail() {
  echo "$*" >&2
  failed=1
}
has_section() {  # file name
  local sections
  # A debug file has no program interpreter, which readelf reports.
  sections=$(readelf -S --wide "$1" 2>/dev/null)
  [[ "$sections" == *" $2 "* ]]
}

# dpkg-shlibdeps reads the source package's control file from ./debian.
mkdir -p "$work/debian/ostrel/usr/bin"
printf 'Source: ostrel\n\nPackage: ostrel\nArchitecture: any\n' >"$work/debian/control"
cp "$program" "$work/debian/ostrel/usr/bin/ostrel"
depends=$(cd "$work" && dpkg-shlibdeps -O debian/ostrel/usr/bin/ostrel 2>"$work/shlibdeps.err") ||
  { cat "$work/shlibdeps.err" >&2; exit 1; }
echo "$depends"
# A package name may carry the t64 suffix of the distributions that moved to
# 64-bit time.
for package in libpq5 libmariadb3 libsqlite3-0 libcurl4 libmongoc-1.0-0 libbson-1.0-0; do
  grep -Eq "[=, ]${package//./\\.}(t64)?( |,|$)" <<<"$depends" || fail "dpkg-shlibdeps does not name $package"
done

strip -o "$work/stripped" "$program"
if has_section "$work/stripped" .symtab; then fail "strip left the symbol table"; fi
# An ELF image carried inside the program would keep its own symbols and
# debug information through strip.
while read -r offset; do
  header=$(od -An -tx1 -j "$offset" -N 7 "$work/stripped" | tr -d ' \n')
  [[ "$offset" == 0 || "$header" != 7f454c46020101 ]] || fail "the stripped program holds another ELF image at byte $offset"
done < <(LC_ALL=C grep -obUaP '\x7fELF' "$work/stripped" | cut -d: -f1)
objcopy --only-keep-debug "$program" "$work/debug"
has_section "$work/debug" .symtab || fail "objcopy --only-keep-debug kept no symbol table"
if has_section "$program" .debug_info; then
  has_section "$work/debug" .debug_info || fail "objcopy --only-keep-debug kept no debug information"
fi

own=$(nm -D --defined-only "$program" | awk '{ print $3 }' | grep '10ostrel_lib' || true)
[[ -z "$own" ]] || fail "the program exports its own symbols:"$'\n'"$(c++filt <<<"$own" | head -20)"

((failed == 0)) || exit 1
echo "packaging tools reach the whole program ($(stat -c %s "$program") bytes, $(stat -c %s "$work/stripped") stripped)"
