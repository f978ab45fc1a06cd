#!/usr/bin/env python3
"""What a person sees on a headless GNOME Shell or KWin, asked of the
compositor itself over the session bus (Xwayland has no root window to read).

  compositor_screen.py shot gnome|kwin FILE   the whole output as a PNG
  compositor_screen.py windows gnome|kwin     one JSON object per window:
                                              title, x, y, width, height,
                                              wayland (native client), above;
                                              on KWin maximizable, resizeable
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import dbus

WIDTH, HEIGHT = 1280, 800


def gnome_shot(bus, path):
    # The shell answers only callers that own a name it trusts.
    bus.request_name("org.gnome.Screenshot")
    shell = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
    # A shell still busy with its start answers late or never; the caller
    # asks again, so one question waits 10 s, not the bus's 25.
    ok, _ = shell.Screenshot(False, False, path, dbus_interface="org.gnome.Shell.Screenshot", timeout=10)
    if not ok:
        sys.exit("gnome-shell took no screenshot")


def kwin_shot(bus, path):
    kwin = bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
    r, w = os.pipe()
    info = kwin.CaptureArea(0, 0, WIDTH, HEIGHT, {"native-resolution": True}, dbus.types.UnixFd(w),
                            dbus_interface="org.kde.KWin.ScreenShot2")
    os.close(w)
    data = b""
    while True:
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        data += chunk
    os.close(r)
    width, height, stride = int(info["width"]), int(info["height"]), int(info["stride"])
    rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
    subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-", path],
                   input=rows, check=True)


def gnome_windows(bus):
    bus.request_name("org.freedesktop.impl.portal.desktop.gnome")
    shell = bus.get_object("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect")
    for _, props in shell.GetWindows(dbus_interface="org.gnome.Shell.Introspect").items():
        print(json.dumps({
            "title": str(props.get("title", "")),
            "x": int(props.get("x", -1)), "y": int(props.get("y", -1)),
            "width": int(props.get("width", -1)), "height": int(props.get("height", -1)),
            "wayland": int(props.get("client-type", -1)) == 0,
            "above": None,
        }, ensure_ascii=False))


def kwin_windows(bus):
    # A KWin script prints the list into KWin's own output (its scripts'
    # logging category switched on), which the test keeps in KWIN_LOG; a
    # marker of this call picks out its lines.
    marker = "tolvo-windows-%d" % os.getpid()
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write("""
const clients = workspace.clientList();
for (let i = 0; i < clients.length; ++i) {
    const c = clients[i];
    const g = c.frameGeometry;
    print("%s " + JSON.stringify({title: c.caption, x: g.x, y: g.y, width: g.width, height: g.height,
                                   windowId: c.windowId || 0, above: c.keepAbove,
                                   maximizable: c.maximizable, resizeable: c.resizeable}));
}
""" % marker)
        script = f.name
    os.chmod(script, 0o644)
    scripting = bus.get_object("org.kde.KWin", "/Scripting")
    sid = scripting.loadScript(script, marker, dbus_interface="org.kde.kwin.Scripting", signature="ss")
    # KWin 5 names a loaded script's object by its number alone; 6 under /Scripting.
    for path in ("/%d" % sid, "/Scripting/Script%d" % sid):
        try:
            bus.get_object("org.kde.KWin", path).run(dbus_interface="org.kde.kwin.Script")
            break
        except dbus.exceptions.DBusException:
            continue
    log = os.environ["KWIN_LOG"]
    for _ in range(50):
        with open(log, errors="replace") as f:
            lines = [l.split(marker + " ", 1)[1] for l in f if marker + " " in l]
        if lines:
            break
        time.sleep(0.1)
    scripting.unloadScript(marker, dbus_interface="org.kde.kwin.Scripting")
    os.unlink(script)
    for line in lines:
        w = json.loads(line)
        # Only an X11 window has an X window id.
        w["wayland"] = not w.pop("windowId")
        print(json.dumps(w, ensure_ascii=False))


def main():
    what, wm = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    if what == "shot":
        (gnome_shot if wm == "gnome" else kwin_shot)(bus, os.path.abspath(sys.argv[3]))
    else:
        (gnome_windows if wm == "gnome" else kwin_windows)(bus)


main()
