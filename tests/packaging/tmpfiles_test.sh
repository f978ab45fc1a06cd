#!/usr/bin/env bash
# The package's tmpfiles rule on a spool of the test's own, cleaned by this
# machine's systemd-tmpfiles: an old job goes, a new one stays, the folders
# stay, and the old job whose uploader still runs stays until it ends. The
# rule is the packaged file with the spool's path and a 3 s age in place of
# 7 days; the uploader is the real tavimo, offscreen, with a service address
# on loopback where nothing answers.
#
# From the build (tests/packaging/CMakeLists.txt), in the environment:
#   TMPFILES_RULE, TAVIMO. Exit 77 (skip) without systemd-tmpfiles.
set -euo pipefail
export LC_ALL=C

command -v systemd-tmpfiles >/dev/null || { echo "SKIPPED: no systemd-tmpfiles"; exit 77; }
T=$(mktemp -d /tmp/tolvo-tmpfiles-XXXXXX)
TAVIMO_PID=
cleanup() {
    [[ -n $TAVIMO_PID ]] && kill "$TAVIMO_PID" 2>/dev/null && wait "$TAVIMO_PID" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

SPOOL=$T/spool
mkdir -p "$SPOOL/alice" "$SPOOL/bob" "$T/data" "$T/package/images"
chmod 0755 "$SPOOL" "$T/data"
grep -q '^e .* - - - ~7d$' "$TMPFILES_RULE" || fail "the rule is not the one this test knows: $(grep -v '^#' "$TMPFILES_RULE")"
sed -e "s|^e [^ ]*|e $SPOOL|" -e 's|~7d$|~3s|' "$TMPFILES_RULE" >"$T/rule.conf"
cat >"$T/pagewell.conf" <<CONF
[service]
print_url=https://127.0.0.1:9
wx_url=https://127.0.0.1:9
wss_url=wss://127.0.0.1:9
website_url=https://127.0.0.1:9
[paths]
data_dir=$T/data
spool_dir=$SPOOL
package_dir=$T/package
CONF

job() { # job FOLDER ID
    printf '%%PDF-1.4 job %s\n' "$2" >"$SPOOL/$1/$2.pdf"
    printf 'dmCopies:1\nname:job %s\nOthers:' "$2" >"$SPOOL/$1/$2.job"
    chmod 0600 "$SPOOL/$1/$2.pdf" "$SPOOL/$1/$2.job"
}
present() { [[ -e $SPOOL/$1/$2.pdf && -e $SPOOL/$1/$2.job ]]; }
gone() { [[ ! -e $SPOOL/$1/$2.pdf && ! -e $SPOOL/$1/$2.job ]]; }
locked() { ! flock -n -x "$SPOOL/$1" true; }

job alice 1
job bob 42
TOLVO_SETTINGS=$T/pagewell.conf QT_QPA_PLATFORM=offscreen "$TAVIMO" 42 bob >"$T/tavimo.out" 2>&1 &
TAVIMO_PID=$!
for _ in $(seq 200); do locked bob && break; kill -0 "$TAVIMO_PID" 2>/dev/null || break; sleep 0.1; done
locked bob || fail "tavimo holds no lock on its spool folder: $(cat "$T/tavimo.out")"
locked alice && fail "a folder without an uploader is locked"
sleep 4
job alice 2

systemd-tmpfiles --clean "$T/rule.conf"
gone alice 1 || fail "the old job without an uploader was kept"
present alice 2 || fail "the new job was removed"
present bob 42 || fail "the old job whose uploader runs was removed"
[[ -d $SPOOL/alice && -d $SPOOL/bob ]] || fail "an account's folder was removed"
echo "ok: old job removed, new job kept, running uploader's job kept"

kill "$TAVIMO_PID"
wait "$TAVIMO_PID" 2>/dev/null || true
TAVIMO_PID=
systemd-tmpfiles --clean "$T/rule.conf"
gone bob 42 || fail "the old job stayed after its uploader ended"
[[ -d $SPOOL/bob ]] || fail "the account's folder went with its job"
echo "ok: once its uploader ended, the old job was removed"
