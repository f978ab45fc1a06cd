#!/usr/bin/env bash
# printsim.sh as a shell test or demo uses it: start, set an answer, upload
# with curl against the run's CA, read the record, stop.
set -euo pipefail
export PRINTSIM_BIN=$1
source "$(dirname "$0")/../support/printsim.sh"
work=$(mktemp -d)
trap 'printsim_stop; rm -rf "$work"' EXIT

printsim_start "$work" --ping-ms 0
printsim_control answer '{"path":"/Index/Api/check_version","status":500,"body":"busy"}' >/dev/null
status=$(curl -sS --noproxy '*' --cacert "$PRINTSIM_CA" -o /dev/null -w '%{http_code}' \
  -d platform=x "$PRINTSIM_API/Index/Api/check_version")
[ "$status" = 500 ] || { echo "check_version answered $status, not the 500 set" >&2; exit 1; }

printf '%%PDF-1.4 test\n' > "$work/job.pdf"
answer=$(curl -sS --noproxy '*' --cacert "$PRINTSIM_CA" -F order_type=0 \
  -F "file=@$work/job.pdf;type=application/pdf" "$PRINTSIM_UPLOAD_URL")
sha1=$(sha1sum "$work/job.pdf" | cut -d' ' -f1)
grep -q "\"sha1\":\"$sha1\"" <<<"$answer" || { echo "upload answer without the file's sha1: $answer" >&2; exit 1; }
grep -q "\"sha1\":\"$sha1\"" "$PRINTSIM_RECORD" || { echo "record without the upload" >&2; exit 1; }
cmp -s "$work/job.pdf" "$PRINTSIM_UPLOADS"/*-job.pdf || { echo "saved file differs" >&2; exit 1; }
echo "printsim.sh: ok"
