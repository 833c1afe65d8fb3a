// Presses keys on the X display for the key-to-echo benchmark, on one X
// connection kept open, so the time it reports is the moment the X server
// took the key press, with no process start in between.
//
// Reads one key name per line on stdin ("a", "BackSpace", ...), presses and
// releases it through XTest, and answers "pressed <ns>" with the monotonic
// clock's reading (CLOCK_MONOTONIC, the clock Python's time.monotonic reads)
// taken once the server has acknowledged the press. After "watch <window
// id>" it also reads that window's pixels before each press and polls them
// after it, answering "pressed <ns> shown <ns>" with the first reading in
// which they changed ("shown 0" when nothing changed within a second).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The window's pixels, or empty when it cannot be read.
std::vector<char> pixels(Display* dpy, Window win) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable) return {};
    XImage* img = XGetImage(dpy, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img == nullptr) return {};
    std::vector<char> out(img->data, img->data + static_cast<std::size_t>(img->bytes_per_line) * img->height);
    XDestroyImage(img);
    return out;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "key_press: cannot open the X display (is DISPLAY set?)\n");
        return 2;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "key_press: the X server has no XTest extension\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    std::cout << "ready" << std::endl;
    Window watched = 0;
    std::string name;
    while (std::getline(std::cin, name)) {
        if (name.rfind("watch ", 0) == 0) {
            watched = static_cast<Window>(std::stoul(name.substr(6), nullptr, 0));
            std::cout << "watching" << std::endl;
            continue;
        }
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (code == 0) {
            std::cout << "unknown " << name << std::endl;
            continue;
        }
        const std::vector<char> before = watched ? pixels(dpy, watched) : std::vector<char>();
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XSync(dpy, False);
        const std::int64_t pressed = now_ns();
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XSync(dpy, False);
        if (before.empty()) {
            std::cout << "pressed " << pressed << std::endl;
            continue;
        }
        std::int64_t shown = 0;
        while (now_ns() - pressed < 1'000'000'000) {
            // Every read stalls the X server for the copy; leave it room to
            // draw what it is sent.
            timespec pause{0, 500'000};
            nanosleep(&pause, nullptr);
            const std::vector<char> now = pixels(dpy, watched);
            if (now.size() != before.size() || std::memcmp(now.data(), before.data(), now.size()) != 0) {
                shown = now_ns();
                break;
            }
        }
        std::cout << "pressed " << pressed << " shown " << shown << std::endl;
    }
    XCloseDisplay(dpy);
    return 0;
}
