// The keyboard input sources of the desktop: the installed sources with their properties, the
// selected one, and the calls that register, enable and select them.
//
// Backends wrap a system service that accepts calls on the main thread only: every member runs on
// the thread that owns the desktop's event loop, one call at a time. Callers on other threads hand
// their work over (see kestrival-input's ime::run_on_main). A backend reports the system's answers
// as they are; it applies no policy of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"

namespace kestrival::platform {

// Names one input source for select_source and enable_source. Valid while the backend lives.
struct InputSourceHandle {
  std::uint64_t value = 0;
  friend bool operator==(const InputSourceHandle&, const InputSourceHandle&) = default;
};

// The system's status code of a call: 0 is success, anything else a failure code.
using InputSourceStatus = std::int32_t;

// One input source and the properties the system reports for it; an absent property is one the
// system does not have for this source.
struct InputSource {
  InputSourceHandle handle;
  // The identifier, as the bytes the system converts it to (normally reverse-domain ASCII; may
  // be long, hold a zero byte or not be UTF-8 when the system's string is odd).
  std::optional<std::string> id;
  std::optional<bool> enabled;
  std::optional<bool> select_capable;

  friend bool operator==(const InputSource&, const InputSource&) = default;
};

enum class SourceFilter {
  Enabled,       // the sources the user enabled
  AllInstalled,  // also the installed sources that are not enabled
};

// Why a bundle could not even be handed to the system.
enum class RegisterFailure {
  PathString,  // no system string could be made of the path
  PathUrl,     // no file URL could be made of that string
};

class InputSources {
 public:
  virtual ~InputSources() = default;

  // The keyboard input sources in the system's order; none when the list cannot be made.
  virtual std::optional<std::vector<InputSource>> list_sources(SourceFilter filter) = 0;
  // The selected keyboard input source; none when there is none.
  virtual std::optional<InputSource> current_keyboard_source() = 0;
  virtual InputSourceStatus select_source(InputSourceHandle source) = 0;
  virtual InputSourceStatus enable_source(InputSourceHandle source) = 0;
  // Registers the input sources of the bundle folder at `bundle_path` (UTF-8) with the system.
  virtual Result<InputSourceStatus, RegisterFailure> register_bundle(
      std::string_view bundle_path) = 0;
};

}  // namespace kestrival::platform
