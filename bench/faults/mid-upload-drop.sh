#!/usr/bin/env bash
# The connection drops mid-upload: the file server cuts the socket at 30 % of
# a SIZE MiB job (default 200). A real tavimo under Xvfb must show the failure
# text, bring the QR code back (read by zbarimg), keep the spool files, and
# upload the whole file on a new scan (size and sha1 equal the source's).
#
#   bash bench/faults/mid-upload-drop.sh [build dir] [size MiB]
source "$(dirname "$0")/lib.sh"
SIZE_MIB=${2:-200}
bench_need Xvfb import zbarimg jq curl sha1sum

bench_build tavimo tolvo-printsim
bench_sim --no-save || fail "the simulator did not start"
bench_settings
screen_start_xvfb "$BENCH_TMP/x" || fail "Xvfb did not start"

JOBS=$SPOOL/bench
mkdir -p "$JOBS"
PDF=$JOBS/7.pdf
{ printf '%%PDF-1.4\n'; head -c $((SIZE_MIB * 1024 * 1024 - 9)) /dev/urandom; } >"$PDF"
printf 'dmCopies:1\nname:bench\nOthers:sides=one-sided\n' >"$JOBS/7.job"
SHA1=$(sha1sum "$PDF" | cut -d' ' -f1)
SIZE=$(stat -c %s "$PDF")

bench_tavimo 7 bench
QR=$(screen_wait_qr 30 "$BENCH_TMP/qr.png") || fail "no QR code on the screen"
last_seq() { jq -s 'map(.seq) | max // 0' "$PRINTSIM_RECORD"; }
upload_after() {
    jq -c --argjson a "$1" 'select(.seq > $a and .kind == "http" and .server == "files")' "$PRINTSIM_RECORD"
}

# The scan, with the cut armed for every attempt (Qt's network manager sends
# a request again when its connection closes before any answer).
printsim_control answer '{"path":"/Upload/index","cutAtPercent":30}' >/dev/null
seq=$(last_seq)
t0=$(now_ms)
printsim_control bind "{\"qr\":\"$QR\"}" >/dev/null
FAILED="上传文件 bench 失败，请尝试重新扫码。"  # the ticket's name line names the job
bench_wait 120 eval '(($(bench_logged "$FAILED") >= 1))' || fail "no failure text after the cut"
t1=$(now_ms)
cuts=$(upload_after "$seq" | jq -s 'map(select(.answer.cut)) | length')
((cuts >= 1)) || fail "the file server saw no cut request"
echo "cut at 30 %: $cuts cut request(s), failure text after $((t1 - t0)) ms"

QR2=$(screen_wait_qr 20 "$BENCH_TMP/qr2.png") || fail "the QR code did not come back"
[[ $QR2 == "$QR" ]] || fail "the QR code came back as '$QR2', was '$QR'"
[[ -f $PDF && -f $JOBS/7.job ]] || fail "the spool files are gone"
[[ $(sha1sum "$PDF" | cut -d' ' -f1) == "$SHA1" ]] || fail "the spool PDF changed"

# A new scan uploads the whole file.
printsim_control answer '{"path":"/Upload/index","reset":true}' >/dev/null
seq=$(last_seq)
printsim_control bind "{\"qr\":\"$QR\"}" >/dev/null
bench_wait 120 eval '(($(bench_logged "文件上传成功，请在小程序查看已上传的文件。") >= 1))' \
    || fail "the second upload did not succeed"
got=$(upload_after "$seq" | jq -s 'map(select(.file)) | last | .file')
[[ $(jq -r .sha1 <<<"$got") == "$SHA1" && $(jq -r .size <<<"$got") == "$SIZE" ]] \
    || fail "received $(jq -c . <<<"$got"), sent size $SIZE sha1 $SHA1"

bench_row "cut at 30 % of $SIZE_MIB MiB: failure text shown" "yes" "yes, after $((t1 - t0)) ms ($cuts cut requests)"
bench_row "QR code back, spool files kept" "yes" "yes"
bench_row "new scan: received size and sha1" "equal" "equal ($SIZE bytes, $SHA1)"
