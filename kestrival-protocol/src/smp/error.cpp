// The only place the SMP texts exist.
#include <fmt/format.h>

#include <cstdlib>

#include "kestrival/protocol/smp.hpp"

namespace kestrival::protocol::smp {

std::string display(const SmpError& e) {
  switch (e.kind) {
    case SmpError::Kind::FrameTooShort:
      return fmt::format("SMP frame too short: {} bytes", e.len);
    case SmpError::Kind::InvalidOp:
      return fmt::format("invalid SMP op: {}", e.op);
    case SmpError::Kind::CborEncode:
      return fmt::format("CBOR encoding failed: {}", e.description);
    case SmpError::Kind::CborDecode:
      return fmt::format("CBOR decoding failed: {}", e.description);
  }
  std::abort();  // unreachable: every kind is handled above
}

}  // namespace kestrival::protocol::smp
