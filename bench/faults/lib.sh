# lib.sh: what the fault and performance scripts share. Source it from a
# script under bench/; it sets -euo pipefail and
#   BENCH_BUILD   the build tree (first argument of the script, or
#                 $TOLVO_BUILD, or <source>/build/release); its tavimo and
#                 tolvo-printsim are used, and built when missing
#   BENCH_TMP     a scratch folder, removed at exit with everything started
#   bench_build TARGET...         cmake --build of those targets only (not
#                                 when BENCH_NO_BUILD is set, as under ctest)
#   bench_need TOOL...            exits 77 (ctest's skip) naming a missing tool
#   bench_sim [options...]        tolvo-printsim on fixed ports after its
#                                 first start (BENCH_PORTS), so a restart
#                                 lands on the same addresses
#   bench_settings                uploader settings for the simulator, with
#                                 data, spool and package folders in BENCH_TMP
#   bench_tavimo JOB USER         starts tavimo (offscreen unless DISPLAY set
#                                 by screen_start_xvfb), sets TAVIMO_PID;
#                                 the program is $TAVIMO or the build's
#   bench_wait SECONDS CMD...     runs CMD every 0.1 s until it succeeds
#   bench_logged TEXT             how many lines of tavimo's logs hold TEXT
#   bench_log_ms TEXT [N]         the UTC time in ms of the Nth (default last)
#                                 log line holding TEXT
#   now_ms                        the wall clock in ms
#   cpu_ticks PID                 utime + stime of PID in clock ticks
#   median                        the median of numbers on stdin
#   bench_row FIGURE GOAL MEASURED   one row of the figure table (also into
#                                 $BENCH_TMP/figures.txt, printed at exit)
#   bench_goal_missed TEXT        a speed or memory goal was missed: fails the
#                                 run, or only says so when BENCH_NO_GOALS is
#                                 set (the test command's short forms print
#                                 timings and check correctness only)
set -euo pipefail
export LC_ALL=C.UTF-8

BENCH_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BENCH_BUILD=${1:-${TOLVO_BUILD:-$BENCH_SOURCE/build/release}}
SUPPORT=$BENCH_SOURCE/tests/support
# shellcheck source=../../tests/support/printsim.sh
source "$SUPPORT/printsim.sh"
# shellcheck source=../../tests/support/screen.sh
source "$SUPPORT/screen.sh"

