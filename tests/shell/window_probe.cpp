// Test helper for the window tests under a virtual X display: finds the program's window,
// takes a screenshot of it, asks it to close as a window manager would, and lists the tables of
// a library file.
//   window_probe wait-window SECONDS        prints WIDTHxHEIGHT of the mapped window, then
//                                           "min WxH" and "max WxH" when it asks for limits
//   window_probe screenshot OUT.png RRGGBB  prints the count of distinct colours and whether
//                                           the colour RRGGBB occurs ("yes"/"no")
//   window_probe close                      sends WM_DELETE_WINDOW; prints the window and the
//                                           process that owns it (_NET_WM_PID)
//   window_probe drop FILE                  drags FILE from a file manager onto the middle of
//                                           the window and drops it (XDND); prints "accepted"
//                                           or "refused", and "delivered" once the window has
//                                           taken the file's URI
//   window_probe tables FILE                prints the library's table names, comma-separated
//   window_probe wait-open FILE SECONDS     prints "watching", then "opened" once a process
//                                           opens FILE (a command reading the library), or
//                                           "not opened" when SECONDS pass first
//   window_probe key KEYSYM                 gives the window the keyboard and types the key
//                                           (an X keysym name, such as Return), as a user would
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr const char* kTitle = "ZELV\xC3\x98";

std::string window_name(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The viewable window titled like the program's, searched from the root down.
Window find_window(Display* d, Window under) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
        window_name(d, children[i]) == kTitle) {
      found = children[i];
    } else {
      found = find_window(d, children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int wait_window(Display* d, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Window w = find_window(d, DefaultRootWindow(d)); w != 0) {
      XWindowAttributes attrs;
      XGetWindowAttributes(d, w, &attrs);
      // The size limits the window asks the window manager for.
      XSizeHints hints{};
      long supplied = 0;
      XGetWMNormalHints(d, w, &hints, &supplied);
      std::printf("%dx%d", attrs.width, attrs.height);
      if (hints.flags & PMinSize) std::printf(" min %dx%d", hints.min_width, hints.min_height);
      if (hints.flags & PMaxSize) std::printf(" max %dx%d", hints.max_width, hints.max_height);
      std::printf("\n");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::fprintf(stderr, "no window titled %s\n", kTitle);
  return 1;
}

int screenshot(const char* out, const char* colour) {
  GdkDisplay* display = gdk_display_get_default();
  Display* d = gdk_x11_display_get_xdisplay(display);
  Window w = find_window(d, DefaultRootWindow(d));
  if (w == 0) return 1;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, w);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, attrs.width, attrs.height);
  if (shot == nullptr) return 1;
  gdk_pixbuf_save(shot, out, "png", nullptr, nullptr);
  const unsigned wanted = static_cast<unsigned>(std::strtoul(colour, nullptr, 16));
  std::set<unsigned> colours;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guint8* px = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guint8* p = px + y * stride + x * channels;
      colours.insert(static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[2]);
    }
  }
  std::printf("%zu %s\n", colours.size(), colours.contains(wanted) ? "yes" : "no");
  g_object_unref(shot);
  return 0;
}

int close_window(Display* d) {
  Window w = find_window(d, DefaultRootWindow(d));
  if (w == 0) return 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(d, w, False, NoEventMask, &event);
  XSync(d, False);
  // Which process the request went to, for the report of a window that stays open.
  long pid = -1;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  std::printf("window 0x%lx of process %ld\n", static_cast<unsigned long>(w), pid);
  return sent != 0 ? 0 : 1;
}

// The middle of window `w`, in the screen's coordinates.
std::pair<int, int> centre_on_screen(Display* d, Window w) {
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), attrs.width / 2, attrs.height / 2, &x, &y,
                        &child);
  return {x, y};
}

// The window that takes drops for `w`: itself or the nearest ancestor marked XdndAware.
Window xdnd_target(Display* d, Window w) {
  const Atom aware = XInternAtom(d, "XdndAware", False);
  while (w != 0) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool marked = XGetWindowProperty(d, w, aware, 0, 1, False, AnyPropertyType, &type,
                                           &format, &count, &after, &data) == Success &&
                        type != None;
    if (data != nullptr) XFree(data);
    if (marked) return w;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children != nullptr) XFree(children);
    w = parent == root ? 0 : parent;
  }
  return 0;
}

