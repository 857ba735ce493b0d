// One request to the update service, told apart by how far it got: no reply at all, or a reply
// whose status is known while its body may not have been read.
#pragma once

#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/net/client.hpp"

namespace kestrival::core::update::detail {

struct Exchange {
  net::ResponseHead head;                // status and final URL; headers may be missing
  Result<std::string, net::Error> body;  // the whole body, or why it could not be read
};

// Whether the HTTP client had the final reply's head (and so its status) when it failed.
[[nodiscard]] bool after_head(const net::Error& error);

// Fails only when no reply head arrived.
[[nodiscard]] Result<Exchange, net::Error> exchange(const net::HttpClient& http,
                                                    const sync::Context& ctx,
                                                    const net::Request& request);

}  // namespace kestrival::core::update::detail
