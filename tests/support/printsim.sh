# printsim.sh: the print-service simulator for shell tests and demos.
# Source it, then:
#   printsim_start DIR [tolvo-printsim options...]
#       makes a throwaway CA in DIR/ca (make-ca.sh) unless one is there,
#       starts tolvo-printsim on ports the OS picks, waits for its ready line
#       (at most 20 s) and sets
#         PRINTSIM_PID, PRINTSIM_API (https://127.0.0.1:<api>, also the
#         WeChat-side base and the control endpoint), PRINTSIM_FILES,
#         PRINTSIM_UPLOAD_URL, PRINTSIM_WSS (wss://127.0.0.1:<wss>),
#         PRINTSIM_CA (the CA's PEM), PRINTSIM_RECORD, PRINTSIM_UPLOADS
#   printsim_control PATH [JSON]   POST JSON (GET without) to /_control/PATH,
#                                  prints the answer; fails on a 4xx/5xx
#   printsim_stop                  terminates it and waits
# The program is $PRINTSIM_BIN, or tolvo-printsim on the PATH.

printsim_start() {
  local dir=$1
  shift
  local bin=${PRINTSIM_BIN:-$(command -v tolvo-printsim)}
  if [ -z "$bin" ] || [ ! -x "$bin" ]; then
    echo "printsim_start: set PRINTSIM_BIN to the tolvo-printsim program" >&2
    return 1
  fi
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$dir/uploads"
  [ -f "$dir/ca/server.pem" ] || bash "$here/make-ca.sh" "$dir/ca" || return 1

  # The ready line comes through a FIFO opened read-write, so neither side
  # blocks on open and a program that dies early ends the wait by time-out.
  rm -f "$dir/ready.fifo"
  mkfifo "$dir/ready.fifo"
  local fd
  exec {fd}<>"$dir/ready.fifo"
  "$bin" --cert "$dir/ca/server.pem" --key "$dir/ca/server.key" \
    --upload-dir "$dir/uploads" --record "$dir/record.jsonl" \
    --ready-file "$dir/ready.fifo" "$@" >/dev/null &
  PRINTSIM_PID=$!
  local line=
  read -r -t 20 -u "$fd" line || true
  exec {fd}<&-
  rm -f "$dir/ready.fifo"
  if [[ ! $line =~ ^tolvo-printsim\ ready\ api=([0-9]+)\ files=([0-9]+)\ wss=([0-9]+)$ ]]; then
    echo "printsim_start: no ready line from $bin" >&2
    printsim_stop
    return 1
  fi
  PRINTSIM_API=https://127.0.0.1:${BASH_REMATCH[1]}
  PRINTSIM_FILES=https://127.0.0.1:${BASH_REMATCH[2]}
  PRINTSIM_UPLOAD_URL=$PRINTSIM_FILES/Upload/index
  PRINTSIM_WSS=wss://127.0.0.1:${BASH_REMATCH[3]}
  PRINTSIM_CA=$dir/ca/ca.pem
  PRINTSIM_RECORD=$dir/record.jsonl
  PRINTSIM_UPLOADS=$dir/uploads
  export PRINTSIM_PID PRINTSIM_API PRINTSIM_FILES PRINTSIM_UPLOAD_URL PRINTSIM_WSS \
    PRINTSIM_CA PRINTSIM_RECORD PRINTSIM_UPLOADS
}

printsim_control() {
  local path=$1 body=${2-}
  if [ -n "$body" ]; then
    curl -sS --fail-with-body --noproxy '*' --cacert "$PRINTSIM_CA" \
      -H 'Content-Type: application/json' --data-binary "$body" "$PRINTSIM_API/_control/$path"
  else
    curl -sS --fail-with-body --noproxy '*' --cacert "$PRINTSIM_CA" "$PRINTSIM_API/_control/$path"
  fi
}

printsim_stop() {
  if [ -n "${PRINTSIM_PID-}" ]; then
    kill "$PRINTSIM_PID" 2>/dev/null || true
    wait "$PRINTSIM_PID" 2>/dev/null || true
    PRINTSIM_PID=
  fi
}
