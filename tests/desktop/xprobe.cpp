// Small X11 helper for the window smoke test, so it needs no extra X tools:
//   xprobe find TITLE SECONDS   waits for a mapped top-level window titled TITLE, prints "WxH+X+Y"
//   xprobe limits TITLE         prints the window's size limits "min WxH max WxH" (0x0: none)
//   xprobe close TITLE          asks that window to close, as a window manager's close button does
//   xprobe shot FILE.png        saves the whole screen
//   xprobe colours X Y W H      counts the distinct colours of a screen area (a blank area has one)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

// Reads the title as UTF-8 from _NET_WM_NAME, taking at most 1024 32-bit units (4096 bytes), and
// falls back to WM_NAME through XFetchName only when that read gives no data. A window with
// neither property yields an empty string.
std::string window_title(Display* dpy, Window w) {
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Looks only at the root's direct children, skips any that are not viewable, and stops at the
// first exact title match. XQueryTree lists children bottom to top, so the lowest matching window
// wins. When attrs is given it receives that window's attributes, whose x and y are relative to
// the root.
std::optional<Window> find_window(Display* dpy, const std::string& title, XWindowAttributes* attrs) {
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    if (window_title(dpy, children[i]) == title) {
      found = children[i];
      if (attrs) *attrs = a;
    }
  }
  // The child list is allocated by Xlib, so it is freed here once the query has succeeded, whether
  // or not a match was found.
  if (children) XFree(children);
  return found;
}

// Exit status 2 marks bad usage or no display. It is kept apart from 1, which the commands return
// for a missing window or a failed capture.
int usage() {
  std::fprintf(stderr, "usage: xprobe find TITLE SECONDS | limits TITLE | close TITLE | shot FILE.png | colours X Y W H\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  // This must run before gdk_init. The Xlib calls below need the X11 backend, the only one for
  // which gdk_x11_display_get_xdisplay is meaningful.
  gdk_set_allowed_backends("x11");
  gdk_init(&argc, &argv);
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) {
    std::fprintf(stderr, "xprobe: no display\n");
    return 2;
  }
  Display* dpy = gdk_x11_display_get_xdisplay(gd);
  const std::string cmd = argv[1];

  if (cmd == "find" && argc == 4) {
    const double seconds = std::atof(argv[3]);
    // Polls every 100 ms, so SECONDS of 2 gives roughly 21 looks. A SECONDS that atof cannot read
    // becomes 0, which means a single look.
    for (double waited = 0; waited <= seconds; waited += 0.1) {
      XWindowAttributes a;
      if (find_window(dpy, argv[2], &a)) {
        std::printf("%dx%d+%d+%d\n", a.width, a.height, a.x, a.y);
        return 0;
      }
      usleep(100000);
    }
    return 1;
  }
  if (cmd == "limits" && argc == 3) {
    auto w = find_window(dpy, argv[2], nullptr);
    if (!w) return 1;
    // hints is zeroed first, so a window without normal hints, or a failed read, leaves no flags
    // set and both sizes print as 0.
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(dpy, *w, &hints, &supplied);
    const bool has_min = hints.flags & PMinSize, has_max = hints.flags & PMaxSize;
    std::printf("min %dx%d max %dx%d\n", has_min ? hints.min_width : 0, has_min ? hints.min_height : 0,
                has_max ? hints.max_width : 0, has_max ? hints.max_height : 0);
    return 0;
  }
  if (cmd == "close" && argc == 3) {
    auto w = find_window(dpy, argv[2], nullptr);
    if (!w) return 1;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = *w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    // Exit 0 only means the request went out. Whether the window actually closes is up to its
    // client.
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, *w, False, NoEventMask, &ev);
    // XSync flushes the queued event before the process exits; without it the message could stay
    // in Xlib's buffer and never be sent.
    XSync(dpy, False);
    return 0;
  }
  GdkWindow* root = gdk_get_default_root_window();
  if (cmd == "shot" && argc == 3) {
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pb || !gdk_pixbuf_save(pb, argv[2], "png", nullptr, nullptr)) return 1;
    g_object_unref(pb);
    return 0;
  }
  if (cmd == "colours" && argc == 6) {
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                               std::atoi(argv[5]));
    // A capture that GDK cannot produce for the given area exits with 1.
    if (!pb) return 1;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), nch = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    std::set<unsigned> colours;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows are addressed through the rowstride, which can exceed width times channels because
        // rows may be padded.
        const guchar* p = px + y * stride + x * nch;
        // Packs red, green and blue into one key, so (255, 128, 0) becomes 0xFF8000. A fourth
        // alpha channel, if present, is ignored.
        colours.insert((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]);
      }
    g_object_unref(pb);
    std::printf("%zu\n", colours.size());
    return 0;
  }
  return usage();
}