// One drag and drop by the XDND protocol (version 5), as a file manager makes it: enter,
// position over the window's middle, then drop if the window accepts, handing over the
// file's URI when the window asks for the selection.
int drop_file(const char* file) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Window w = find_window(d, DefaultRootWindow(d));
  if (w == 0) return 1;
  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  // A server time for the selection and the messages: that of a property change of our own.
  XChangeProperty(d, source, atom("ZELVO_PROBE_TIME"), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(""), 0);
  XEvent event;
  do XNextEvent(d, &event);
  while (event.type != PropertyNotify);
  const Time now = event.xproperty.time;
  XSetSelectionOwner(d, atom("XdndSelection"), source, now);

  const Window target = xdnd_target(d, w);
  if (target == 0) {
    std::printf("refused (no drop target)\n");
    return 0;
  }
  const auto [x, y] = centre_on_screen(d, w);
  const Atom uri_list = atom("text/uri-list");
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = target;
    m.xclient.message_type = atom(type);
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(source);
    m.xclient.data.l[1] = l1;
    m.xclient.data.l[2] = l2;
    m.xclient.data.l[3] = l3;
    m.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &m);
    XFlush(d);
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
  send("XdndPosition", 0, static_cast<long>(x) << 16 | y, static_cast<long>(now),
       static_cast<long>(atom("XdndActionCopy")));

  // Answers come as client messages to the source window and as selection requests.
  const std::string uri = "file://" + std::string(file) + "\r\n";
  bool accepted = false, answered = false, dropped = false, delivered = false, finished = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && !finished) {
    if (!XPending(d)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (answered && !dropped) {
        if (!accepted) break;
        send("XdndDrop", 0, static_cast<long>(now), 0, 0);
        dropped = true;
      }
      continue;
    }
    XNextEvent(d, &event);
    if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
      answered = true;
      accepted = (event.xclient.data.l[1] & 1) != 0;
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      finished = true;
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& req = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      reply.xselection.property = None;
      if (req.target == uri_list) {
        XChangeProperty(d, req.requestor, req.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()),
                        static_cast<int>(uri.size()));
        reply.xselection.property = req.property;
        delivered = true;
      }
      XSendEvent(d, req.requestor, False, NoEventMask, &reply);
      XFlush(d);
    }
  }
  if (!dropped) send("XdndLeave", 0, 0, 0, 0);
  std::printf("%s%s\n", accepted ? "accepted" : "refused", delivered ? " delivered" : "");
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  return 0;
}

// The key goes through the X server's test extension, like a key of a keyboard: to the window
// that has the input focus, which the window gets first, with the pointer over it.
int type_key(Display* d, const char* name) {
  Window w = find_window(d, DefaultRootWindow(d));
  const KeySym sym = XStringToKeysym(name);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  int event, error, major, minor;
  if (w == 0 || code == 0 || !XTestQueryExtension(d, &event, &error, &major, &minor)) return 1;
  const auto [x, y] = centre_on_screen(d, w);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  // The window takes the focus before the key comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  std::printf("typed %s\n", name);
  return 0;
}

int tables(const char* file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name",
                     -1, &stmt, nullptr);
  std::string names;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    if (!names.empty()) names += ",";
    names += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::printf("%s\n", names.c_str());
  return names.empty() ? 1 : 0;
}

int wait_open(const char* file, int seconds) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, file, IN_OPEN) < 0) return 1;
  std::printf("watching\n");
  std::fflush(stdout);
  pollfd p{watch, POLLIN, 0};
  const bool opened = poll(&p, 1, seconds * 1000) == 1;
  std::printf(opened ? "opened\n" : "not opened\n");
  return opened ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "tables" && argc == 3) return tables(argv[2]);
  if (what == "wait-open" && argc == 4) return wait_open(argv[2], std::atoi(argv[3]));
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // Windows of other clients come and go while the tree is walked; an error about one that has
  // just vanished means "not this window", where GDK's own handler would end the probe.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  if (what == "wait-window" && argc == 3) return wait_window(d, std::atoi(argv[2]));
  if (what == "screenshot" && argc == 4) return screenshot(argv[2], argv[3]);
  if (what == "close" && argc == 2) return close_window(d);
  if (what == "drop" && argc == 3) return drop_file(argv[2]);
  if (what == "key" && argc == 3) return type_key(d, argv[2]);
  std::fprintf(stderr,
               "usage: window_probe wait-window S | screenshot OUT RRGGBB | close | drop FILE | "
               "tables FILE | wait-open FILE S | key KEYSYM\n");
  return 2;
}
