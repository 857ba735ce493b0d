// Configuration changes: a new record or a patch saved, swapped in, and what depends on the
// changed fields restarted (see config_change_plan.hpp for which).
//
// Lock order: config_lock (patch_config, update_config), then the HID monitor slot or, through
// disconnect and connect, connection_lock; the state lock only inside each.
#pragma once

#include <string>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/engine/state/handle.hpp"

namespace kestrival::core::engine {

// Saves, swaps and restarts; takes no operation lock itself. A failed save changes nothing and
// is the only failure.
[[nodiscard]] Result<AppSnapshot, std::string> commit_config(const KestrivalEngine& engine,
                                                             const sync::Context& ctx,
                                                             config::AppConfig next);
// Under config_lock: the current record with `patch` merged in, committed.
[[nodiscard]] Result<AppSnapshot, std::string> patch_config(const KestrivalEngine& engine,
                                                            const sync::Context& ctx,
                                                            json::Value patch);
// Under config_lock: `next` committed.
[[nodiscard]] Result<AppSnapshot, std::string> update_config(const KestrivalEngine& engine,
                                                             const sync::Context& ctx,
                                                             config::AppConfig next);

}  // namespace kestrival::core::engine
