#!/usr/bin/env bash
# capture-vs-cat.sh <tolvopdf_bench> <work dir> [<MiB>=1024] [<rounds>=5]
# Feeds one stream that begins with "%PDF" from a pipe to the backend and, in
# the same run, to cat writing a file on the same disk; prints both
# throughputs, their ratio and the backend's peak RSS (from /usr/bin/time -v).
# Goal: backend >= 0.95 x cat, RSS < 8 MiB at any size. Runs as root (the
# backend refuses otherwise); the job user is daemon (a job of root's is
# refused).
set -euo pipefail
backend=$1 work=$2 mib=${3:-1024} rounds=${4:-5}
[[ $(id -u) -eq 0 ]] || { echo "run as root" >&2; exit 1; }
mkdir -p "$work"
src=$work/source-$mib.bin
bytes=$((mib << 20))
if [[ ! -f $src || $(stat -c %s "$src") -ne $bytes ]]; then
  { printf '%%PDF-1.7\n'; head -c $((bytes - 9)) /dev/urandom; } >"$src.tmp"
  mv "$src.tmp" "$src"
fi
cat "$src" >/dev/null  # into the page cache, for both alike

pdf=$work/spool/daemon/1.pdf
# measure <output file> <command...>: one run, the stream on stdin from src.
# Both outputs go first, so that each run starts with the same free cache.
measure() {
  local out=$1; shift
  rm -f "$work/cat.out" "$pdf" "$work/spool/daemon/1.job"; sync
  cat "$src" | /usr/bin/time -v -o "$work/time.txt" "$@"
  local elapsed rss
  elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  cmp -s "$src" "$out" || { echo "output differs: $out" >&2; exit 1; }
  echo "$elapsed $rss"
}

cat_times=() be_times=() be_rss=0 cat_rss=0
for ((i = 0; i < rounds; i++)); do
  # Alternate who goes first, so that neither always meets the other's writeback.
  for who in $( ((i % 2)) && echo "be cat" || echo "cat be"); do
    if [[ $who == cat ]]; then
      read -r t r < <(measure "$work/cat.out" sh -c "exec cat > '$work/cat.out'")
      cat_times+=("$t"); ((r > cat_rss)) && cat_rss=$r
    else
      # A display, or the backend keeps the job and cancels it for want of
      # a session; its uploader here is /bin/true.
      read -r t r < <(measure "$pdf" env DISPLAY=:0 "$backend" 1 daemon bench 1 "")
      be_times+=("$t"); ((r > be_rss)) && be_rss=$r
    fi
  done
done
rm -f "$work/cat.out" "$pdf" "$work/spool/daemon/1.job"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ct=$(median "${cat_times[@]}") bt=$(median "${be_times[@]}")
awk -v mib="$mib" -v ct="$ct" -v bt="$bt" -v br="$be_rss" -v cr="$cat_rss" -v n="$rounds" 'BEGIN {
  printf "stream %d MiB from a pipe, median of %d rounds\n", mib, n
  printf "cat      %8.1f MiB/s  (%.2f s)  peak RSS %6.2f MiB\n", mib/ct, ct, cr/1024
  printf "tolvopdf %8.1f MiB/s  (%.2f s)  peak RSS %6.2f MiB\n", mib/bt, bt, br/1024
  printf "throughput ratio tolvopdf/cat: %.2f\n", ct/bt
}'
