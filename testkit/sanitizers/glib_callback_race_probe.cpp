// A data race in a callback that GLib's main loop dispatches, as the desktop host runs every
// main-thread task. Run under the thread sanitizer with the suite's suppressions, it must still be
// reported: the test that runs this program passes only on that report.
#include <glib.h>

#include <thread>

namespace {

int shared_count = 0;  // written by both threads without a lock

gboolean bump_on_main(gpointer loop) {
  ++shared_count;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread other([] { ++shared_count; });
  g_idle_add(bump_on_main, loop);
  g_main_loop_run(loop);
  other.join();
  g_main_loop_unref(loop);
  return shared_count == 2 ? 0 : 1;
}
