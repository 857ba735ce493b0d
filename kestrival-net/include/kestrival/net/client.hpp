// HttpClient: HTTP and HTTPS requests over libcurl.
//
// Only http and https are fetched, also as redirect targets; redirects are followed up to a limit.
// TLS uses the system trust store. One client may be shared by any number of threads: all members
// are const and thread-safe, and requests made through one client share its connection cache,
// DNS cache and TLS sessions. Each request runs on the calling thread.
//
// Every call takes a sync::Context: when it is stopped the transfer is abandoned within about
// 50 ms and the call throws sync::Cancelled; when its deadline passes first the call fails with
// Error::Kind::Timeout (or Body once the reply's head has arrived).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/net/error.hpp"
#include "kestrival/net/request.hpp"
#include "kestrival/net/response.hpp"

namespace kestrival::net {

struct ClientOptions {
  // Time allowed to establish a connection (TCP and TLS); none means libcurl's default (300 s).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Time from the start of a request until its body has been read whole; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::string user_agent;  // empty: no User-Agent header
  long max_redirects = 10;
};

// Bytes of the body delivered so far and the announced length, when the reply gives one.
struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};

// Receives a streamed reply, on the calling thread. An exception thrown by either callback
// (sync::Cancelled included) ends the transfer and leaves the call.
struct BodySink {
  // Called once with the final reply's head, before any chunk (also for an empty body).
  // Returning false ends the call successfully without reading the body.
  std::function<bool(const ResponseHead& head)> on_head;
  // Called for each chunk of the body, in order, with the progress including it. Returning false
  // ends the call with Error::Kind::Aborted.
  std::function<bool(std::span<const char> chunk, const Progress& progress)> on_chunk;
};

class HttpClient {
 public:
  // Fails with Error::Kind::Build when libcurl cannot be set up or the user agent holds a
  // control character.
  [[nodiscard]] static Result<HttpClient, Error> build(ClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and reads the whole body, whatever the status.
  [[nodiscard]] Result<Response, Error> send(const sync::Context& ctx,
                                             const Request& request) const;
  // Sends the request and hands the reply to `sink` as it arrives; returns the final head.
  [[nodiscard]] Result<ResponseHead, Error> stream(const sync::Context& ctx, const Request& request,
                                                   const BodySink& sink) const;

  const ClientOptions& options() const;

 private:
  struct Shared;
  explicit HttpClient(std::unique_ptr<Shared> shared);

  std::unique_ptr<Shared> shared_;
};

}  // namespace kestrival::net
