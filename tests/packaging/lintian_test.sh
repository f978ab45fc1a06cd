#!/usr/bin/env bash
# Debian's package checker on the .deb built from this build tree: every
# error and warning it gives must be one that the package's overrides
# explain, and every override must still match something.
#
# usage: lintian_test.sh <build dir>     (CPACK: the cpack of the build)
# Exit 77 (skip) when lintian is not installed.
set -euo pipefail
export LC_ALL=C

BUILD=${1:?usage: lintian_test.sh <build dir>}
CPACK=${CPACK:-cpack}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v lintian >/dev/null || skip "lintian is not installed (apt-get install lintian)"
command -v "$CPACK" >/dev/null || skip "$CPACK is not installed"

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$TMP/out" >"$TMP/cpack.log" 2>&1 \
    || { cat "$TMP/cpack.log"; fail "cpack failed"; }
deb=$(find "$TMP/out" -maxdepth 1 -name 'tolvo-pagewell_*.deb' | head -n 1)
[[ -n $deb ]] || fail "cpack made no tolvo-pagewell_*.deb"
echo "checking ${deb##*/}"

# Everything lintian has to say is shown, the overridden hints (O:) and the
# informational ones (I:) too. Its exit status counts the overridden hints
# when they are shown, so the verdict is read off the hints: an error or a
# warning fails, and so does an override that matches nothing.
lintian --display-info --show-overrides --fail-on none "$deb" >"$TMP/lintian.txt" 2>"$TMP/lintian.err" \
    || { cat "$TMP/lintian.txt" "$TMP/lintian.err"; fail "lintian could not check the package"; }
grep -v '^running with root privileges' "$TMP/lintian.err" >&2 || true
cat "$TMP/lintian.txt"
if grep -E '^[EWI]: [^ ]+ (unused|mismatched)-override' "$TMP/lintian.txt" >/dev/null; then
    fail "an override matches no hint: remove or fix it in packaging/debian/lintian-overrides"
fi
if grep -E '^[EW]:' "$TMP/lintian.txt" >/dev/null; then
    fail "lintian gives errors or warnings that no override explains"
fi
echo "lintian: $(grep -c '^O:' "$TMP/lintian.txt") hints overridden with their reasons, no other error or warning"
