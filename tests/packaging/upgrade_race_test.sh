#!/usr/bin/env bash
# The postinst of an upgrade over the folders an earlier version left (the
# working root, logs/ and configs/ 1777, the machine-wide .deviceId, one
# account's remembered login in the shared configs/app_configs.json, the
# spool's "anonaymous users" folder 0777 with 0666 PDFs), run as root while
# another account flips links into every name the script touches:
#
#   many rounds: nothing outside these folders changes owner, mode or content;
#   the honest owner's login arrives in its own configs/<uid>; the .deviceId
#   and the anonymous folder are gone; the shared folders are root's 0755
#   a login that is no account's plain one-link file is left where it is,
#   with one line: hard-linked, root's, of a uid without an account, a link,
#   or one whose owner keeps a login of its own
#   a configs/ that is not root's fails the seal: nothing moves out of it
#   an anonymous folder holding a folder of root's, or a tree deeper than the
#   helper walks, is emptied as far as it goes and left shut to all but root
#
# The postinst is configured from its template with folders of the test's
# own and the helper of this build; no cupsd is asked (it says how to
# register the queue). From the build, in the environment: RACE_DIR,
# RACE_POSTINST, RACE_FLIPPER. Root only; otherwise exit 77 (skip).
set -euo pipefail
export LC_ALL=C

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[[ $(id -u) -eq 0 ]] || skip "runs the postinst as root against another account: run as root"
for tool in useradd userdel runuser python3 md5sum; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for var in RACE_DIR RACE_POSTINST RACE_FLIPPER; do
    [[ -n ${!var:-} ]] || fail "$var is not set"
done

DIR=$RACE_DIR
WORK=$DIR/work
SPOOL=$DIR/spool
ANON="$SPOOL/anonaymous users"
OUTSIDE=$DIR/outside
ROUNDS=${RACE_ROUNDS:-60}
HONEST=tolvo-honest-$$
ATTACKER=tolvo-attack-$$
FLIPPER_PID=

