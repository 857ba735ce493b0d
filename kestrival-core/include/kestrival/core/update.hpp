// The update service client and the firmware records:
//
//   update/records.hpp   FirmwareArtifact, FirmwareUpdateInfo, FirmwareUpdateStatus (phases),
//                        FirmwareUpdateOutcome, DeviceFirmwareVersions and their JSON forms
//   update/service.hpp   the service's replies and the report bodies
//   update/client.hpp    UpdateClient: firmware check, app policy, reports, verified download
//   update/paths.hpp     updates_dir, safe_file_name
//   update/encoding.hpp  urlencode, truncate
#pragma once

#include "kestrival/core/update/client.hpp"
#include "kestrival/core/update/encoding.hpp"
#include "kestrival/core/update/paths.hpp"
#include "kestrival/core/update/records.hpp"
#include "kestrival/core/update/service.hpp"
