// tolvo_wm_close <window id>: asks the program that owns the window to close
// it, the way a window manager's close button does: a WM_PROTOCOLS client
// message carrying WM_DELETE_WINDOW. Under a bare X server there is no window
// manager to do it, and destroying the window (xdotool windowclose) is not a
// close the program ever hears of.
//
// Exit status: 0 sent, 1 the window is gone or does not take the message,
// 2 bad command line or no display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

int g_xError = 0;

int recordError(Display*, XErrorEvent* event)
{
    g_xError = event->error_code;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: tolvo_wm_close <window id>\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const unsigned long window = std::strtoul(argv[1], &end, 0);
    if (!end || *end != '\0' || window == 0) {
        std::fprintf(stderr, "tolvo_wm_close: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("tolvo_wm_close: cannot open the display\n", stderr);
        return 2;
    }
    XSetErrorHandler(recordError);

    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* offered = nullptr;
    int count = 0;
    bool takesDelete = false;
    if (XGetWMProtocols(display, window, &offered, &count) != 0) {
        for (int i = 0; i < count; ++i)
            takesDelete = takesDelete || offered[i] == deleteWindow;
        XFree(offered);
    }
    if (g_xError != 0 || !takesDelete) {
        std::fprintf(stderr, "tolvo_wm_close: window %s %s\n", argv[1],
                     g_xError != 0 ? "does not exist" : "does not take WM_DELETE_WINDOW");
        XCloseDisplay(display);
        return 1;
    }

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    const int status = g_xError != 0 ? 1 : 0;
    XCloseDisplay(display);
    return status;
}
