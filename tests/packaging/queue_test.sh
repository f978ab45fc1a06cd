#!/usr/bin/env bash
# The TolvoPrinter queue as the package's postinst registers it, on the
# harness's private cupsd with the stock authentication (the "authenticated"
# policy, peer credentials on the domain socket, Basic over TCP). The backend
# is a build whose spool and uploader (the launch recorder) lie in the test
# folder; the postinst is configured from its template with the package's
# queue settings and folders of the test's own.
#
#   an earlier package's queue trusts the name a client gives; the postinst
#   of an upgrade puts the policy on it and keeps the rest as the
#   administrator set it (description, location, a job option)
#   a first install registers the queue with the package's options
#   an ordinary user's own job reaches the backend and the uploader
#   "lp -U <other>" by that user is refused; nothing appears for the other
#   the user's own job over loopback TCP, with no password, is refused
#   a job printed by root: no spool folder for root, no uploader
#   cupsd not running: the command the postinst prints registers the queue
#   no "authenticated" policy in cupsd.conf: the postinst says so and what to
#   do, and registers the queue rejecting jobs with a reason that says it;
#   an upgrade there keeps it so; with the policy back the postinst of an
#   upgrade has it accept jobs again, but never a queue that the
#   administrator rejected for a reason of their own
#
# From the build (tests/packaging/CMakeLists.txt), in the environment:
#   QUEUE_TEST_DIR, QUEUE_BACKEND, QUEUE_RECORDER, QUEUE_POSTINST, QUEUE_PPD
# Root only (cupsd runs a 0700 backend as root only when it is root itself);
# otherwise exit 77 (skip).
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(cd "$HERE/../.." && pwd)
HARNESS=$SOURCE/tests/support/cupsd-harness.sh
QUEUE_OPTIONS=$SOURCE/packaging/queue-options

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# shellcheck source=../support/print-job.sh
source "$SOURCE/tests/support/print-job.sh"
# shellcheck source=../support/screen.sh
source "$SOURCE/tests/support/screen.sh"

[[ $(id -u) -eq 0 ]] || skip "runs a private cupsd with a root backend and prints as test users: run as root"
for tool in cupsd lpadmin lp lpstat cancel cupsfilter useradd userdel runuser setsid pgrep ss Xvfb setpriv; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for var in QUEUE_TEST_DIR QUEUE_BACKEND QUEUE_RECORDER QUEUE_POSTINST QUEUE_PPD; do
    [[ -n ${!var:-} ]] || fail "$var is not set"
done

QUEUE=TolvoPrinter
DIR=$QUEUE_TEST_DIR
CUPS_DIR=$DIR/cupsd
SPOOL=$DIR/spool
RECORDS=$DIR/records
PDF=$DIR/page.pdf
PRINT_USER=tolvo-queue-$$
OTHER_USER=tolvo-other-$$
SOCK=
TCP=


