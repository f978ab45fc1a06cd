#!/usr/bin/env bash
# capture-vs-cat.sh <tolvopdf_bench> <work dir> [<MiB>=1024] [<rounds>=5]
# Feeds one stream that begins with "%PDF" from a pipe to the backend and, in
# the same run, to cat writing a file on the same disk; prints both
# throughputs, their ratio and the backend's peak RSS (from /usr/bin/time -v).
# Goal: backend >= 0.95 x cat, RSS < 8 MiB at any size.
# The job is an ordinary user's, as from lp: a throwaway system account made
# for the run and removed after it (the backend refuses root's jobs and those
# of names without an account). Runs as root, as cupsd runs the backend.
set -euo pipefail
backend=$1 work=$2 mib=${3:-1024} rounds=${4:-5} uploader=${5:?usage: capture-vs-cat.sh <backend> <work> <MiB> <rounds> <uploader stand-in>}
[[ $(id -u) -eq 0 ]] || { echo "SKIP: the backend runs as root and the run makes a user: run as root"; exit 77; }
for tool in useradd userdel /usr/bin/time cmp Xvfb setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/bootstrap.sh)"; exit 77; }
done
[[ -x $backend ]] || { echo "no backend at $backend" >&2; exit 1; }
mkdir -p "$work"
src=$work/source-$mib.bin
bytes=$((mib << 20))
if [[ ! -f $src || $(stat -c %s "$src") -ne $bytes ]]; then
  { printf '%%PDF-1.7\n'; head -c $((bytes - 9)) /dev/urandom; } >"$src.tmp"
  mv "$src.tmp" "$src"
fi

source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/screen.sh"
user=tolvo-bench-$$
scratch=$(mktemp -d "$work/run.XXXXXX")
cleanup() {
  set +e
  screen_stop_xvfb
  rm -rf "$scratch" "$work/spool/$user"
  if id "$user" >/dev/null 2>&1; then
    # The uploader stand-in may still be ending under the account.
    for _ in $(seq 50); do userdel "$user" 2>/dev/null && break; sleep 0.1; done
  fi
}
trap cleanup EXIT
# useradd waits for nobody: another tool holding the account files' lock
# makes it fail at once, so it is tried again for a while.
for try in $(seq 50); do
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>"$scratch/useradd.err" && break
  ((try < 50)) || { cat "$scratch/useradd.err" >&2; echo "could not add the user $user" >&2; exit 1; }
  sleep 0.2
done

cat "$src" >/dev/null  # into the page cache, for both alike

pdf=$work/spool/$user/1.pdf
# measure <output file> <command...>: one run, the stream on stdin from src;
# prints "<seconds> <peak RSS KiB>". Both outputs go first, so that each run
# starts with the same free cache.
measure() {
  local out=$1; shift
  rm -f "$scratch/cat.out" "$pdf" "$work/spool/$user/1.job"; sync
  if ! cat "$src" | /usr/bin/time -v -o "$scratch/time.txt" "$@" 2>"$scratch/err.txt"; then
    cat "$scratch/err.txt" >&2
    echo "failed: $*" >&2
    return 1
  fi
  local elapsed rss
  elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$scratch/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time.txt")
  cmp -s "$src" "$out" || { echo "output differs: $out" >&2; return 1; }
  echo "$elapsed $rss"
}

# The uploader stand-in says at once what the uploader says once its window
# is shown: the backend's job is done only then. It lies where the job's user
# may run it. A display of the user's own in the environment is what makes
# the backend start it as that user on a system without a user manager
# (cupsd's SetEnv DISPLAY), where it would otherwise cancel the job for want
# of a desktop session. Nothing opens that display.
install -d -m 0755 "${uploader%/*/*}" "${uploader%/*}"
cat >"$uploader.tmp" <<'STANDIN'
#!/bin/sh
[ -n "$TOLVO_READY_FD" ] && printf 'READY=1\n' >&"$TOLVO_READY_FD"
exit 0
STANDIN
chmod 0755 "$uploader.tmp"
mv -f "$uploader.tmp" "$uploader"
screen_start_xvfb "$scratch/x" "$user" || { echo "Xvfb as $user did not start" >&2; exit 1; }
export DISPLAY=$SCREEN_DISPLAY

cat_times=() be_times=() be_rss=0 cat_rss=0
for ((i = 0; i < rounds; i++)); do
  # Alternate who goes first, so that neither always meets the other's writeback.
  for who in $( ((i % 2)) && echo "be cat" || echo "cat be"); do
    if [[ $who == cat ]]; then
      run=$(measure "$scratch/cat.out" sh -c "exec cat > '$scratch/cat.out'")
      read -r t r <<<"$run"
      cat_times+=("$t"); ((r > cat_rss)) && cat_rss=$r
    else
      run=$(measure "$pdf" "$backend" 1 "$user" bench 1 "")
      read -r t r <<<"$run"
      be_times+=("$t"); ((r > be_rss)) && be_rss=$r
    fi
  done
done
ticket=$(cat "$work/spool/$user/1.job")
[[ $ticket == $'dmCopies:1\nname:bench\nOthers:' ]] || { echo "ticket: $ticket" >&2; exit 1; }
owner=$(stat -c %U "$pdf")
[[ $owner == "$user" ]] || { echo "the PDF belongs to $owner, not $user" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ct=$(median "${cat_times[@]}") bt=$(median "${be_times[@]}")
awk -v mib="$mib" -v ct="$ct" -v bt="$bt" -v br="$be_rss" -v cr="$cat_rss" -v n="$rounds" -v u="$user" 'BEGIN {
  printf "stream %d MiB from a pipe, median of %d rounds; the job of %s\n", mib, n, u
  printf "cat      %8.1f MiB/s  (%.2f s)  peak RSS %6.2f MiB\n", mib/ct, ct, cr/1024
  printf "tolvopdf %8.1f MiB/s  (%.2f s)  peak RSS %6.2f MiB\n", mib/bt, bt, br/1024
  printf "throughput ratio tolvopdf/cat: %.2f\n", ct/bt
}'