BENCH_TMP=$(mktemp -d /tmp/tolvo-bench.XXXXXX)
chmod 0755 "$BENCH_TMP"
BENCH_PORTS=()
TAVIMO_PID=
BENCH_CLEANUPS=()
bench_cleanup() {
    local rc=$?
    set +e
    local f
    for f in "${BENCH_CLEANUPS[@]}"; do "$f"; done
    if [[ -n $TAVIMO_PID ]]; then kill "$TAVIMO_PID" 2>/dev/null; wait "$TAVIMO_PID" 2>/dev/null; fi
    [[ -n ${PRINTSIM_PID-} ]] && kill -CONT "$PRINTSIM_PID" 2>/dev/null
    printsim_stop
    screen_stop_xvfb 2>/dev/null
    if [[ -s $BENCH_TMP/figures.txt ]]; then
        echo
        echo "| figure | goal | measured |"
        echo "|---|---|---|"
        cat "$BENCH_TMP/figures.txt"
    fi
    if ((rc != 0)) && [[ -d $BENCH_TMP/data/QORVPrint/logs ]]; then
        echo "--- last lines of tavimo's log ---" >&2
        tail -n 20 "$BENCH_TMP"/data/QORVPrint/logs/*/*.log >&2
    fi
    [[ -n ${BENCH_KEEP-} ]] && echo "kept $BENCH_TMP" >&2 || rm -rf "$BENCH_TMP"
    exit "$rc"
}
trap bench_cleanup EXIT
trap 'exit 143' TERM INT

fail() { echo "FAIL: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) exit 1; print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
bench_row() {
    printf "| %s | %s | %s |\n" "$1" "$2" "$3" >>"$BENCH_TMP/figures.txt"
}

bench_goal_missed() {
    if [[ -n ${BENCH_NO_GOALS-} ]]; then
        echo "goal missed (not checked here): $*"
    else
        fail "$*"
    fi
}

bench_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/bootstrap.sh)"; exit 77; }
    done
}

bench_build() {
    [[ -n ${BENCH_NO_BUILD-} ]] && return 0
    [[ -f $BENCH_BUILD/build.ninja ]] || cmake -S "$BENCH_SOURCE" -B "$BENCH_BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BENCH_BUILD" --target "$@" >/dev/null
}

bench_wait() {
    local seconds=$1
    shift
    local deadline=$(($(now_ms) + seconds * 1000))
    until "$@"; do
        (($(now_ms) < deadline)) || return 1
        sleep 0.1
    done
}

bench_sim() {
    export PRINTSIM_BIN=${PRINTSIM_BIN:-$BENCH_BUILD/tools/simulator/tolvo-printsim}
    local ports=()
    if ((${#BENCH_PORTS[@]} == 3)); then
        ports=(--api-port "${BENCH_PORTS[0]}" --files-port "${BENCH_PORTS[1]}" --ws-port "${BENCH_PORTS[2]}")
    fi
    printsim_start "$BENCH_TMP/sim" "${ports[@]}" "$@" >/dev/null || return 1
    BENCH_PORTS=("${PRINTSIM_API##*:}" "${PRINTSIM_FILES##*:}" "${PRINTSIM_WSS##*:}")
}

bench_settings() {
    DATA=$BENCH_TMP/data
    SPOOL=$BENCH_TMP/spool
    PACKAGE=$BENCH_TMP/package
    LOGS_DIR=$DATA/QORVPrint/logs/$(id -u)
    mkdir -p "$DATA" "$SPOOL" "$PACKAGE/images"
    chmod 0755 "$DATA" "$SPOOL"
    cp "$BENCH_SOURCE/images/"*.png "$PACKAGE/images/" 2>/dev/null || true
    SETTINGS=$BENCH_TMP/pagewell.conf
    {
        echo "[service]"
        echo "print_url=$PRINTSIM_API"
        echo "wx_url=$PRINTSIM_API"
        echo "wss_url=$PRINTSIM_WSS"
        echo "website_url=$PRINTSIM_API"
        echo "[paths]"
        echo "data_dir=$DATA"
        echo "spool_dir=$SPOOL"
        echo "package_dir=$PACKAGE"
        echo "[tls]"
        echo "ca_file=$PRINTSIM_CA"
    } >"$SETTINGS"
}

bench_tavimo() {
    local platform=offscreen
    [[ -n ${SCREEN_DISPLAY-} ]] && platform=xcb
    TOLVO_SETTINGS=$SETTINGS DISPLAY=${SCREEN_DISPLAY-} QT_QPA_PLATFORM=$platform \
        "${TAVIMO:-$BENCH_BUILD/uploader/tavimo}" "$@" >"$BENCH_TMP/tavimo-$1.out" 2>&1 &
    TAVIMO_PID=$!
}

bench_logged() {
    cat "$LOGS_DIR"/*.log 2>/dev/null | grep -cF -- "$1" || true
}

# Log lines start "yyyy/MM/dd HH:mm:ss:SSS  " in UTC.
bench_log_ms() {
    local line stamp
    line=$(cat "$LOGS_DIR"/*.log 2>/dev/null | grep -F -- "$1" | if [[ -n ${2-} ]]; then sed -n "${2}p"; else tail -n 1; fi)
    [[ -n $line ]] || return 1
    stamp=${line:0:23}
    local day=${stamp:0:10}
    echo $(( $(TZ=UTC date -d "${day//\//-} ${stamp:11:8}" +%s) * 1000 + 10#${stamp:20:3} ))
}
