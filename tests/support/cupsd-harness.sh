#!/usr/bin/env bash
# A private cupsd for tests and demos, with its own configuration, spool and
# logs under one folder, so that a CUPS already on the machine is untouched.
#
#   cupsd-harness.sh start [--tcp] [--without-authenticated] <dir> <backend> [<display> [<NAME=VALUE>...]]
#       Starts cupsd with <backend> as its tolvopdf backend (copied in, root,
#       0700) and prints the socket path; clients reach it with
#       CUPS_SERVER=<socket>. <display> (e.g. :99) reaches the backend as DISPLAY,
#       each NAME=VALUE as that variable (cups-files.conf SetEnv).
#       Authentication is the stock one: Basic, the stock "authenticated"
#       policy, and peer credentials on the domain socket.
#       --tcp: cupsd also listens on 127.0.0.1, on a port the system picks,
#       printed as a second line "127.0.0.1:<port>".
#       --without-authenticated: no "authenticated" policy, as on a machine
#       whose administrator removed it.
#   cupsd-harness.sh add-queue <dir> <ppd> [<queue>] [<device-uri>] [<lpadmin option>...]
#       Registers and enables <queue> (TolvoPrinter) on <device-uri> (tolvopdf:/)
#       with the package's own queue options (packaging/queue-options), then
#       the options given, which win over those (-o printer-op-policy=default:
#       the queue as registered without the policy).
#   cupsd-harness.sh stop <dir>
#       Stops the cupsd started in <dir>, by its PID, and waits until it is gone.
# Runs as root: cupsd runs a 0700 backend as root only when it is root itself.
# <dir> and its parents must be traversable by lp, which runs the filters
# (a folder under /tmp is; a build tree in a 0700 home is not).
set -euo pipefail
# Others (lp runs the filters) must reach every folder made here.
umask 022

die() { echo "cupsd-harness: $*" >&2; exit 1; }

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
QUEUE_OPTIONS=$HERE/../../packaging/queue-options
# cupsd.conf as the cups-daemon package ships it, whatever this machine's
# administrator made of /etc/cups/cupsd.conf.
STOCK_CUPSD_CONF=/usr/share/cups/cupsd.conf.default

# Polls cond (a command) every 0.1 s for at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

scheduler_up() { CUPS_SERVER="$1" lpstat -r >/dev/null 2>&1; }
# Gone, or a zombie that nobody has reaped yet.
gone() {
  kill -0 "$1" 2>/dev/null || return 0
  [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]
}

# The address of the TCP socket that the cupsd of PID $1 listens on.
tcp_address() {
  ss -Hltnp | awk -v who="pid=$1," 'index($0, who) { print $4; exit }'
}

