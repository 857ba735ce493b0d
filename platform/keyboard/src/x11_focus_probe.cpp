/*
 * Answers whether an X application has the focus, over a private display connection. The mutex
 * lets one query at a time use it, and once the connection is lost every later query returns false
 * without calling Xlib.
 */
#include "x11_focus_probe.hpp"

#include <atomic>

#include "x11_focus.hpp"
#include "xlib.hpp"

namespace kestrival::platform::x11 {

struct FocusProbe::State {
  Display* display = nullptr;
  std::mutex mutex;
  // Atomic because the handler can run inside an Xlib call made while window_focused holds the
  // mutex.
  std::atomic<bool> lost{false};
};

namespace {

// A lost connection fails the probe instead of ending the process.
void on_connection_lost(Display*, void* state) {
  static_cast<FocusProbe::State*>(state)->lost = true;
}

}  // namespace

std::unique_ptr<FocusProbe> FocusProbe::open(const std::string& display_name) {
  const auto& loaded = load_xlib();
  if (!loaded) return nullptr;
  auto state = std::make_unique<State>();
  state->display = loaded->open_display(display_name.empty() ? nullptr : display_name.c_str());
  if (!state->display) return nullptr;
  // The handler keeps the address of the heap-allocated state, which stays the same when the
  // unique_ptr moves into the probe.
  loaded->set_io_error_exit_handler(state->display, on_connection_lost, state.get());
  return std::unique_ptr<FocusProbe>(new FocusProbe(std::move(state)));
}

FocusProbe::FocusProbe(std::unique_ptr<State> state) : state_(std::move(state)) {}

FocusProbe::~FocusProbe() {
  xlib().close_display(state_->display);
}

bool FocusProbe::window_focused() {
  std::lock_guard lock(state_->mutex);
  if (state_->lost) return false;
  const bool focused = focused_application(state_->display).has_value();
  // Checked again because the connection may have been lost during the query.
  return focused && !state_->lost;
}

}  // namespace kestrival::platform::x11
