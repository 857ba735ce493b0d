// One request over a pooled handle pair: options, callbacks, the stop-aware loop and the mapping
// of libcurl's outcome to Error.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>

#include "handles.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/net/client.hpp"

namespace kestrival::net::detail {

// Runs `request` on `handles` (reset by the caller afterwards), failing with TooLarge once the
// body would pass `body_limit`. Throws sync::Cancelled when `ctx` is stopped, and rethrows what a
// sink callback threw.
Result<ResponseHead, Error> run_transfer(Handles& handles, CURLSH* share,
                                         const ClientOptions& options, const sync::Context& ctx,
                                         const Request& request,
                                         std::optional<std::uint64_t> body_limit,
                                         const BodySink& sink);

}  // namespace kestrival::net::detail
