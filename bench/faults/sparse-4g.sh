#!/usr/bin/env bash
# A job of more than 4 GiB (sparse, default 4.5 GiB) goes up whole through a
# real tavimo (offscreen) after a played scan: the size and sha1 that the
# file server received equal the source's. Byte counts past 32 bits would
# show here first (form lengths, progress, the file's size).
#
#   bash bench/faults/sparse-4g.sh [build dir] [size, as for truncate -s]
source "$(dirname "$0")/lib.sh"
SIZE_ARG=${2:-4608M}

bench_need jq
bench_build tavimo tolvo-printsim
# Saved nowhere: the simulator's sha1 of the stream is the witness.
bench_sim --no-save || fail "the simulator did not start"
bench_settings
JOBS=$SPOOL/bench
mkdir -p "$JOBS"
PDF=$JOBS/9.pdf
printf '%%PDF-1.4\n' >"$PDF"
printf 'end of a sparse job\n' | dd of="$PDF" bs=1 seek=$(( $(numfmt --from=iec "${SIZE_ARG%B}") - 20 )) conv=notrunc status=none
SIZE=$(stat -c %s "$PDF")
((SIZE > 4294967296)) || fail "the job is only $SIZE bytes"
SHA1=$(sha1sum "$PDF" | cut -d' ' -f1)
echo "job: $SIZE bytes, sha1 $SHA1 ($(du -k "$PDF" | cut -f1) KiB on disk)"

bench_tavimo 9 bench
bench_wait 20 eval '(($(bench_logged "SocketClient 已连接") >= 1))' || fail "tavimo never connected"
t0=$(now_ms)
printsim_control bind "{\"device_id\":\"$(cat "$DATA/QORVPrint/configs/$(id -u)/.deviceId")\"}" >/dev/null
bench_wait 900 eval '(($(bench_logged "文件上传成功，请在小程序查看已上传的文件。") + $(bench_logged "失败，请尝试重新扫码。") >= 1))' \
    || fail "the upload did not end within 15 minutes"
t1=$(now_ms)
got=$(jq -c 'select(.kind == "http" and .server == "files" and .file) | .file' "$PRINTSIM_RECORD" | tail -n 1)
echo "received: $got"
[[ -n $got && $(jq -r .sha1 <<<"$got") == "$SHA1" && $(jq -r .size <<<"$got") == "$SIZE" ]] \
    || fail "received ${got:-nothing}, sent size $SIZE sha1 $SHA1"
bench_row "sparse job of $SIZE bytes: received size and sha1" "equal" \
    "equal, $(awk -v b="$SIZE" -v ms=$((t1 - t0)) 'BEGIN {printf "%.0f MB/s", b / ms / 1000}') from scan to success"