cleanup() {
    local rc=$?
    set +e
    # What the backend started as a test user goes with the user.
    local user
    local -a pids
    for user in "$PRINT_USER" "$OTHER_USER"; do
        id "$user" >/dev/null 2>&1 || continue
        mapfile -t pids < <(pgrep -u "$user")
        ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null
        wait_for 15 userdel "$user"
    done
    screen_stop_xvfb
    bash "$HARNESS" stop "$CUPS_DIR"
    [[ $rc == 0 ]] || { echo "cupsd's log: $CUPS_DIR/log/error_log"; }
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# start_cupsd [harness options]: a fresh cupsd, listening on loopback TCP too.
start_cupsd() {
    bash "$HARNESS" stop "$CUPS_DIR"
    local out
    out=$(bash "$HARNESS" start --tcp "$@" "$CUPS_DIR" "$QUEUE_BACKEND" "$SCREEN_DISPLAY") || fail "cupsd did not start"
    SOCK=$(sed -n 1p <<<"$out")
    TCP=$(sed -n 2p <<<"$out")
    # Job ids start again at 1 with each cupsd: the records go with it.
    rm -rf "$RECORDS"
    install -d -m 1777 "$RECORDS"
    echo "cupsd on $SOCK and $TCP"
}

# postinst [CUPS_SERVER [OLD_VERSION]]: the postinst as dpkg runs it on an
# upgrade from OLD_VERSION (1.0.2), on a first install when that is empty;
# its output (both streams) in $DIR/postinst.out and on the terminal.
postinst() {
    CUPS_SERVER=${1:-$SOCK} sh "$QUEUE_POSTINST" configure "${2-1.0.2}" >"$DIR/postinst.out" 2>&1 \
        || { cat "$DIR/postinst.out"; fail "the postinst failed"; }
    cat "$DIR/postinst.out"
}
said() { grep -qF -- "$1" "$DIR/postinst.out" || fail "the postinst did not say: $1"; }

# lp_as USER SERVER [lp options]: prints the PDF as USER, in a session of its
# own: with no terminal to ask on, a password prompt fails at once. Output in
# $LP_OUT, the job number in $JOB.
lp_as() {
    local user=$1 server=$2
    shift 2
    JOB=
    if LP_OUT=$(setsid -w runuser -u "$user" -- env CUPS_SERVER="$server" \
        lp -d "$QUEUE" "$@" "$PDF" </dev/null 2>&1); then
        JOB=${LP_OUT#request id is "$QUEUE"-}
        JOB=${JOB%% *}
        [[ $JOB =~ ^[0-9]+$ ]] || fail "no job number in: $LP_OUT"
        return 0
    fi
    return 1
}
expect_refused() {
    local what=$1; shift
    if lp_as "$@"; then
        fail "$what: lp took the job ($LP_OUT)"
    fi
    [[ $LP_OUT == "lp: Unauthorized" ]] || fail "$what: expected \"lp: Unauthorized\", lp said: $LP_OUT"
    echo "$what: $LP_OUT"
}

# The recorder's report of the uploader started for job $1 as user $2.
record_of() {
    local rec
    for rec in "$RECORDS"/*.rec; do
        [[ -f $rec ]] && grep -qx "arg=$1" "$rec" && grep -qx "arg=$2" "$rec" && { echo "$rec"; return 0; }
    done
    return 1
}
expect_captured() {
    local user=$1 rec
    wait_for 60 record_of "$JOB" "$user" || { lpstat -h "$SOCK" -l -o; fail "no uploader started for job $JOB of $user"; }
    rec=$(record_of "$JOB" "$user")
    grep -qx "uid=$(id -u "$user")" "$rec" || fail "the uploader of job $JOB does not run as $user: $(grep '^uid=' "$rec")"
    cmp -s "$PDF" "$SPOOL/$user/$JOB.pdf" || fail "$SPOOL/$user/$JOB.pdf is not the PDF printed"
    echo "job $JOB of $user: captured, uploader started as $user"
}
queue_idle() { [[ -z $(lpstat -h "$SOCK" -o "$QUEUE" 2>/dev/null) ]]; }
# Nothing of USER: no spool folder, no uploader, no process.
expect_nothing_for() {
    local user=$1
    [[ ! -e $SPOOL/$user ]] || fail "$SPOOL/$user was made"
    ! grep -lx "arg=$user" "$RECORDS"/*.rec 2>/dev/null || fail "an uploader was started for $user"
    ! pgrep -u "$user" >/dev/null || fail "processes of $user run: $(pgrep -a -u "$user")"
}
# The queue rejects jobs, with a reason that says what to do.
expect_rejecting() {
    local state reason
    state=$(CUPS_SERVER=$SOCK lpstat -a "$QUEUE")
    [[ $state == "$QUEUE not accepting requests since"* ]] || fail "the queue accepts jobs: $state"
    CUPS_SERVER=$SOCK lpstat -p "$QUEUE" | grep -q "^printer $QUEUE disabled" || fail "the queue is not stopped"
    reason=$(sed -n '2s/^[[:space:]]*//p' <<<"$state")
    local part
    for part in "no \"authenticated\" policy" "/etc/cups/cupsd.conf" \
        "lpadmin -p $QUEUE -E -o printer-op-policy=authenticated"; do
        [[ $reason == *"$part"* ]] || fail "the reason for rejecting does not name $part: $reason"
    done
    echo "rejecting jobs: $reason"
}
# expect_not_accepted WHAT USER SERVER [lp options]: lp is told the queue
# takes no jobs, and no job reaches the backend.
expect_not_accepted() {
    local what=$1; shift
    if lp_as "$@" -H indefinite; then
        fail "$what: lp took the job ($LP_OUT)"
    fi
    [[ $LP_OUT == *"not accepting jobs"* ]] || fail "$what: expected \"not accepting jobs\", lp said: $LP_OUT"
    echo "$what: $LP_OUT"
}
# The "authenticated" policy back in the private cupsd's configuration, read
# again on SIGHUP with the queues as they are.
policy_back() {
    local log=$CUPS_DIR/log/error_log reloads
    reloads=$(grep -c 'Full reload complete' "$log" || true)
    sed -n '/^<Policy authenticated>/,/^<\/Policy>/p' /usr/share/cups/cupsd.conf.default >>"$CUPS_DIR/cupsd.conf"
    kill -HUP "$(cat "$CUPS_DIR/cupsd.pid")"
    reloaded() { (($(grep -c 'Full reload complete' "$log") > reloads)); }
    wait_for 30 reloaded || fail "cupsd did not read its configuration again"
    wait_for 30 lpstat -h "$SOCK" -r || fail "cupsd did not come back after SIGHUP"
}
# The value of the queue-options line for FLAG.
option_value() { sed -n "s/^$1 //p" "$QUEUE_OPTIONS" | head -n 1; }
# expect_described [DESCRIPTION LOCATION]: the package's, unless given.
expect_described() {
    local details
    details=$(lpstat -h "$SOCK" -l -p "$QUEUE")
    grep -qxF "	Description: ${1-$(option_value -D)}" <<<"$details" || fail "description: $details"
    grep -qxF "	Location: ${2-$(option_value -L)}" <<<"$details" || fail "location: $details"
}

step "the test folder, two users, cupsd"
# Other users (lp for the filters, the print users) must reach it.
install -d -m 0755 "$(dirname "$DIR")" "$DIR" "$DIR/bin"
[[ $(stat -c '%u %a' "$(dirname "$DIR")") == "0 755" ]] || fail "$(dirname "$DIR") is not root's 0755 folder (remove it)"
rm -rf "$SPOOL" "$DIR/work"
install -m 0755 "$QUEUE_RECORDER" "$DIR/bin/recorder"
printf 'Tolvo Pagewell queue test\n' >"$DIR/page.txt"
cupsfilter -i text/plain -m application/pdf "$DIR/page.txt" >"$PDF" 2>"$DIR/cupsfilter.log" \
    || { cat "$DIR/cupsfilter.log"; fail "cupsfilter could not make the PDF"; }
chmod 0644 "$PDF"
# Retried: another test adding or removing its user holds the lock on the
# user database for a little while.
for user in "$PRINT_USER" "$OTHER_USER"; do
    wait_for 15 useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
        || fail "could not add the user $user"
done
# The ordinary user's own display: without systemd the backend hands a
# window only to a display whose server runs as the printing account.
screen_start_xvfb "$DIR/x" "$PRINT_USER" || fail "Xvfb as $PRINT_USER did not start"
start_cupsd

step "an earlier package's queue (no operation policy) believes the name a client gives"
# With what an administrator made of it since.
CUPS_SERVER=$SOCK lpadmin -p "$QUEUE" -E -v tolvopdf:/ -P "$QUEUE_PPD" -o printer-is-shared=false \
    -D "Front desk PDF" -L "room 2" -o job-priority-default=70 2>/dev/null \
    || fail "could not register the queue as before"
# Held, so that it never reaches the backend.
lp_as "$PRINT_USER" "$SOCK" -U "$OTHER_USER" -H indefinite || fail "the old queue refused: $LP_OUT"
echo "$LP_OUT (held, as $OTHER_USER)"
CUPS_SERVER=$SOCK cancel "$QUEUE-$JOB"

step "the postinst of an upgrade"
postinst
said "queue $QUEUE kept as it is, with the operation policy authenticated"
expect_described "Front desk PDF" "room 2"
CUPS_SERVER=$SOCK lpoptions -p "$QUEUE" | grep -qw 'job-priority=70' \
    || fail "the upgrade lost the queue's job-priority-default: $(CUPS_SERVER=$SOCK lpoptions -p "$QUEUE")"

step "an ordinary user's own job"
lp_as "$PRINT_USER" "$SOCK" -t "own job" || fail "lp refused the user's own job: $LP_OUT"
expect_captured "$PRINT_USER"

step "the user prints in another user's name, and over TCP without a password"
expect_refused "lp -U $OTHER_USER" "$PRINT_USER" "$SOCK" -U "$OTHER_USER"
expect_refused "lp -U $OTHER_USER -H indefinite" "$PRINT_USER" "$SOCK" -U "$OTHER_USER" -H indefinite
expect_refused "own job over $TCP" "$PRINT_USER" "$TCP"

step "root prints"
request=$(CUPS_SERVER=$SOCK lp -d "$QUEUE" -t "root's job" "$PDF" </dev/null) || fail "lp refused root's job"
echo "$request"
JOB=${request#request id is "$QUEUE"-}
JOB=${JOB%% *}
wait_for 60 queue_idle || { lpstat -h "$SOCK" -l -o; fail "root's job $JOB is still queued"; }
! record_of "$JOB" root >/dev/null || fail "an uploader was started for root's job"
[[ ! -e $SPOOL/root ]] || fail "$SPOOL/root was made"
# cupsd logs the backend's "ERROR: " line as an E line, quotes escaped.
grep -E "^E \[[^]]*\] \[Job $JOB\] Refusing the job of " "$CUPS_DIR/log/error_log" \
    || fail "the backend did not refuse root's job: $(grep -F "[Job $JOB]" "$CUPS_DIR/log/error_log" | tail -n 5)"
expect_nothing_for "$OTHER_USER"
echo "nothing for root or $OTHER_USER"

step "a first install"
CUPS_SERVER=$SOCK lpadmin -x "$QUEUE"
postinst "$SOCK" ""
said "queue $QUEUE registered (device tolvopdf:/, operation policy authenticated)"
expect_described
expect_refused "lp -U $OTHER_USER on the queue of a first install" "$PRINT_USER" "$SOCK" -U "$OTHER_USER"

step "cupsd not running: the command the postinst prints"
CUPS_SERVER=$SOCK lpadmin -x "$QUEUE"
postinst "$DIR/no-cupsd.sock"
said "cupsd is not running; once it is, register the $QUEUE queue by running as root:"
line=$(grep -A1 -F "cupsd is not running" "$DIR/postinst.out" | sed -n '2s/^tolvo-pagewell:   //p')
[[ $line == lpadmin\ * ]] || fail "no lpadmin command after the notice: $line"
CUPS_SERVER=$SOCK sh -c "$line" 2>/dev/null || fail "the printed command failed: $line"
expect_described
expect_refused "lp -U $OTHER_USER on the queue the printed command made" "$PRINT_USER" "$SOCK" -U "$OTHER_USER"

step "cupsd without the \"authenticated\" policy"
start_cupsd --without-authenticated
postinst
said "cupsd has no \"authenticated\" operation policy"
said "<Policy authenticated> section of /usr/share/cups/cupsd.conf.default"
said "  lpadmin -p $QUEUE -E -o printer-op-policy=authenticated"
said "queue $QUEUE registered (device tolvopdf:/) without the authenticated policy: it rejects jobs"
expect_described
expect_rejecting
expect_not_accepted "the user's own job" "$PRINT_USER" "$SOCK"
expect_not_accepted "lp -U $OTHER_USER" "$PRINT_USER" "$SOCK" -U "$OTHER_USER"
expect_nothing_for "$OTHER_USER"

step "an upgrade on that cupsd: the queue is kept, still rejecting jobs"
postinst
said "cupsd has no \"authenticated\" operation policy"
said "queue $QUEUE kept as it is, without the authenticated policy: it rejects jobs"
expect_described
expect_rejecting

step "the policy back in cupsd.conf: the postinst of an upgrade has the queue accept jobs again"
policy_back
postinst
said "queue $QUEUE kept as it is, with the operation policy authenticated"
said "queue $QUEUE accepts jobs again"
CUPS_SERVER=$SOCK lpstat -a "$QUEUE" | grep -q "^$QUEUE accepting requests" \
    || fail "the queue still rejects jobs: $(CUPS_SERVER=$SOCK lpstat -a "$QUEUE")"
CUPS_SERVER=$SOCK lpstat -p "$QUEUE" | grep -q "^printer $QUEUE is idle" \
    || fail "the queue is not started: $(CUPS_SERVER=$SOCK lpstat -p "$QUEUE")"
lp_as "$PRINT_USER" "$SOCK" -t "own job" || fail "lp refused the user's own job: $LP_OUT"
expect_captured "$PRINT_USER"
expect_refused "lp -U $OTHER_USER with the policy back" "$PRINT_USER" "$SOCK" -U "$OTHER_USER"

step "a queue that the administrator rejected for a reason of their own stays so"
CUPS_SERVER=$SOCK cupsreject -r "paper jam in room 2" "$QUEUE"
postinst
! grep -qF "accepts jobs again" "$DIR/postinst.out" || fail "the postinst accepted jobs the administrator rejected"
reason=$(CUPS_SERVER=$SOCK lpstat -a "$QUEUE" | sed -n '2s/^[[:space:]]*//p')
[[ $reason == "paper jam in room 2" ]] || fail "the administrator's reason became: $reason"
echo "rejecting as the administrator left it: $reason"
