/*
 * Serializes a progress record as one JSON object holding its stage, percent and detail, in that
 * order.
 */
#include "kestrival/transport/ota_progress.hpp"

namespace kestrival::transport {

void write_json(json::Writer& w, const OtaProgress& progress) {
  w.begin_object()
      .field("stage", progress.stage)
      .field("percent", progress.percent)
      .field("detail", progress.detail)
      .end_object();
}

}  // namespace kestrival::transport
