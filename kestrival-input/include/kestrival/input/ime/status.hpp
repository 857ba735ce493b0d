// The input-method status: the companion input method's system state and its bridge connection,
// with the sentence that tells the user what to do next.
#pragma once

#include <string>

#include "kestrival/base/json.hpp"

namespace kestrival::input::ime {

struct ImeStatus {
  bool supported = true;
  bool installed = false;   // the bundle's executable is there
  bool registered = false;  // a source of the input method is known to the system
  bool enabled = false;     // one of those sources is enabled
  bool connected = false;   // the input method holds the bridge's current connection
  bool active = false;      // it last reported itself active at the cursor
  std::string detail;

  friend bool operator==(const ImeStatus&, const ImeStatus&) = default;
};

// `supported` true and the detail sentence of the first state that is missing, checked from
// installed to active.
[[nodiscard]] ImeStatus format_ime_status(bool installed, bool registered, bool enabled,
                                          bool connected, bool active);

// Keys in field order: supported, installed, registered, enabled, connected, active, detail.
void write_json(json::Writer& w, const ImeStatus& status);

}  // namespace kestrival::input::ime
