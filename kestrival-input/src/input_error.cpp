/*
 * Turns an input error into readable text: a prefix chosen by its kind, followed by the text it
 * carries.
 */
#include "kestrival/input/input_error.hpp"

#include <cstdlib>

namespace kestrival::input {

std::string display(const InputError& error) {
  switch (error.kind) {
    case InputError::Kind::ClipboardUnavailable:
      return "clipboard unavailable: " + error.text;
    case InputError::Kind::KeySimulationFailed:
      return "key simulation failed: " + error.text;
  }
  std::abort();
}

}  // namespace kestrival::input