start() {
  local tcp=0 authenticated=1
  while [[ ${1:-} == --* ]]; do
    case $1 in
      --tcp) tcp=1 ;;
      --without-authenticated) authenticated=0 ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  (($# >= 2)) || die "usage: $0 start [--tcp] [--without-authenticated] <dir> <backend> [<display> [<NAME=VALUE>...]]"
  local dir=$1 backend=$2 display=${3:-}
  local -a setenv=("${@:4}")
  [[ $(id -u) -eq 0 ]] || die "start needs root"
  ((tcp == 0)) || command -v ss >/dev/null || die "--tcp needs ss (iproute2)"
  [[ -x $backend ]] || die "no backend at $backend"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local sock=$dir/cups.sock
  if [[ -f $dir/cupsd.pid ]] && ! gone "$(cat "$dir/cupsd.pid")"; then
    die "a cupsd already runs for $dir"
  fi
  rm -rf "$dir/root" "$dir/spool" "$dir/cache" "$dir/state" "$dir/tmp" "$dir/log" "$dir/serverbin" "$sock"
  mkdir -p "$dir/root/ppd" "$dir/spool" "$dir/cache" "$dir/state" "$dir/tmp" "$dir/log"

  # ServerBin: our backend, the machine's filters and helpers.
  install -d -o root -g root -m 0755 "$dir/serverbin" "$dir/serverbin/backend"
  install -o root -g root -m 0700 "$backend" "$dir/serverbin/backend/tolvopdf"
  local sub
  for sub in filter cgi-bin daemon notifier monitor driver; do
    [[ -e /usr/lib/cups/$sub ]] && ln -s "/usr/lib/cups/$sub" "$dir/serverbin/$sub"
  done

  # On the domain socket a client proves who it is by its peer credentials
  # (PeerCred below), as on /run/cups/cups.sock; over TCP by Basic, the stock
  # default. The default policy lets anyone do anything; a queue that asks
  # for authentication gets the stock "authenticated" policy.
  cat >"$dir/cupsd.conf" <<EOF
Listen $sock
LogLevel debug
Browsing No
WebInterface No
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
EOF
  ((tcp == 0)) || echo "Listen 127.0.0.1:0" >>"$dir/cupsd.conf"
  if ((authenticated)); then
    local policy
    policy=$(sed -n '/^<Policy authenticated>/,/^<\/Policy>/p' "$STOCK_CUPSD_CONF" 2>/dev/null)
    [[ -n $policy ]] || die "no <Policy authenticated> in $STOCK_CUPSD_CONF"
    printf '%s\n' "$policy" >>"$dir/cupsd.conf"
  fi
  cat >"$dir/cups-files.conf" <<EOF
ServerRoot $dir/root
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
DataDir /usr/share/cups
ServerBin $dir/serverbin
User lp
Group lp
SystemGroup root
PeerCred on
EOF
  [[ -n $display ]] && echo "SetEnv DISPLAY $display" >>"$dir/cups-files.conf"
  local pair
  for pair in "${setenv[@]}"; do
    [[ $pair == [A-Za-z_]*=* ]] || die "not NAME=VALUE: $pair"
    echo "SetEnv ${pair%%=*} ${pair#*=}" >>"$dir/cups-files.conf"
  done

  setsid cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  if ! wait_for 30 scheduler_up "$sock"; then
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    stop "$dir"
    die "cupsd did not come up"
  fi
  echo "$sock"
  if ((tcp)); then
    # Asked again for a while: ss reads every process's sockets, and a run
    # with processes coming and going beside it (a container booting) has
    # missed cupsd's listener once.
    local address=""
    tcp_listening() {
      address=$(tcp_address "$(cat "$dir/cupsd.pid")")
      [[ $address == 127.0.0.1:[1-9]* ]]
    }
    if ! wait_for 10 tcp_listening; then
      stop "$dir"
      die "cupsd listens on no TCP port"
    fi
    echo "$address"
  fi
}

# The package's queue options as lpadmin arguments, NUL-separated.
queue_options() {
  local line
  [[ -f $QUEUE_OPTIONS ]] || die "no $QUEUE_OPTIONS"
  while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    [[ $line == -[A-Za-z]\ [!\ ]* ]] || die "$QUEUE_OPTIONS: not \"-<letter> <value>\": $line"
    printf '%s\0%s\0' "${line%% *}" "${line#* }"
  done <"$QUEUE_OPTIONS"
}

add_queue() {
  local dir=$1 ppd=$2 queue=${3:-TolvoPrinter} uri=${4:-tolvopdf:/}
  local -a options
  dir=$(cd "$dir" && pwd)
  mapfile -d '' options < <(queue_options)
  ((${#options[@]} > 0)) || die "no options in $QUEUE_OPTIONS"
  CUPS_SERVER=$dir/cups.sock lpadmin -p "$queue" -E -v "$uri" -P "$ppd" "${options[@]}" "${@:5}"
  CUPS_SERVER=$dir/cups.sock cupsaccept "$queue" 2>/dev/null || true
}

stop() {
  local dir=$1
  [[ -f $dir/cupsd.pid ]] || return 0
  local pid
  pid=$(cat "$dir/cupsd.pid")
  if ! gone "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_for 15 gone "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait_for 5 gone "$pid" || die "cupsd $pid does not stop"
    fi
  fi
  rm -f "$dir/cupsd.pid"
}

case ${1:-} in
  start) shift; start "$@" ;;
  add-queue) (($# >= 3)) || die "usage: $0 add-queue <dir> <ppd> [<queue>] [<uri>] [<lpadmin option>...]"; add_queue "${@:2}" ;;
  stop) (($# == 2)) || die "usage: $0 stop <dir>"; stop "$2" ;;
  *) die "usage: $0 start|add-queue|stop <dir> ..." ;;
esac
