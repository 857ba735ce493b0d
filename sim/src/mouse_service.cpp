#include "kestrival/sim/mouse_service.hpp"

namespace kestrival::sim {

cb::SimResponse MouseService::read(cb::LinkId, const cb::CBUUID&) {
  return cb::SimResponse::fail({cb::kAttReadNotPermitted, "Reading is not permitted."});
}

cb::SimResponse MouseService::write(cb::LinkId, const cb::CBUUID&, const Bytes&, bool) {
  return cb::SimResponse::fail({cb::kAttWriteNotPermitted, "Writing is not permitted."});
}

}  // namespace kestrival::sim
