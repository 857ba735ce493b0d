// Lets one more local user (argv[1], a user name) connect to the X display named by DISPLAY, as
// `xhost +si:localuser:NAME` does. Run as a user the display already admits.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s USER\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  char type[] = "localuser";
  XServerInterpretedAddress user{static_cast<int>(std::strlen(type)),
                                 static_cast<int>(std::strlen(argv[1])), type, argv[1]};
  XHostAddress host{FamilyServerInterpreted, sizeof(user), reinterpret_cast<char*>(&user)};
  XAddHost(display, &host);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
