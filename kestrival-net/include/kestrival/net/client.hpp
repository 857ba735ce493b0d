// HttpClient: HTTP and HTTPS requests over libcurl.
//
// Only http and https are fetched, also as redirect targets; redirects are followed up to a limit.
// TLS uses the system trust store. One client may be shared by any number of threads: all members
// are const and thread-safe, and requests made through one client share its connection cache,
// DNS cache and TLS sessions. Each request runs on the calling thread.
//
// Every call takes a sync::Context: when it is stopped the transfer is abandoned within about
// 50 ms, also while the body flows, and the call throws sync::Cancelled; when its deadline passes
// first the call fails with Error::Kind::Timeout (or Body once the reply's head has arrived).
//
// The header lines of one transfer (every reply's head, redirects and trailers included) are
// bounded by kMaxHeaderBytes and kMaxHeaderLines; beyond them the call fails with
// Error::Kind::Malformed, or Body once the final head has arrived.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
inline constexpr std::size_t kMaxHeaderLines = 1000;

// The body limit of HttpClient::send for a request that sets none (Request::max_body_bytes
// raises or lowers it): a whole body is held in memory.
inline constexpr std::uint64_t kDefaultSendBodyLimit = 32ull << 20;

struct ClientOptions {
  // Time allowed to establish a connection (TCP and TLS); none means libcurl's default (300 s).
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Time from the start of a request until its body has been read whole; none means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Time a transfer may go without receiving anything (a header line or a piece of the body),
  // counted in real time from the start and from each arrival, before it fails as timed out;
  // none means no limit. Looked at about every 50 ms.
  std::optional<std::chrono::milliseconds> stall_limit;
  std::string user_agent;  // empty: no User-Agent header
  // Certificate authorities (PEM) trusted in place of the system trust store; none: the system's.
  // Peers and host names are verified either way.
  std::optional<std::filesystem::path> ca_file;
  long max_redirects = 10;
  // Requests and redirects over https alone: a redirect to http:// then fails as
  // Error::Kind::UnsupportedProtocol.
  bool https_only = false;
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

  // Sends the request and reads the whole body, whatever the status; the body may grow up to the
  // request's byte limit or, without one, kDefaultSendBodyLimit.
  [[nodiscard]] Result<Response, Error> send(const sync::Context& ctx,
                                             const Request& request) const;
  // Sends the request and hands the reply to `sink` as it arrives; returns the final head.
  [[nodiscard]] Result<ResponseHead, Error> stream(const sync::Context& ctx, const Request& request,
                                                   const BodySink& sink) const;

  const ClientOptions& options() const;

 private:
  struct Shared;
  explicit HttpClient(std::unique_ptr<Shared> shared);
  Result<ResponseHead, Error> transfer(const sync::Context& ctx, const Request& request,
                                       std::optional<std::uint64_t> body_limit,
                                       const BodySink& sink) const;

  std::unique_ptr<Shared> shared_;
};

}  // namespace kestrival::net
