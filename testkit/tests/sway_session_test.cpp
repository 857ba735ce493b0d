/*
 * Runs one headless compositor through a session: no focus, a native Wayland client, an X11 client
 * through Xwayland, then focus handed back. The steps build on each other.
 */
#include "kestrival/testkit/sway_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrival::testkit {
namespace {

TEST(SwaySession, NativeAndXwaylandWindowsTakeTheFocusAndTheSessionSaysWhich) {
  std::string why;
  auto session = SwaySession::start(why);
  // Skips where no session can start, with the reason that start left in why.
  if (!session) GTEST_SKIP() << "no headless sway: " << why;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(session->runtime_dir()) /
                                      session->wayland_display()));
  EXPECT_TRUE(session->x_display().starts_with(":")) << session->x_display();
  EXPECT_EQ(session->focused_window(), std::nullopt) << "no window yet";

  auto foot = session->start_client({"foot", "-T", "probe-foot", "cat"});
  ASSERT_TRUE(foot.has_value());
  EXPECT_TRUE(session->wait_for_focus("probe-foot")) << session->focused_window().value_or("none");
  auto xterm = session->start_client({"xterm", "-T", "probe-xterm", "-e", "cat"});
  ASSERT_TRUE(xterm.has_value());
  EXPECT_TRUE(session->wait_for_focus("probe-xterm")) << session->focused_window().value_or("none");

  // The xterm window has the focus here, so this shows a request moving it, not a new window
  // taking it.
  EXPECT_TRUE(session->focus("probe-foot"));
  EXPECT_TRUE(session->wait_for_focus("probe-foot"));
}

}  // namespace
}  // namespace kestrival::testkit
