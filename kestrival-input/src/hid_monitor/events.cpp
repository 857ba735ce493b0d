/*
 * Turns mouse events into JSON objects tagged by `kind`, and folds the same events into a caller's
 * set of held channels.
 */
#include <type_traits>

#include "kestrival/input/hid_monitor.hpp"

namespace kestrival::input {

void write_json(json::Writer& w, const MouseInputEvent& event) {
  w.begin_object();
  std::visit(
      [&w](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseInputEvent::Button>) {
          w.key("kind").string("button").key("channel").string(e.channel);
          w.key("pressed").boolean(e.pressed);
        } else if constexpr (std::is_same_v<E, MouseInputEvent::Scroll>) {
          w.key("kind").string("scroll").key("delta").integer(e.delta);
        } else if constexpr (std::is_same_v<E, MouseInputEvent::Motion>) {
          w.key("kind").string("motion").key("dx").integer(e.dx).key("dy").integer(e.dy);
        } else {
          // Takes whatever alternative the branches above do not name, so a new one would be
          // written as "reset" until it has its own branch.
          w.key("kind").string("reset");
        }
      },
      event.value);
  w.end_object();
}

// Pressing a held channel again or releasing one not held leaves the set unchanged; scroll and
// motion do not touch it.
void follow_buttons(std::set<std::string>& held, const MouseInputEvent& event) {
  if (const auto* button = std::get_if<MouseInputEvent::Button>(&event.value)) {
    if (button->pressed)
      held.insert(button->channel);
    else
      held.erase(button->channel);
  } else if (std::holds_alternative<MouseInputEvent::Reset>(event.value)) {
    held.clear();
  }
}

}  // namespace kestrival::input
