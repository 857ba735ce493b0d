// JSON form of a voice macro.
#include "kestrival/core/macros.hpp"

namespace kestrival::core::macros {

// Each of the five keys is required, so they must stay the same as those in write_json; renaming
// one on a single side would make macros written by the other unreadable.
json::Status read_json(json::Input in, VoiceMacro& out) {
  return json::ObjectReader(in, "struct VoiceMacro")
      .required("id", out.id)
      .required("name", out.name)
      .required("enabled", out.enabled)
      .required("triggers", out.triggers)
      .required("steps", out.steps)
      .finish();
}

void write_json(json::Writer& w, const VoiceMacro& macro) {
  w.begin_object()
      .field("id", macro.id)
      .field("name", macro.name)
      .field("enabled", macro.enabled)
      .field("triggers", macro.triggers)
      .field("steps", macro.steps)
      .end_object();
}

}  // namespace kestrival::core::macros
