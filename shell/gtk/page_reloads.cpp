/*
 * Limits how often a window's page is reloaded, by a sliding span of time.
 */
#include <utility>

#include "impl.hpp"

namespace kestrival::shell::gtk {

bool reload_allowed(Window& w, std::chrono::steady_clock::time_point now) {
  while (!w.reloads.empty() && now - w.reloads.front() >= w.reload_bound.within)
    w.reloads.pop_front();
  // A refusal is not recorded, so asking again never lengthens the wait.
  if (std::cmp_greater_equal(w.reloads.size(), w.reload_bound.most)) return false;
  w.reloads.push_back(now);
  return true;
}

}  // namespace kestrival::shell::gtk
