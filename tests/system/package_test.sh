#!/usr/bin/env bash
# The package on this machine, the way an admin meets it, through its whole
# life as Debian's piuparts walks it: build the .deb from the build tree and
# the package of a previous version (the same tree under a lower version
# number), install that one with dpkg, change the queue as an administrator
# would and let two accounts remember their logins, upgrade to this one (the
# queue's changes and the logins are kept; an upgrade over an earlier
# layout removes the machine-wide .deviceId and the anonymous spool folder),
# check every installed path's owner
# and mode, print a real PDF as an ordinary user through the queue postinst
# registered in the system's cupsd, see that user refused in another user's
# name (also after an upgrade over a queue without the policy), remove it
# with the package's own uninstall script, purge it, and check that nothing
# it made is left.
#
# usage: package_test.sh <build dir>
# The layout comes from the environment (the build's cache): TOLVO_PACKAGE_DIR,
# TOLVO_SPOOL_DIR, TOLVO_DATA_DIR, TOLVO_SETTINGS_FILE, TOLVO_CUPS_BACKEND_DIR.
# Exit 77 (skip) when the test cannot run here without harm.
set -euo pipefail
export LC_ALL=C

BUILD=${1:?usage: package_test.sh <build dir>}
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
CPACK=${CPACK:-cpack}
PACKAGE=tolvo-pagewell
QUEUE=TolvoPrinter
PKG_DIR=${TOLVO_PACKAGE_DIR:-/opt/tolvo/pagewell}
SPOOL=${TOLVO_SPOOL_DIR:-/var/spool/tolvopdf}
WORK_ROOT=${TOLVO_DATA_DIR:-/var/lib}/QORVPrint
SETTINGS=${TOLVO_SETTINGS_FILE:-/etc/tolvo/pagewell.conf}
BACKEND=${TOLVO_CUPS_BACKEND_DIR:-/usr/lib/cups/backend}/tolvopdf
PRINT_USER=tolvo-pkgtest-$$
# A second account, whose remembered login the upgrade keeps too.
OTHER_USER=tolvo-pkgother-$$

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# shellcheck source=../support/print-job.sh
source "$SOURCE/tests/support/print-job.sh"

[[ $(id -u) -eq 0 ]] || skip "installs a .deb with dpkg and registers a CUPS queue: run as root"
for tool in "$CPACK" dpkg dpkg-deb dpkg-query cupsd lpadmin lpstat lp cancel cupsfilter useradd userdel runuser setsid readelf; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -qv 'not-installed'; then
    skip "$PACKAGE is already on this machine; this test would remove it"
fi
TMP=$(mktemp -d)
chmod 0755 "$TMP"
STARTED_CUPSD=""
SET_ASIDE=()
RUN_CUPS_EXISTED=0; [[ -e /run/cups ]] && RUN_CUPS_EXISTED=1
# The state and log files a cupsd started here writes (printers.conf, ...)
# go with it, so that a machine without a running CUPS is found again as it was.
CUPS_STATE_DIRS=(/etc/cups /var/cache/cups /var/log/cups)
cups_state_files() { find "${CUPS_STATE_DIRS[@]}" -maxdepth 1 -type f 2>/dev/null | sort; }
cups_state_files >"$TMP/cups-state.before"

