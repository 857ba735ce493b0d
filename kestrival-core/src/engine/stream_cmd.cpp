/*
 * Gives any command's session; each alternative must have a session field.
 */
#include "kestrival/core/engine/stream_cmd.hpp"

namespace kestrival::core::engine {

std::uint64_t StreamCmd::session() const {
  return std::visit([](const auto& cmd) { return cmd.session; }, value);
}

}  // namespace kestrival::core::engine
