#!/usr/bin/env bash
# What the program loads before main(): not libcurl nor anything it links
# but OpenSSL (which the WebSocket's TLS needs before the first connection
# anyway); the upload's HTTP client comes from the module beside the
# program, which alone links libcurl.
#
# usage: links_test.sh <tavimo>
# Needs readelf and ldd (else SKIP, status 77); nm for the logger check.
set -euo pipefail
export LC_ALL=C

TAVIMO=${1:?usage: links_test.sh <tavimo>}
MODULE=$(dirname "$TAVIMO")/libtavimo-curl.so
for tool in readelf ldd; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

fail() { echo "FAIL: $*"; exit 1; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# The libraries libcurl and its own link, by name stem; those Qt's network
# library links as well (Kerberos, brotli) are not curl's to answer for, nor
# is OpenSSL.
curl_road='^lib(curl|gnutls|rtmp|ldap|lber|sasl2|ssh2|psl|idn2|nghttp2|hogweed|nettle)[.-]'

direct=$(needed "$TAVIMO")
[[ -n $direct ]] || fail "readelf lists no library of $TAVIMO"
if grep -E "$curl_road" <<<"$direct"; then
    fail "$TAVIMO links the above itself"
fi
all=$(ldd "$TAVIMO" | awk '{print $1}')
grep -q '^libQt6Core' <<<"$all" || fail "ldd lists no Qt for $TAVIMO: $all"
# What Qt's network library loads by itself is not the program's doing: on
# Debian 13 its proxy library links a libcurl of its own.
qt_network=$(ldd "$TAVIMO" | awk '$1 ~ /^libQt6Network/ {print $3}')
[[ -n $qt_network ]] || fail "ldd lists no Qt network library for $TAVIMO"
qt_own=$(ldd "$qt_network" | awk '{print $1}')
ours=$(grep -vxF -f <(printf '%s\n' "$qt_own") <<<"$all" || true)
if grep -E "$curl_road" <<<"$ours"; then
    fail "$TAVIMO loads the above at its start"
fi

[[ -f $MODULE ]] || fail "no module beside the program: $MODULE"
grep -q '^libcurl\.so' <<<"$(needed "$MODULE")" || fail "$MODULE does not link libcurl"
# The module holds no logger of its own: a second copy would write nowhere
# the program's settings say.
if command -v nm >/dev/null; then
    if nm -C "$MODULE" | grep -E ' (Log::|spdlog::)' | head -n 5; then
        fail "$MODULE has its own copy of the logger (above)"
    fi
fi
echo "ok: $(wc -l <<<"$all") libraries at the start, none of the HTTP client's"
