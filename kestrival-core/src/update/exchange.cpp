/*
 * Sends one request and sorts its failure by whether a reply head had arrived: before that the
 * call fails, after it the caller gets the status with the error in place of the body.
 */
#include "exchange.hpp"

#include <utility>

#include "kestrival/base/text.hpp"

namespace kestrival::core::update::detail {
bool after_head(const net::Error& error) {
  // The only kinds the HTTP client reports once the head is in.
  return error.kind == net::Error::Kind::Body || error.kind == net::Error::Kind::TooLarge;
}

Result<Exchange, net::Error> exchange(const net::HttpClient& http, const sync::Context& ctx,
                                      const net::Request& request) {
  auto response = http.send(ctx, request);
  if (response) return Exchange{std::move(response->head), std::move(response->body)};
  if (!after_head(response.error())) return fail(std::move(response.error()));
  net::ResponseHead head;
  head.status = response.error().status;
  head.url = response.error().url;
  // Moved last, because the status and URL above are read from the same error.
  return Exchange{std::move(head), fail(std::move(response.error()))};
}

}  // namespace kestrival::core::update::detail