cleanup() {
    local rc=$?
    set +e
    [[ -z $FLIPPER_PID ]] || { kill "$FLIPPER_PID" 2>/dev/null; wait "$FLIPPER_PID" 2>/dev/null; }
    local user
    for user in "$HONEST" "$ATTACKER"; do
        id "$user" >/dev/null 2>&1 && userdel "$user" >/dev/null 2>&1
    done
    rm -rf "$WORK" "$SPOOL" "$OUTSIDE" "$DIR/honest-links"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

install -d -m 0755 "$(dirname "$DIR")" "$DIR"
[[ $(stat -c '%u %a' "$(dirname "$DIR")") == "0 755" ]] || fail "$(dirname "$DIR") is not root's 0755 folder (remove it)"
rm -rf "$WORK" "$SPOOL" "$OUTSIDE" "$DIR/honest-links"
for user in "$HONEST" "$ATTACKER"; do
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
        || fail "could not add the user $user"
done
honest_uid=$(id -u "$HONEST")
LOGIN='{"logonToken":"honest-remembered"}'

# What the attacker's links point at: a folder of root's standing for /etc,
# and the honest account's own folder elsewhere.
install -d -m 0755 "$OUTSIDE" "$OUTSIDE/etc"
printf 'root:x:0:0\n' >"$OUTSIDE/etc/conf"
chmod 0644 "$OUTSIDE/etc/conf"
install -d -o "$HONEST" -g "$HONEST" -m 0700 "$OUTSIDE/honest"
printf 'own\n' >"$OUTSIDE/honest/notes"
chown "$HONEST:$HONEST" "$OUTSIDE/honest/notes"
snapshot() {
    find "$OUTSIDE" -printf '%p %u:%g %m %y %s\n' | sort
    find "$OUTSIDE" -type f -exec md5sum {} + | sort
}
snapshot >"$DIR/outside.before"

# The folders as an earlier version left them; logs and the .deviceId as
# that round has them. The login is written by its owner.
old_layout() {
    local with_logs=$1 with_device_id=$2
    rm -rf "$WORK" "$SPOOL"
    install -d -m 1777 "$WORK" "$WORK/configs"
    ((with_logs)) && install -d -m 1777 "$WORK/logs"
    if ((with_device_id)); then
        runuser -u "$HONEST" -- sh -c "umask 022; printf '%s' 8C1D3E0A-0000-4000-8000-00000000CAFE >'$WORK/.deviceId'"
    fi
    runuser -u "$HONEST" -- sh -c "umask 077; printf '%s' '$LOGIN' >'$WORK/configs/app_configs.json'"
    install -d -m 0755 "$SPOOL"
    install -d -o nobody -g nogroup -m 0777 "$ANON"
    local file
    for file in 1.pdf 1.job 2.pdf 2.job; do
        printf '%%PDF-1.4 earlier job\n' >"$ANON/$file"
        chown nobody:nogroup "$ANON/$file"
        chmod 0666 "$ANON/$file"
    done
}

# postinst OUT: the postinst of an upgrade from 1.0.2, both streams in OUT.
postinst() {
    CUPS_SERVER=$DIR/no-cupsd.sock sh "$RACE_POSTINST" configure 1.0.2 >"$1" 2>&1 \
        || { cat "$1"; fail "the postinst failed"; }
}

expect_stat() {
    local got
    got=$(stat -c '%U:%G %a' -- "$1" 2>/dev/null) || fail "$1 is missing"
    [[ $got == "$2" ]] || fail "$1: expected $2, found $got"
}

step "$ROUNDS upgrades while $ATTACKER flips links into every name the postinst touches"
moved_aside=0 logs_left=0
for ((round = 1; round <= ROUNDS; round++)); do
    with_logs=$((round % 2)) with_device_id=$((round % 3 != 0))
    old_layout "$with_logs" "$with_device_id"
    # The names of the old layout the attacker can reach: in the anonymous
    # folder (open to all) and, in the sticky folders, the names nobody
    # else holds yet.
    names=("$ANON/1.pdf=$OUTSIDE/etc/conf" "$ANON/d=$OUTSIDE/etc"
        "$WORK/configs/$honest_uid=$OUTSIDE/etc")
    ((with_logs)) || names+=("$WORK/logs=$OUTSIDE/etc")
    ((with_device_id)) || names+=("$WORK/.deviceId=$OUTSIDE/etc/conf")
    rm -f "$DIR/stop"
    runuser -u "$ATTACKER" -- python3 "$RACE_FLIPPER" "$DIR/stop" 200000 "${names[@]}" &
    FLIPPER_PID=$!
    # A head start that varies, so that the flips meet the script at
    # different steps.
    sleep "0.0$((round % 10))"
    postinst "$DIR/round.out"
    touch "$DIR/stop"
    wait "$FLIPPER_PID" || true
    FLIPPER_PID=

    snapshot | diff "$DIR/outside.before" - >&2 || fail "round $round: the upgrade changed something outside its folders"
    for dir in "$WORK" "$WORK/configs" "$SPOOL"; do
        expect_stat "$dir" "root:root 755"
    done
    if [[ -d $WORK/logs && ! -L $WORK/logs && $(stat -c %u "$WORK/logs") == 0 ]]; then
        expect_stat "$WORK/logs" "root:root 755"
    else
        grep -qF "$WORK/logs is not a folder of root's" "$DIR/round.out" \
            || { cat "$DIR/round.out"; fail "round $round: logs is not root's and the postinst did not say so"; }
        logs_left=$((logs_left + 1))
    fi
    own=$WORK/configs/$honest_uid
    expect_stat "$own" "$HONEST:$HONEST 700"
    expect_stat "$own/app_configs.json" "$HONEST:$HONEST 600"
    [[ $(cat "$own/app_configs.json") == "$LOGIN" ]] || fail "round $round: the login changed on its way"
    [[ ! -e $WORK/configs/app_configs.json && ! -L $WORK/configs/app_configs.json ]] \
        || fail "round $round: the login was left in the shared folder"
    grep -qF "the remembered login of uid $honest_uid moved into $own" "$DIR/round.out" \
        || { cat "$DIR/round.out"; fail "round $round: no line of the login's move"; }
    [[ ! -e $WORK/.deviceId && ! -L $WORK/.deviceId ]] || fail "round $round: $WORK/.deviceId is left"
    [[ ! -e $ANON && ! -L $ANON ]] || { cat "$DIR/round.out"; ls -laR "$ANON" >&2; fail "round $round: $ANON is left"; }
    grep -q "moved $own (" "$DIR/round.out" && moved_aside=$((moved_aside + 1))
done
echo "$ROUNDS rounds: nothing outside changed, the login arrived every time;" \
    "a planted configs/$honest_uid moved aside in $moved_aside, a planted logs left (with its line) in $logs_left"

step "a login that is not an account's one plain file stays where it is, with its line"
# case | what stands at configs/app_configs.json (a setup function) | the line
no_account_uid=$(( $(getent passwd | cut -d: -f3 | sort -n | tail -n 1) + 1000 ))
hard_linked() {
    install -d -o "$HONEST" -g "$HONEST" -m 0700 "$DIR/honest-links"
    runuser -u "$HONEST" -- ln "$WORK/configs/app_configs.json" "$DIR/honest-links/second"
}
roots() { chown root:root "$WORK/configs/app_configs.json"; }
no_account() { chown "$no_account_uid:$no_account_uid" "$WORK/configs/app_configs.json"; }
a_link() {
    rm -f "$WORK/configs/app_configs.json"
    runuser -u "$ATTACKER" -- ln -s "$OUTSIDE/etc/conf" "$WORK/configs/app_configs.json"
}
keeps_own() {
    install -d -o "$HONEST" -g "$HONEST" -m 0700 "$WORK/configs/$honest_uid"
    runuser -u "$HONEST" -- sh -c "umask 077; printf '%s' '{\"logonToken\":\"newer\"}' >'$WORK/configs/$honest_uid/app_configs.json'"
}
cases=(
    "hard_linked|it has 2 links; a login is a file with one"
    "roots|it is root's, no account's"
    "no_account|uid $no_account_uid has no account"
    "a_link|it is not a plain file (a link of uid $(id -u "$ATTACKER"))"
    "keeps_own|uid $honest_uid keeps a login of its own in $WORK/configs/$honest_uid"
)
for row in "${cases[@]}"; do
    setup=${row%%|*} line=${row#*|}
    old_layout 1 1
    "$setup"
    before=$(stat -c '%i %U %a %h' "$WORK/configs/app_configs.json")
    postinst "$DIR/case.out"
    grep -qxF "tolvo-pagewell: $WORK/configs/app_configs.json is left where it is: $line" "$DIR/case.out" \
        || { cat "$DIR/case.out"; fail "$setup: the postinst did not say: $line"; }
    [[ $(stat -c '%i %U %a %h' "$WORK/configs/app_configs.json") == "$before" ]] \
        || fail "$setup: the login did not stay as it was"
    [[ $setup == keeps_own ]] || [[ ! -e $WORK/configs/$honest_uid/app_configs.json ]] \
        || fail "$setup: a login arrived in $WORK/configs/$honest_uid"
    expect_stat "$WORK/configs" "root:root 755"
    echo "$setup: left, with its line"
    rm -rf "$DIR/honest-links"
done

step "a configs/ that is not root's fails the seal, and nothing moves out of it"
# As an uploader of an earlier version made it for the account that ran first.
old_layout 1 1
rm -rf "$WORK/configs"
install -d -o "$ATTACKER" -g "$ATTACKER" -m 0775 "$WORK/configs"
runuser -u "$ATTACKER" -- sh -c "umask 077; printf '%s' '{\"logonToken\":\"planted\"}' >'$WORK/configs/app_configs.json'"
postinst "$DIR/case.out"
grep -qF "$WORK/configs is not a folder of root's (a folder of uid $(id -u "$ATTACKER")); left as it is" "$DIR/case.out" \
    || { cat "$DIR/case.out"; fail "no line of the configs folder left as it is"; }
! grep -qF "remembered login" "$DIR/case.out" || { cat "$DIR/case.out"; fail "a login moved out of a configs/ that failed its seal"; }
expect_stat "$WORK/configs" "$ATTACKER:$ATTACKER 775"
[[ -f $WORK/configs/app_configs.json && ! -e $WORK/configs/$(id -u "$ATTACKER") ]] \
    || fail "the postinst acted inside a configs/ that failed its seal"
snapshot | diff "$DIR/outside.before" - >&2 || fail "something outside the folders changed"
echo "configs of uid $(id -u "$ATTACKER") left as it is, the login in it untouched"

step "an anonymous folder that holds what no earlier version made is left shut, with its lines"
# case | what stands in it (a setup function) | a line of the postinst
roots_folder() { install -d -m 0755 "$ANON/kept-by-root"; }
too_deep() {
    runuser -u "$ATTACKER" -- python3 -c '
import os, sys
os.chdir(sys.argv[1])
for _ in range(210):
    os.mkdir("d")
    os.chdir("d")
' "$ANON"
}
anon_cases=(
    "roots_folder|$ANON/kept-by-root is a folder of root's; left as it is"
    "too_deep|folders deep"
)
for row in "${anon_cases[@]}"; do
    setup=${row%%|*} line=${row#*|}
    old_layout 1 1
    "$setup"
    postinst "$DIR/case.out"
    grep -qF "$line" "$DIR/case.out" || { cat "$DIR/case.out"; fail "$setup: the postinst did not say: $line"; }
    grep -qxF "tolvo-pagewell: $ANON is left, shut to all but root, with what the lines above name" "$DIR/case.out" \
        || { cat "$DIR/case.out"; fail "$setup: no line of the anonymous folder left"; }
    expect_stat "$ANON" "root:root 700"
    [[ ! -e $ANON/1.pdf ]] || fail "$setup: the earlier jobs' PDFs are left"
    snapshot | diff "$DIR/outside.before" - >&2 || fail "$setup: something outside the folders changed"
    echo "$setup: left, shut, with its lines"
done
