# screen.sh: a real X server and what a person (or a phone) does with the
# uploader's window, for the screen and end-to-end tests and the demo.
# Source it (it sets no options of its own), then:
#   screen_wait SECONDS CMD...    runs CMD every 0.2 s until it succeeds;
#                                 fails when SECONDS have passed
#   screen_start_xvfb DIR [USER]  starts Xvfb on a free display (no TCP) and
#                                 sets SCREEN_DISPLAY (":N") and SCREEN_XVFB_PID;
#                                 as USER when given, as a desktop's own server
#                                 runs as its user: without systemd the backend
#                                 opens a window only on such a server
#   screen_serve_as USER          the same display from now on served by an
#                                 Xvfb as USER: the desktop changes hands, as
#                                 when one user logs out and another in
#   screen_stop_xvfb              terminates it and waits
#   screen_shot FILE              a PNG of the whole screen, taken from outside
#                                 the program (ImageMagick's import)
#   screen_qr FILE                prints the text of the QR code in FILE (zbarimg);
#                                 fails when there is none
#   screen_wait_qr SECONDS FILE   takes screenshots into FILE until one holds a
#                                 QR code, prints its text
#   screen_window NAME            prints the id of the visible window titled NAME
#   screen_wait_window SECONDS NAME
#   screen_click WINDOW X Y       a left click at X,Y inside WINDOW (XTEST)
#   screen_close WINDOW           asks WINDOW's program to close it, as a window
#                                 manager's close button does ($SCREEN_WM_CLOSE)
#   screen_region_sum FILE GEOMETRY   a checksum of one region of a screenshot
#                                 (GEOMETRY as WxH+X+Y)
#   syslog_capture FILE           when nothing listens on /dev/log and we are
#                                 root, listens there into FILE (sets
#                                 SYSLOG_PID); otherwise says why not and
#                                 returns 1
#   syslog_release                stops that listener and removes the socket

screen_wait() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

screen_start_xvfb() {
  # -displayfd: the server picks a free display itself and names it on the
  # descriptor once it accepts clients, so no number is guessed or raced for.
  screen_xvfb_run "$1" "${2-}"
}

screen_serve_as() {
  [ "${SCREEN_XVFB_USER-}" != "$1" ] || return 0
  local number=${SCREEN_DISPLAY#:}
  screen_stop_xvfb
  screen_xvfb_run "$SCREEN_XVFB_DIR" "$1" ":$number"
}

# screen_xvfb_run DIR USER [DISPLAY]: the server, as USER unless empty.
screen_xvfb_run() {
  local dir=$1 user=$2
  shift 2
  mkdir -p "$dir"
  local as=()
  [ -z "$user" ] || as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
  rm -f "$dir/xvfb.display"
  "${as[@]}" Xvfb "$@" -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$dir/xvfb.display" \
    </dev/null >"$dir/xvfb.log" 2>&1 &
  SCREEN_XVFB_PID=$!
  SCREEN_XVFB_DIR=$dir
  SCREEN_XVFB_USER=$user
  if ! screen_wait 20 test -s "$dir/xvfb.display"; then
    echo "screen_start_xvfb: Xvfb${user:+ as $user} did not come up:" >&2
    cat "$dir/xvfb.log" >&2
    screen_stop_xvfb
    return 1
  fi
  SCREEN_DISPLAY=:$(tr -dc '0-9' <"$dir/xvfb.display")
  export SCREEN_DISPLAY SCREEN_XVFB_PID
}

screen_stop_xvfb() {
  if [ -n "${SCREEN_XVFB_PID-}" ]; then
    kill "$SCREEN_XVFB_PID" 2>/dev/null || true
    wait "$SCREEN_XVFB_PID" 2>/dev/null || true
    SCREEN_XVFB_PID=
  fi
}

screen_shot() {
  import -display "$SCREEN_DISPLAY" -window root "$1" 2>/dev/null
}

screen_qr() {
  local text
  text=$(zbarimg -q --raw "$1" 2>/dev/null) || return 1
  [ -n "$text" ] || return 1
  printf '%s\n' "$text"
}

screen_wait_qr() {
  local seconds=$1 file=$2
  local deadline=$((SECONDS + seconds))
  while :; do
    if screen_shot "$file" && screen_qr "$file"; then
      return 0
    fi
    ((SECONDS < deadline)) || return 1
    sleep 0.3
  done
}

screen_window() {
  local id
  id=$(DISPLAY=$SCREEN_DISPLAY xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$id" ] || return 1
  printf '%s\n' "$id"
}

screen_wait_window() {
  screen_wait "$1" screen_window "$2" >/dev/null && screen_window "$2"
}

screen_click() {
  DISPLAY=$SCREEN_DISPLAY xdotool mousemove --window "$1" "$2" "$3" click 1
}

screen_close() {
  DISPLAY=$SCREEN_DISPLAY "${SCREEN_WM_CLOSE:?set SCREEN_WM_CLOSE to the tolvo_wm_close program}" "$1"
}

screen_region_sum() {
  convert "$1" -crop "$2" +repage -depth 8 rgb:- | sha1sum | cut -d' ' -f1
}

syslog_capture() {
  local file=$1
  if [ -e /dev/log ]; then
    echo "system log: /dev/log belongs to the machine's logger; not captured" >&2
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "system log: /dev/log is missing and only root may listen there; not captured" >&2
    return 1
  fi
  : >"$file"
  # Every datagram as one line: what the programs' syslog(3) calls sent.
  python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
out = open(sys.argv[1], "ab", 0)
while True:
    out.write(s.recv(65536).rstrip(b"\0\n") + b"\n")
' "$file" &
  SYSLOG_PID=$!
  if ! screen_wait 10 test -S /dev/log; then
    syslog_release
    return 1
  fi
}

syslog_release() {
  if [ -n "${SYSLOG_PID-}" ]; then
    kill "$SYSLOG_PID" 2>/dev/null || true
    wait "$SYSLOG_PID" 2>/dev/null || true
    SYSLOG_PID=
    rm -f /dev/log
  fi
}
