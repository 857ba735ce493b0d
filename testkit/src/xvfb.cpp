#include "kestrival/testkit/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToError: a connection's own error filter
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#undef min  // Xlibint.h's macros, which would take std::min and std::max
#undef max

#include <algorithm>
#include <utility>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/testkit/eventually.hpp"

namespace kestrival::testkit {

std::unique_ptr<Xvfb> Xvfb::start(std::string& why, std::chrono::seconds limit,
                                  const std::string& screen,
                                  const std::vector<std::string>& options) {
  // -displayfd: the server picks a free display number and writes it to our pipe once it
  // accepts connections. -terminate: it ends when its last client goes, so a test process that
  // dies without its destructors leaves no server behind.
  auto child =
      process::Command("Xvfb")
          .args({"-displayfd", "1", "-nolisten", "tcp", "-terminate", "-screen", "0", screen})
          .args(options)
          .stdin_mode(process::Stdio::Null)
          .stdout_mode(process::Stdio::Pipe)
          .stderr_mode(process::Stdio::Null)
          .spawn();
  if (!child) {
    why = "cannot start Xvfb: " + process::display(child.error());
    return nullptr;
  }
  process::LineReader reader(child->take_stdout(), 64);
  sync::Context ctx = sync::Context(sync::system_clock()).child(limit);
  auto line = reader.read_line(ctx);
  if (!line || !*line || (*line)->empty()) {
    why = line ? "Xvfb ended before it named its display" : process::display(line.error());
    return nullptr;
  }
  return std::unique_ptr<Xvfb>(new Xvfb(std::move(*child), ":" + **line));
}

Xvfb::Xvfb(process::Child child, std::string display)
    : child_(std::move(child)), display_(std::move(display)) {}

Xvfb::~Xvfb() {
  if (child_.id() <= 0) return;
  // A terminated server removes its socket and lock file; the Child's own kill would not. The
  // child is not reaped yet, so its pid cannot belong to another process.
  auto ended = child_.try_wait();
  if (ended && !*ended) ::kill(child_.id(), SIGTERM);
  sync::Context ctx = sync::Context(sync::system_clock()).child(std::chrono::seconds(10));
  (void)child_.wait(ctx);
}

bool display_answers(const std::string& display) {
  Display* opened = XOpenDisplay(display.c_str());
  if (opened) XCloseDisplay(opened);
  return opened != nullptr;
}

// A window of the test's own on a connection of its own; both go with it.
struct OwnWindow {
  Display* display = nullptr;
  Window window = 0;
  OwnWindow() = default;
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  ~OwnWindow() {
    if (!display) return;
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
};

struct FocusedWindow::Impl : OwnWindow {};

namespace {

std::optional<char32_t> typed_character(KeySym keysym) {
  if (keysym == XK_Return) return U'\n';
  if (keysym == XK_Tab) return U'\t';
  if ((keysym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(keysym & 0x00FFFFFF);
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
    return static_cast<char32_t>(keysym);
  return std::nullopt;
}

void wait_for_event(Display* display, Window window, int type) {
  XEvent event;
  do {
    XWindowEvent(display, window, StructureNotifyMask | FocusChangeMask, &event);
  } while (event.type != type);
}

// A window may go between the list of the root's children and a read of its properties (a tray
// icon's window, a page's pop-up closing): while one of these lives, such a read fails as a
// call instead of ending the test process, as Xlib's own error handler would. The errors are
// dropped on this connection alone, where Xlib converts them: its error handler is the process's,
// which a toolkit running in the test's process (GDK) sets from its own thread meanwhile.
class VanishedWindowsIgnored {
 public:
  explicit VanishedWindowsIgnored(Display* display)
      : display_(display),
        before_window_(XESetWireToError(display, BadWindow, &dropped)),
        before_drawable_(XESetWireToError(display, BadDrawable, &dropped)) {}
  ~VanishedWindowsIgnored() {
    XSync(display_, False);  // the errors of the reads made so far come in while they are dropped
    XESetWireToError(display_, BadDrawable, before_drawable_);
    XESetWireToError(display_, BadWindow, before_window_);
  }
  VanishedWindowsIgnored(const VanishedWindowsIgnored&) = delete;
  VanishedWindowsIgnored& operator=(const VanishedWindowsIgnored&) = delete;

 private:
  using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
  // False: the error reaches no error handler; the call that caused it fails.
  static Bool dropped(Display*, XErrorEvent*, xError*) { return False; }
  Display* display_;
  WireToError before_window_;
  WireToError before_drawable_;
};

// The window's title as UTF-8: _NET_WM_NAME where the toolkit set it (WM_NAME holds a title
// outside Latin-1 in another encoding), else WM_NAME.
std::string window_title(Display* display, Window window) {
  const Atom utf8_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, utf8_name, 0, 1024, False, utf8_string, &type, &format,
                         &items, &after, &data) == Success &&
      data && type == utf8_string && format == 8)
    title.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

// The top-level window of `display` titled `title`, the first mapped one where several have the
// title (a tray icon's window may carry the application's); 0 when there is none.
Window titled_window(Display* display, const std::string& title) {
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (window_title(display, children[i]) != title) continue;
      XWindowAttributes attributes;
      const bool mapped = XGetWindowAttributes(display, children[i], &attributes) &&
                          attributes.map_state == IsViewable;
      if (!found || mapped) found = children[i];
      if (mapped) break;
    }
    if (children) XFree(children);
  }
  return found;
}

// A viewable window titled `title` among the descendants of `parent`, `depth` levels down.
bool titled_descendant_shown(Display* display, Window parent, const std::string& title, int depth) {
  Window root_back = 0, parent_back = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_back, &parent_back, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    found = window_title(display, children[i]) == title &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable;
    if (!found && depth > 1)
      found = titled_descendant_shown(display, children[i], title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<ServerWindow> server_window(const std::string& display_name,
                                          const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return std::nullopt;
  const Window root = DefaultRootWindow(display);
  std::optional<ServerWindow> found;
  {
    const VanishedWindowsIgnored vanished(display);
    XWindowAttributes attributes;
    if (const Window window = titled_window(display, title);
        window && XGetWindowAttributes(display, window, &attributes)) {
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
      found = ServerWindow{attributes.map_state == IsViewable, x, y, attributes.width,
                           attributes.height};
    }
  }
  XCloseDisplay(display);
  return found;
}

bool embedded_window_shown(const std::string& display_name, const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  bool found = false;
  {
    const VanishedWindowsIgnored vanished(display);
    Window root_back = 0, parent = 0;
    Window* tops = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_back, &parent, &tops, &count)) {
      // A tray's icon lies in a socket window of the tray's, or deeper.
      for (unsigned int i = 0; i < count && !found; ++i)
        found = titled_descendant_shown(display, tops[i], title, 4);
      if (tops) XFree(tops);
    }
  }
  XCloseDisplay(display);
  return found;
}

std::vector<std::uint32_t> screen_pixels(const std::string& display_name, int x, int y, int width,
                                         int height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return {};
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + width, screen_width), bottom = std::min(y + height, screen_height);
  std::vector<std::uint32_t> pixels;
  if (left < right && top < bottom) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top,
                              static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image) {
      pixels.reserve(static_cast<std::size_t>(right - left) *
                     static_cast<std::size_t>(bottom - top));
      for (int row = 0; row < bottom - top; ++row)
        for (int column = 0; column < right - left; ++column)
          pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return pixels;
}

bool request_close(const std::string& display_name, const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  Window window = 0;
  {
    const VanishedWindowsIgnored vanished(display);
    window = titled_window(display, title);
    if (window) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
    }
  }
  XCloseDisplay(display);
  return window != 0;
}

