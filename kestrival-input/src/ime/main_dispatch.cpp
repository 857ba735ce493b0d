/*
 * Throws std::logic_error to report main-queue work that never ran.
 */
#include "kestrival/input/ime/main_dispatch.hpp"

namespace kestrival::input::ime::detail {

void main_work_did_not_run() {
  throw std::logic_error("main queue work did not run");
}

}  // namespace kestrival::input::ime::detail
