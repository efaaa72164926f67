// What a player sees on the X server the program tests run under: a window's place found by its
// title, and the screen's pixels read back (what the server shows, whatever drew it).
#ifndef PSX_TESTS_HOST_X_SCREEN_H
#define PSX_TESTS_HOST_X_SCREEN_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct XRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Screen pixels as 0xRRGGBB, rows top to bottom.
struct XPicture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

class XScreen {
  public:
    XScreen() : d_(XOpenDisplay(nullptr)) {}
    ~XScreen() {
        if (d_) XCloseDisplay(d_);
    }
    XScreen(const XScreen &) = delete;
    XScreen &operator=(const XScreen &) = delete;

    bool open() const { return d_ != nullptr; }

    // The rectangle, on the root window, of the first mapped window whose title contains title.
    bool find(const std::string &title, XRect *out) {
        if (!d_) return false;
        // A window may go between being listed and being asked about; Xlib's own handler would end
        // the test for that.
        XSync(d_, False);
        const XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        const bool found = search(DefaultRootWindow(d_), title, out);
        XSync(d_, False);
        XSetErrorHandler(old);
        return found;
    }
    // find, retried until the deadline.
    bool wait_for(const std::string &title, XRect *out, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!find(title, out)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // The pixels of r on the root window (clipped to the screen).
    XPicture grab(XRect r) {
        XPicture p;
        if (!d_) return p;
        const Window root = DefaultRootWindow(d_);
        XWindowAttributes a;
        XGetWindowAttributes(d_, root, &a);
        if (r.w <= 0 || r.h <= 0) r = {0, 0, a.width, a.height};
        if (r.x < 0) r.w += r.x, r.x = 0;
        if (r.y < 0) r.h += r.y, r.y = 0;
        if (r.x + r.w > a.width) r.w = a.width - r.x;
        if (r.y + r.h > a.height) r.h = a.height - r.y;
        if (r.w <= 0 || r.h <= 0) return p;
        XImage *img = XGetImage(d_, root, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                                AllPlanes, ZPixmap);
        if (!img) return p;
        p.w = r.w;
        p.h = r.h;
        p.px.resize(static_cast<size_t>(r.w) * r.h);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
                p.px[static_cast<size_t>(y) * r.w + x] =
                    static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu;
        XDestroyImage(img);
        return p;
    }
    XPicture grab_screen() { return grab(XRect{}); }

  private:
    std::string title_of(Window w) {
        std::string t;
        const Atom net_name = XInternAtom(d_, "_NET_WM_NAME", False),
                   utf8 = XInternAtom(d_, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d_, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            t.assign(reinterpret_cast<char *>(data), n);
            XFree(data);
        }
        if (t.empty()) {
            char *name = nullptr;
            if (XFetchName(d_, w, &name) && name) {
                t = name;
                XFree(name);
            }
        }
        return t;
    }

    bool search(Window w, const std::string &title, XRect *out) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable &&
            title_of(w).find(title) != std::string::npos) {
            Window child = 0;
            int x = 0, y = 0;
            XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
            *out = {x, y, a.width, a.height};
            return true;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned i = 0; i < n && !found; ++i)
            found = search(children[i], title, out);
        if (children) XFree(children);
        return found;
    }

    Display *d_;
};

#endif