bool focus_window(const std::string& display_name, const std::string& title,
                  std::chrono::milliseconds limit) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  const bool focused = eventually(
      [&] {
        const VanishedWindowsIgnored vanished(display);
        XWindowAttributes attributes;
        const Window window = titled_window(display, title);
        if (!window || !XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable)
          return false;
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        Window now = 0;
        int revert = 0;
        XGetInputFocus(display, &now, &revert);
        return now == window;
      },
      limit);
  XCloseDisplay(display);
  return focused;
}

std::unique_ptr<FocusedWindow> FocusedWindow::open(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.c_str());
  if (!impl->display) return nullptr;
  Display* display = impl->display;
  impl->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(display, impl->window,
               KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  XClassHint hint{const_cast<char*>("kestrival-test"), const_cast<char*>("KestrivalTest")};
  XSetClassHint(display, impl->window, &hint);
  XMapWindow(display, impl->window);
  wait_for_event(display, impl->window, MapNotify);
  XSetInputFocus(display, impl->window, RevertToParent, CurrentTime);
  wait_for_event(display, impl->window, FocusIn);
  return std::unique_ptr<FocusedWindow>(new FocusedWindow(std::move(impl)));
}

void FocusedWindow::focus() {
  XSetInputFocus(impl_->display, impl_->window, RevertToParent, CurrentTime);
  wait_for_event(impl_->display, impl_->window, FocusIn);
  handle_pending();
}

struct FocusAway::Impl : OwnWindow {};

std::unique_ptr<FocusAway> FocusAway::take(const std::string& display_name, To to) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.c_str());
  if (!impl->display) return nullptr;
  Display* display = impl->display;
  const Window root = DefaultRootWindow(display);
  Window focus = None;
  if (to == To::Pointer) {
    // The pointer in the screen's far corner, over no window.
    XWarpPointer(display, None, root, 0, 0, 0, 0, DisplayWidth(display, 0) - 1,
                 DisplayHeight(display, 0) - 1);
    focus = PointerRoot;
  } else if (to == To::ManagerWindow) {
    impl->window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, impl->window, StructureNotifyMask | FocusChangeMask);
    XMapWindow(display, impl->window);
    wait_for_event(display, impl->window, MapNotify);
    focus = impl->window;
  }
  XSetInputFocus(display, focus, RevertToNone, CurrentTime);
  XSync(display, False);
  return std::unique_ptr<FocusAway>(new FocusAway(std::move(impl)));
}

FocusAway::FocusAway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FocusAway::~FocusAway() = default;

FocusedWindow::FocusedWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FocusedWindow::~FocusedWindow() = default;

void FocusedWindow::handle_pending() {
  while (XPending(impl_->display) > 0) {
    XEvent event;
    XNextEvent(impl_->display, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (event.type == KeyPress || event.type == KeyRelease) {
      KeySym keysym = NoSymbol;
      char bytes[16];
      XLookupString(&event.xkey, bytes, sizeof bytes, &keysym, nullptr);
      keys_.push_back({event.type == KeyPress, XLookupKeysym(&event.xkey, 0), event.xkey.state});
      if (event.type == KeyPress)
        if (auto c = typed_character(keysym)) text::append_utf8(text_, *c);
    }
  }
}

void FocusedWindow::catch_up() {
  // The reply of the round trip comes after every event the server queued for us before it.
  XSync(impl_->display, False);
  handle_pending();
}

bool FocusedWindow::read_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  handle_pending();
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(impl_->display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    handle_pending();
  }
  return true;
}

}  // namespace kestrival::testkit
