#!/usr/bin/env bash
# One job's road through the uploader, counted from what runs: tavimo built
# with every function of its own traced (-O0, so that nothing is inlined away),
# one job played under Xvfb against the simulator (the QR code read, the scan,
# the upload, the user lookup, the notification, the 30 s countdown), and the
# trace read by road.py: the files entered, the hops between them, what the
# event loop enters. Qt, QCoro and the standard library are not traced; a call
# that passes through them (a signal, a timer, a coroutine resumed) is a
# relayed hop.
#
#   bash bench/road/run.sh [build dir] [source dir]
#
# The source dir (default: this checkout) may be any other checkout, such as a
# worktree of an older commit, so that two versions are counted the same way;
# this checkout's scripts and counter are used for both.
source "$(dirname "$0")/../faults/lib.sh"
ROAD_SOURCE=$(cd "${2:-$BENCH_SOURCE}" && pwd)
[[ -n ${1-} ]] || BENCH_BUILD=$ROAD_SOURCE/build/road
bench_need Xvfb zbarimg import jq curl addr2line python3

mkdir -p "$BENCH_BUILD"
# The hook's path goes into the linker flags, which CMake runs from folders
# of its own: a relative one would name nothing there.
BENCH_BUILD=$(cd "$BENCH_BUILD" && pwd)
HOOK=$BENCH_BUILD/trace_hook.o
cc -O2 -fPIC -c "$BENCH_SOURCE/bench/road/trace_hook.c" -o "$HOOK"
if [[ -z ${BENCH_NO_BUILD-} ]]; then
    [[ -f $BENCH_BUILD/build.ninja ]] || cmake -S "$ROAD_SOURCE" -B "$BENCH_BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="-finstrument-functions -finstrument-functions-exclude-file-list=/usr/include" \
        -DCMAKE_EXE_LINKER_FLAGS="$HOOK" >/dev/null
    cmake --build "$BENCH_BUILD" --target tavimo tolvo-printsim >/dev/null
fi
TAVIMO=$(find "$BENCH_BUILD/uploader" -name tavimo -type f -perm -u+x | head -n 1)
export PRINTSIM_BIN=$BENCH_BUILD/tools/simulator/tolvo-printsim
[[ -x $TAVIMO && -x $PRINTSIM_BIN ]] || fail "no tavimo or simulator in $BENCH_BUILD"

bench_sim || fail "the simulator did not start"
bench_settings
screen_start_xvfb "$BENCH_TMP/x" || fail "Xvfb did not start"
JOBS=$SPOOL/bench
mkdir -p "$JOBS"
{ printf '%%PDF-1.4\n'; head -c 65536 /dev/urandom; } >"$JOBS/7.pdf"
printf 'dmCopies:1\nname:road\nOthers:sides=one-sided\n' >"$JOBS/7.job"

export TOLVO_ROAD_TRACE=$BENCH_TMP/road.trace
bench_tavimo 7 bench
QR=$(screen_wait_qr 60 "$BENCH_TMP/qr.png") || fail "no QR code on the screen"
printsim_control bind "$(jq -nc --arg q "$QR" '{qr: $q}')" >/dev/null
bench_wait 60 eval '(($(bench_logged "文件上传成功，请在小程序查看已上传的文件。") >= 1))' \
    || fail "the upload did not succeed"
# The countdown's own quit ends the road.
bench_wait 60 eval '! kill -0 "$TAVIMO_PID" 2>/dev/null' || fail "tavimo did not quit after its countdown"
status=0
wait "$TAVIMO_PID" || status=$?
((status == 0)) || fail "tavimo ended with status $status"
TAVIMO_PID=
[[ -s $TOLVO_ROAD_TRACE ]] || fail "no trace was written (was $TAVIMO built with the hook?)"

python3 "$BENCH_SOURCE/bench/road/road.py" "$TAVIMO" "$TOLVO_ROAD_TRACE" "$ROAD_SOURCE"