cleanup() {
    local rc=$?
    set +e
    if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -qv 'not-installed'; then
        dpkg --purge "$PACKAGE" >/dev/null 2>&1
    fi
    # The backend starts the uploader as the printing user; whatever of it is
    # still running goes with the user.
    local user
    local -a pids
    for user in "$PRINT_USER" "$OTHER_USER"; do
        id "$user" >/dev/null 2>&1 || continue
        mapfile -t pids < <(pgrep -u "$user")
        ((${#pids[@]} == 0)) || { kill "${pids[@]}" 2>/dev/null; sleep 1; }
        mapfile -t pids < <(pgrep -u "$user")
        ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null
        userdel "$user" >/dev/null 2>&1
    done
    [[ -z ${legacy_user:-} ]] || userdel "$legacy_user" >/dev/null 2>&1
    if [[ -n $STARTED_CUPSD ]]; then
        kill "$STARTED_CUPSD" 2>/dev/null
        wait "$STARTED_CUPSD" 2>/dev/null
        [[ $RUN_CUPS_EXISTED -eq 1 ]] || rm -rf /run/cups
        comm -13 "$TMP/cups-state.before" <(cups_state_files) | xargs -r -d '\n' rm -f --
    fi
    for path in "${SET_ASIDE[@]}"; do
        rm -rf -- "$path"
        mv -- "$path.before-package-test" "$path"
    done
    rm -rf "$TMP"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# What stands at the package's own data paths without the package was left
# by something else; it waits beside them until the purge is done.
for path in "$SPOOL" "$WORK_ROOT"; do
    [[ -e $path || -L $path ]] || continue
    [[ ! -e $path.before-package-test ]] || skip "$path.before-package-test is left from an earlier run"
    mv -- "$path" "$path.before-package-test"
    SET_ASIDE+=("$path")
    echo "note: $path stood without the package; set aside until the end"
done

scheduler_running() { [[ $(lpstat -r 2>/dev/null) == "scheduler is running" ]]; }
installed() { dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'ok installed'; }

# "<owner>:<group> <octal mode>" of a path, not following a link.
stat_of() { stat -c '%U:%G %a' -- "$1"; }
expect_stat() {
    local got
    got=$(stat_of "$1" 2>/dev/null) || fail "$1 is missing"
    [[ $got == "$2" ]] || fail "$1: expected $2, found $got"
}

step "building the .deb"
# Under a tight umask, so that the package's folder modes cannot hang on it.
(umask 077; "$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$TMP/out" >"$TMP/cpack.log" 2>&1) \
    || { cat "$TMP/cpack.log"; fail "cpack failed"; }
DEB=$(find "$TMP/out" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
[[ -n $DEB ]] || fail "cpack made no ${PACKAGE}_*.deb"
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
# Qt's core library is libqt6core6t64 on Debian 13 (64-bit time).
for dep in cups fonts-noto-cjk xdg-utils 'libqt6core6(t64)?' libsystemd0; do
    [[ ", $depends," =~ ,\ $dep[\ ,] ]] || fail "Depends lacks $dep"
done
version=$(dpkg-deb -f "$DEB" Version)
release=$( . /etc/os-release && echo "$VERSION_ID")
[[ $version == *+deb$release ]] || fail "the package of Debian $release is version $version"
# The previous version: the same files under a lower version number.
previous=${version%+*}~previous+deb$release
(umask 077; "$CPACK" --config "$BUILD/CPackConfig.cmake" -B "$TMP/previous" -D "CPACK_PACKAGE_VERSION=$previous" \
    >"$TMP/cpack-previous.log" 2>&1) || { cat "$TMP/cpack-previous.log"; fail "cpack of version $previous failed"; }
PREVIOUS_DEB=$(find "$TMP/previous" -maxdepth 1 -name "${PACKAGE}_*.deb" | head -n 1)
[[ $(dpkg-deb -f "$PREVIOUS_DEB" Version) == "$previous" ]] || fail "cpack made no package of version $previous"
dpkg --compare-versions "$previous" lt "$version" || fail "$previous is not older than $version"
echo "this version $version, the previous $previous"
# The Wayland platform, the uploader's way in where X is missing.
[[ $(dpkg-deb -f "$DEB" Recommends) == qt6-wayland ]] || fail "Recommends is not qt6-wayland"

step "starting cupsd if none is running"
if ! scheduler_running; then
    cupsd -f >"$TMP/cupsd.log" 2>&1 &
    STARTED_CUPSD=$!
    wait_for 30 scheduler_running || { cat "$TMP/cupsd.log"; fail "cupsd did not come up"; }
    echo "started cupsd (pid $STARTED_CUPSD)"
fi

# Which paths stood before: after the purge exactly those may be left.
mapfile -t shipped < <(dpkg-deb --fsys-tarfile "$DEB" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
declare -A stood_before=()
for path in "${shipped[@]}"; do
    [[ -e $path || -L $path ]] && stood_before[$path]=1
done

# What a desktop's printer settings show: the texts of the package's queue
# options, or those given.
expect_described() {
    local field want
    for field in Description:-D Location:-L; do
        want=$(sed -n "s/^${field#*:} //p" "$SOURCE/packaging/queue-options")
        [[ ${field%%:*} == Description ]] && want=${1:-$want}
        grep -qxF "	${field%%:*}: $want" <(lpstat -l -p "$QUEUE") || fail "$QUEUE lacks ${field%%:*} $want"
    done
}

step "installing the previous version with dpkg"
dpkg -i "$PREVIOUS_DEB" 2>&1 | tee "$TMP/install.log"
installed || fail "dpkg did not install $PACKAGE"
grep -q "queue $QUEUE registered" "$TMP/install.log" || fail "postinst did not register the queue"
expect_described

step "an administrator's queue, two accounts' remembered logins"
lpadmin -p "$QUEUE" -D "Front desk PDF" -o job-priority-default=70
declare -A login_of=()
for user in "$PRINT_USER" "$OTHER_USER"; do
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    uid=$(id -u "$user")
    # The account's own folder, as the backend makes it; the file as the
    # uploader writes it.
    login_of[$user]=$WORK_ROOT/configs/$uid/app_configs.json
    install -d -o "$user" -g "$user" -m 0700 "$WORK_ROOT/configs/$uid"
    runuser -u "$user" -- sh -c "umask 077; printf '%s' '{\"logonToken\":\"$user-kept-across-the-upgrade\"}' >'${login_of[$user]}'"
    cp -- "${login_of[$user]}" "$TMP/login-$user.before"
    stat_of "${login_of[$user]}" >"$TMP/login-stat-$user.before"
done
print_uid=$(id -u "$PRINT_USER")
other_uid=$(id -u "$OTHER_USER")

step "upgrading to this version"
dpkg -i "$DEB" 2>&1 | tee "$TMP/upgrade-previous.log"
[[ $(dpkg-query -W -f='${Version}' "$PACKAGE") == "$version" ]] || fail "dpkg did not upgrade $PACKAGE to $version"
grep -q "queue $QUEUE kept as it is, with the operation policy authenticated" "$TMP/upgrade-previous.log" \
    || fail "the upgrade did not keep the queue"
expect_described "Front desk PDF"
lpoptions -p "$QUEUE" | grep -qw 'job-priority=70' || fail "the upgrade lost the queue's job priority: $(lpoptions -p "$QUEUE")"
for user in "$PRINT_USER" "$OTHER_USER"; do
    login=${login_of[$user]}
    cmp -s "$TMP/login-$user.before" "$login" || fail "the upgrade changed $login"
    was=$(cat "$TMP/login-stat-$user.before")
    [[ $(stat_of "$login") == "$was" ]] || fail "$login was $was, is $(stat_of "$login")"
done
echo "the queue's description and job priority and both accounts' logins kept"

step "owners and modes"
# The contract with the programs: CUPS runs the backend as root only at 0700;
# the uploader's working root and its shared folders are root's, so that no
# account can plant anything where another's own folders belong.
expect_stat "$BACKEND" "root:root 700"
for program in tavimo TolvoPagewell_Utility Uninstall.sh; do
    expect_stat "$PKG_DIR/$program" "root:root 755"
done
# The upload's HTTP client beside the uploader, which alone links libcurl.
expect_stat "$PKG_DIR/libtavimo-curl.so" "root:root 644"
readelf -d "$PKG_DIR/tavimo" | grep -E 'NEEDED.*\[libcurl[.-]' && fail "the installed tavimo links the above"
readelf -d "$PKG_DIR/libtavimo-curl.so" | grep -q 'NEEDED.*\[libcurl\.' || fail "the installed module does not link libcurl"
# The maintainer scripts' root helper, off the PATH and out of the package folder.
expect_stat /usr/lib/$PACKAGE/tolvo-seal "root:root 755"
for picture in PDFfolder.png images/ic_logo.png images/device.png; do
    expect_stat "$PKG_DIR/$picture" "root:root 644"
done
expect_stat "$SETTINGS" "root:root 644"
dpkg-query -W -f='${Conffiles}\n' "$PACKAGE" | grep -q "^ $SETTINGS " || fail "$SETTINGS is not a conffile"
expect_stat "$SPOOL" "root:root 755"
for dir in "$WORK_ROOT" "$WORK_ROOT/logs" "$WORK_ROOT/configs"; do
    expect_stat "$dir" "root:root 755"
done
# Each account makes its own device id: one for the machine would be every
# account's QR code.
[[ ! -e $WORK_ROOT/.deviceId && ! -L $WORK_ROOT/.deviceId ]] || fail "the postinst made a machine-wide device id"
# Everything else the package holds: root's, nobody else may write it.
mapfile -t listed < <(dpkg-query -L "$PACKAGE")
for path in "${listed[@]}"; do
    [[ -e $path ]] || fail "$path is listed but missing"
    [[ $path == "$BACKEND" ]] && continue
    if [[ -d $path ]]; then want="root:root 755"; else want="root:root 644"; fi
    [[ -x $path && -f $path ]] && want="root:root 755"
    expect_stat "$path" "$want"
done
echo "checked ${#listed[@]} installed paths"

step "the queue"
lpstat -p "$QUEUE" | tee "$TMP/lpstat.txt"
grep -q "^printer $QUEUE .*enabled" "$TMP/lpstat.txt" || fail "$QUEUE is not enabled"
lpstat -a "$QUEUE" | grep -q "^$QUEUE accepting requests" || fail "$QUEUE does not accept jobs"
device=$(lpstat -v "$QUEUE")
echo "$device"
[[ $device == "device for $QUEUE: tolvopdf:/" ]] || fail "unexpected device: $device"

step "printing a PDF as an ordinary user"
printf 'Tolvo Pagewell package test\n' >"$TMP/page.txt"
cupsfilter -i text/plain -m application/pdf "$TMP/page.txt" >"$TMP/page.pdf" 2>"$TMP/cupsfilter.log" \
    || { cat "$TMP/cupsfilter.log"; fail "cupsfilter could not make the PDF"; }
chmod 0644 "$TMP/page.pdf"
print_job "$PRINT_USER" "$QUEUE" "$SPOOL" "$TMP/page.pdf" -t "package test"
echo "$PRINT_REQUEST"
job=$PRINT_JOB
user_dir=$SPOOL/$PRINT_USER
expect_stat "$user_dir" "$PRINT_USER:$PRINT_USER 700"
expect_stat "$user_dir/$job.pdf" "$PRINT_USER:$PRINT_USER 600"
expect_stat "$user_dir/$job.job" "$PRINT_USER:$PRINT_USER 600"
# No filter runs on PDF input: the backend gets the document as printed.
cmp -s "$TMP/page.pdf" "$user_dir/$job.pdf" || fail "the captured PDF differs from the one printed"
sed -n 2p "$user_dir/$job.job" | grep -qx 'name:package test' || fail "ticket: $(cat "$user_dir/$job.job")"
wait_for 30 test -z "$(lpstat -o "$QUEUE")" || fail "job $job is still queued"
ls -l "$user_dir"
# The backend starts the uploader as the user only in a desktop session,
# which this user has none of; should one have started, it is waited for.
# Either way the working root holds what the package made, as it made it,
# and at most the user's own logs and account folder.
no_process_of() { ! pgrep -u "$1" >/dev/null; }
wait_for 30 no_process_of "$PRINT_USER" || fail "a process of $PRINT_USER still runs: $(pgrep -a -u "$PRINT_USER")"
echo "the working root after the job:"
find "$WORK_ROOT" -printf '  %M %u %p\n'
while IFS= read -r -d '' path; do
    case ${path#"$WORK_ROOT"} in
        "" | /logs | /configs) expect_stat "$path" "root:root 755" ;;
        /logs/"$print_uid" | /logs/"$print_uid"/* | /configs/"$print_uid" | /configs/"$print_uid"/*)
            [[ $(stat -c %U -- "$path") == "$PRINT_USER" ]] || fail "$path is not $PRINT_USER's: $(stat_of "$path")" ;;
        /configs/"$other_uid" | /configs/"$other_uid"/*)
            [[ $(stat -c %U -- "$path") == "$OTHER_USER" ]] || fail "$path is not $OTHER_USER's: $(stat_of "$path")" ;;
        *) fail "after the job the working root holds $path ($(stat_of "$path"))" ;;
    esac
done < <(find "$WORK_ROOT" -print0)

step "printing in another user's name"
# Held, so that a job that got in by mistake never reaches the backend.
in_the_name_of_nobody() {
    runuser -u "$PRINT_USER" -- lp -d "$QUEUE" -U nobody -H indefinite "$TMP/page.pdf" </dev/null 2>&1
}
refused=$(in_the_name_of_nobody) && fail "the queue took a job in the name of nobody: $refused"
[[ $refused == "lp: Unauthorized" ]] || fail "expected \"lp: Unauthorized\", lp said: $refused"
echo "lp -U nobody by $PRINT_USER: $refused"
# Over TCP there are no peer credentials: the user's own job needs the
# password, and lp with no terminal to ask on is refused.
if [[ -n $(ss -Hltn 'sport = :631' 2>/dev/null) ]]; then
    refused=$(setsid -w runuser -u "$PRINT_USER" -- lp -h localhost:631 -d "$QUEUE" -H indefinite \
        "$TMP/page.pdf" </dev/null 2>&1) && fail "over TCP the queue took a job without a password"
    [[ $refused == "lp: Unauthorized" ]] || fail "over TCP: expected \"lp: Unauthorized\", lp said: $refused"
    echo "own job over localhost:631 by $PRINT_USER: $refused"
else
    echo "note: cupsd listens on no TCP port 631 here; the queue test covers TCP"
fi
# The queue as an earlier package registered it: the postinst of an upgrade
# (dpkg -i of the package over itself) puts the policy back on.
lpadmin -p "$QUEUE" -o printer-op-policy=default
request=$(in_the_name_of_nobody) || fail "without the policy lp refused: $request"
cancel -a "$QUEUE"
# The working root as an earlier package left it: open to all (1777), a
# machine-wide device id, and the user's remembered login in its own folder;
# the spool with the folder of jobs without an account, open to all.
anon="$SPOOL/anonaymous users"
install -d -o nobody -g nogroup -m 0777 "$anon"
for file in 7.pdf 7.job; do
    printf '%%PDF-1.4 an earlier job\n' >"$anon/$file"
    chown nobody:nogroup "$anon/$file"
    chmod 0666 "$anon/$file"
done
chmod 1777 "$WORK_ROOT" "$WORK_ROOT/logs" "$WORK_ROOT/configs"
printf '%s' "8C1D3E0A-0000-4000-8000-00000000CAFE" >"$WORK_ROOT/.deviceId"
chmod 0644 "$WORK_ROOT/.deviceId"
login_dir=$WORK_ROOT/configs/$print_uid
[[ -d $login_dir ]] || install -d -o "$PRINT_USER" -g "$PRINT_USER" -m 0700 "$login_dir"
login='{"logonToken":"pkg-remembered"}'
runuser -u "$PRINT_USER" -- sh -c "umask 077; printf '%s' '$login' >'$login_dir/app_configs.json'"
# ... and an older one's login of another account, kept in the shared folder.
legacy_user=tolvo-pkg-legacy-$$
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$legacy_user"
legacy_uid=$(id -u "$legacy_user")
legacy='{"logonToken":"pkg-legacy"}'
runuser -u "$legacy_user" -- sh -c "umask 077; printf '%s' '$legacy' >'$WORK_ROOT/configs/app_configs.json'"
dpkg -i "$DEB" >"$TMP/upgrade.log" 2>&1 || { cat "$TMP/upgrade.log"; fail "dpkg -i over the installed package failed"; }
grep "queue $QUEUE kept as it is, with the operation policy authenticated" "$TMP/upgrade.log" \
    || { cat "$TMP/upgrade.log"; fail "the upgrade did not put the policy on the queue"; }
refused=$(in_the_name_of_nobody) && fail "after the upgrade the queue took a job in the name of nobody"
echo "after the upgrade: $refused"
for dir in "$WORK_ROOT" "$WORK_ROOT/logs" "$WORK_ROOT/configs"; do
    expect_stat "$dir" "root:root 755"
done
expect_stat "$login_dir" "$PRINT_USER:$PRINT_USER 700"
expect_stat "$login_dir/app_configs.json" "$PRINT_USER:$PRINT_USER 600"
[[ $(cat "$login_dir/app_configs.json") == "$login" ]] || fail "the upgrade changed the remembered login"
[[ ! -e $WORK_ROOT/configs/app_configs.json ]] || fail "the shared login was left in the shared folder"
expect_stat "$WORK_ROOT/configs/$legacy_uid" "$legacy_user:$legacy_user 700"
expect_stat "$WORK_ROOT/configs/$legacy_uid/app_configs.json" "$legacy_user:$legacy_user 600"
[[ $(cat "$WORK_ROOT/configs/$legacy_uid/app_configs.json") == "$legacy" ]] || fail "the shared login changed on its way"
grep -qF "the remembered login of uid $legacy_uid moved into" "$TMP/upgrade.log" || fail "no line of the shared login's move"
[[ ! -e $WORK_ROOT/.deviceId && ! -L $WORK_ROOT/.deviceId ]] || fail "the upgrade left the machine-wide $WORK_ROOT/.deviceId"
grep -qF "removed $WORK_ROOT/.deviceId" "$TMP/upgrade.log" || fail "no line of the device id's removal"
[[ ! -e $anon && ! -L $anon ]] || fail "the upgrade left $anon"
grep -qF "removed $anon" "$TMP/upgrade.log" || fail "no line of the anonymous folder's removal"
[[ -f $user_dir/$job.pdf ]] || fail "the upgrade took $PRINT_USER's job"
echo "after the upgrade the working root is root's 0755; $PRINT_USER's remembered login is kept, $legacy_user's moved into its own folder; the machine-wide device id and the anonymous folder are gone"

step "removing with the uninstall script"
echo y | DISPLAY='' WAYLAND_DISPLAY='' "$PKG_DIR/Uninstall.sh" >"$TMP/uninstall.log" 2>&1 \
    || { cat "$TMP/uninstall.log"; fail "the uninstall script failed"; }
grep -E '^(This removes|  - the printer queue|Running:)' "$TMP/uninstall.log"
installed && fail "$PACKAGE is still installed"
lpstat -p "$QUEUE" >/dev/null 2>&1 && fail "the queue $QUEUE is still there"
for leftover in /etc/cups/ppd/$QUEUE.ppd /var/cache/cups/$QUEUE.strings; do
    [[ ! -e $leftover ]] || fail "CUPS still holds $leftover"
done
for path in "${shipped[@]}"; do
    [[ -n ${stood_before[$path]:-} || $path == "$SETTINGS" || $path == "${SETTINGS%/*}" ]] && continue
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after the removal"
done
# A removal keeps the conffile and what users made; a purge takes them.
[[ -f $SETTINGS && -f $user_dir/$job.pdf && -d $WORK_ROOT ]] || fail "the removal took users' data or the settings"

step "purging"
dpkg --purge "$PACKAGE"
for path in "${shipped[@]}" "$SPOOL" "$WORK_ROOT"; do
    [[ -n ${stood_before[$path]:-} ]] && { [[ -e $path ]] || fail "$path stood before and is gone"; continue; }
    [[ ! -e $path && ! -L $path ]] || fail "$path is left after the purge"
done
echo "nothing of $PACKAGE is left"
