// One offered firmware release, as the service answers it and as the front-end receives it.
#pragma once

#include "kestrival/core/update/records.hpp"
#include "kestrival/core/update/service.hpp"

namespace kestrival::core::update {

inline FirmwareArtifact sample_artifact() {
  return {"fw.bin", 42, "AB12", "https://cdn.example/fw.bin?sig=1"};
}

// Every field set away from its default.
inline FirmwareCheckResponse sample_response() {
  FirmwareCheckResponse r;
  r.update_available = true;
  r.version = "1.3.0";
  r.force = true;
  r.min_from_version = "1.0.0";
  r.revoked_current = true;
  r.notes = "修复连接问题";
  r.message = "请更新";
  r.artifact = sample_artifact();
  return r;
}

// sample_response() for product "mouse_fw" on a mouse that runs "1.2.0".
inline FirmwareUpdateInfo sample_info() {
  FirmwareUpdateInfo info;
  info.product = "mouse_fw";
  info.current_version = "1.2.0";
  info.update_available = true;
  info.version = "1.3.0";
  info.force = true;
  info.min_from_version = "1.0.0";
  info.revoked_current = true;
  info.notes = "修复连接问题";
  info.message = "请更新";
  info.artifact = sample_artifact();
  return info;
}

}  // namespace kestrival::core::update
