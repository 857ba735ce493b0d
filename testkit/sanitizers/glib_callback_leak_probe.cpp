// A leak in a callback that GLib's main loop dispatches, as the desktop host runs every
// main-thread task. Run under the leak sanitizer with the suite's suppressions, and with those of
// the desktop host's tests, it must still be reported: the tests that run this program pass only
// on that report.
#include <glib.h>

#include <cstdint>

namespace {

std::uintptr_t hidden = 0;  // the only trace of the block: not a pointer the checker follows

gboolean leak_on_main(gpointer loop) {
  hidden = reinterpret_cast<std::uintptr_t>(new int[16]()) ^ 0x5a5a5a5a;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(leak_on_main, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return hidden != 0 ? 0 : 1;
}
