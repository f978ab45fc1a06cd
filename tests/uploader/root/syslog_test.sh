#!/usr/bin/env bash
# One whole job of tavimo against the simulator (the scan, the upload, the
# user lookup, the notification) with the system log captured on /dev/log, as
# a member of adm or systemd-journal would read it: the device id (the QR
# code), the account's personal data from the service's answers and the token
# appear nowhere there, while the account's own log files keep the lines
# whole.
#
# usage: syslog_test.sh <tavimo> <tolvo-printsim>
# Needs root and a /dev/log that no logger holds (else SKIP, status 77).
set -euo pipefail
export LC_ALL=C.UTF-8

TAVIMO=${1:?usage: syslog_test.sh <tavimo> <tolvo-printsim>}
export PRINTSIM_BIN=${2:?}
HERE=$(cd "$(dirname "$0")" && pwd)
SUPPORT=$(cd "$HERE/../../support" && pwd)
# shellcheck source=../../support/printsim.sh
source "$SUPPORT/printsim.sh"
# shellcheck source=../../support/screen.sh
source "$SUPPORT/screen.sh"
# shellcheck source=../../support/checks.sh
source "$SUPPORT/checks.sh"

step() { echo "== $*"; }
for tool in curl jq openssl cupsfilter python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

TMP=$(mktemp -d)
TOKEN=syslog-token-$$-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
TAVIMO_PID=
cleanup() {
    local rc=$?
    set +e
    [[ -n $TAVIMO_PID ]] && kill "$TAVIMO_PID" 2>/dev/null && wait "$TAVIMO_PID" 2>/dev/null
    printsim_stop
    syslog_release
    if ((rc != 0)); then
        show_logs_tail 40 "$TMP/data/QORVPrint/logs/"*/*.log "$TMP/tavimo.out" "$TMP/syslog.txt"
    fi
    rm -rf "$TMP"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

SYSLOG=$TMP/syslog.txt
if ! syslog_capture "$SYSLOG"; then
    echo "SKIP: the system log cannot be captured here"
    exit 77
fi

step "simulator, settings, a job in the spool"
printsim_start "$TMP/sim" --token "$TOKEN" >/dev/null || fail "the simulator did not start"
# The user record as the service gives it, every personal member filled with
# a value that stands out.
declare -A PERSONAL=(
    [user_id]=acct-5150-9921 [mobile]=13912345678 [email]=wang.syslog@example.cn [qq]=778899001
    [user_name]=wang_syslog [nickname]=小王昵称 [birthday]=1990-07-14 [address]=长安街一号院三单元
    [province_name]=北京省份名 [city_name]=北京城市名 [district_name]=东城区名 [last_ip]=198.51.100.77
    [head_pic]=https://img.example/avatar-wang.png [printer_address]=打印点地址九号 [printer_poi]=打印点兴趣点
)
RESULT=$(for key in "${!PERSONAL[@]}"; do jq -n --arg k "$key" --arg v "${PERSONAL[$key]}" '{($k): $v}'; done | jq -s 'add')
printsim_control answer "$(jq -nc --argjson r "$RESULT" '{path: "/index/api/get_user_info",
    body: {status: 1, msg: "ok", result: $r}}')" >/dev/null || fail "the simulator took no user record"

uploader_run_folders "$TMP" "$HERE/../../.."
make_pdf "$USER_DIR/42.pdf" "Tolvo Pagewell system log test"
printf 'dmCopies:1\nname:syslog\nOthers:job-uuid=urn:uuid:0 sides=one-sided' >"$USER_DIR/42.job"

step "the job: scan, upload, user lookup, notification"
TOLVO_SETTINGS=$SETTINGS QT_QPA_PLATFORM=offscreen "$TAVIMO" 42 tester >"$TMP/tavimo.out" 2>&1 &
TAVIMO_PID=$!
DEVICE_FILE=$DATA/QORVPrint/configs/$(id -u)/.deviceId
screen_wait 20 test -s "$DEVICE_FILE" || fail "tavimo made no device id"
DEVICE_ID=$(cat "$DEVICE_FILE")
SEQ=$(record_last_seq)
printsim_control bind "$(jq -nc --arg d "$DEVICE_ID" '{device_id: $d, waitMs: 20000}')" >/dev/null \
    || fail "the simulator could not play the scan"
record_line 30 "$SEQ" '.kind == "http" and .server == "files" and .path == "/Upload/index"' >/dev/null \
    || { record_show ".seq > $SEQ"; fail "no upload arrived"; }
record_line 20 "$SEQ" '.kind == "http" and .path == "/index/api/get_user_info"' >/dev/null || fail "no user lookup"
line=$(record_line 20 "$SEQ" '.kind == "http" and .path == "/miniprogram/Minapi/sendclient"') || fail "no notification"
expect_json "$line" ".form.user_id == \"${PERSONAL[user_id]}\"" "the notification names the looked-up user"
screen_wait 20 logged '文件上传成功，请在小程序查看已上传的文件。' 1 || fail "no success text"
# The system log's output comes before the files' in the logger, so the
# success line there means every line before it went out too.
screen_wait 10 grep -qF '文件上传成功，请在小程序查看已上传的文件。' "$SYSLOG" || fail "the system log got no success line"
kill "$TAVIMO_PID"
wait "$TAVIMO_PID" 2>/dev/null || true
TAVIMO_PID=

step "the account's own log keeps the lines"
private=$(cat "$LOGS_DIR"/*.log)
for expected in "设备ID：生成的ID $DEVICE_ID" "设备ID：当前ID -> $DEVICE_ID" "\"device_id\":\"$DEVICE_ID\"" \
    "\"mobile\":\"${PERSONAL[mobile]}\"" \
    "\"address\":\"${PERSONAL[address]}\"" "\"user_id\":\"${PERSONAL[user_id]}\""; do
    grep -qF -- "$expected" <<<"$private" || fail "the private log lacks: $expected"
done

step "the system log carries none of it"
grep -qF "请求成功：$PRINTSIM_API/index/api/get_user_info , 结果：" "$SYSLOG" \
    || fail "the system log has no user lookup line: the search below proves nothing"
hits=0
for value in "$DEVICE_ID" "$TOKEN" "${PERSONAL[@]}"; do
    if grep -qiF -- "$value" "$SYSLOG"; then
        echo "in the system log: $value" >&2
        grep -iF -- "$value" "$SYSLOG" | head -n 3 | cut -c1-300 >&2
        hits=$((hits + 1))
    fi
done
((hits == 0)) || fail "$hits values of the device, the token or the account's personal data reached the system log"
grep -qF '设备ID：当前ID -> ******' "$SYSLOG" \
    || fail "the system log has no device id line, masked"
echo "searched $(wc -l <"$SYSLOG") system log lines for the device id, the token and ${#PERSONAL[@]} personal values: none"
echo "PASS"
