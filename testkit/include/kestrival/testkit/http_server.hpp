// A raw HTTP/1.1 server on 127.0.0.1 for tests: scripted replies (delays, stalled, cut and
// chunked bodies, hang-ups) and every request captured as received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrival/testkit/wait_limit.hpp"

namespace kestrival::testkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, by name without regard to ASCII case.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

// A request as the server read it. `target` is the request target as sent (path and query).
struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;
  HeaderList headers;
  std::string body;  // decoded from Content-Length or chunked framing

  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
  std::string path() const;   // target up to "?"
  std::string query() const;  // target after "?", empty without one
};

// One part of a multipart/form-data body.
struct MultipartPart {
  HeaderList headers;
  std::optional<std::string> name;      // from Content-Disposition
  std::optional<std::string> filename;  // from Content-Disposition
  std::optional<std::string> content_type;
  std::string data;
};

// The parts of a multipart/form-data request, in order; empty when the request has no multipart
// content type or its body does not parse.
std::vector<MultipartPart> multipart_parts(const RecordedRequest& request);

// What the server does with one request.
struct Reply {
  enum class Framing {
    ContentLength,  // Content-Length header, connection kept open
    Chunked,        // Transfer-Encoding: chunked, `chunk_bytes` per chunk
    Close,          // no length; the body ends when the server closes the connection
  };

  int status = 200;
  std::string reason = "Scripted";  // the status line's own text, which clients should ignore
  HeaderList headers;               // sent as given, before the framing header
  std::string body;
  Framing framing = Framing::ContentLength;
  std::size_t chunk_bytes = 0;  // chunk size for Framing::Chunked; 0 sends one chunk

  std::chrono::milliseconds delay{0};  // wait before the status line (cut short by stop())
  // Send the body one byte at a time, waiting this long before each (cut short by stop()): a
  // server that is slow but never silent for longer.
  std::chrono::milliseconds byte_interval{0};
  // Send this many body bytes, then wait for release_stalled() (sends the rest) or stop()
  // (closes the connection).
  std::optional<std::size_t> stall_after;
  // Announce the whole body but send only this many bytes, then close the connection.
  std::optional<std::size_t> cut_after;
  bool hang_up = false;  // close the connection without any reply
  // Sent in place of the head that `status`, `headers` and `framing` make (status line, header
  // lines and the empty line, given whole): a head that breaks HTTP, or one that never ends.
  // The body is then sent as given.
  std::optional<std::string> raw_head;
  // Sent over and over after the body until the client goes or the server stops: a reply that
  // never ends.
  std::string endless;

  static Reply text(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
  static Reply redirect(int status, std::string location) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  }
};

// Serves on an ephemeral port of 127.0.0.1 from its own threads (one per connection) until it is
// destroyed. A request is answered by its route (method and path, query ignored), else by the next
// queued reply, else with 404 and the body "no scripted reply". All members are thread-safe.
class HttpServer {
 public:
  HttpServer();  // throws std::system_error when it cannot listen
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(std::string_view path_and_query = "/") const;

  // Answers every request for `method` and `path` with `reply`; a later route for the same
  // method and path replaces it.
  void route(std::string method, std::string path, Reply reply);
  // Answers the next request that has no route.
  void enqueue(Reply reply);
  // Lets every stalled body, now and later, send its rest.
  void release_stalled();

  // The requests read so far, in the order they were complete.
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests are complete and returns them; returns the requests so
  // far when `limit` passes first (a safety net for a failing test, never a pacing wait).
  std::vector<RecordedRequest> wait_for_requests(std::size_t count,
                                                 std::chrono::milliseconds limit = kWaitLimit);
  // Number of connections accepted so far.
  std::size_t connections() const;

 private:
  struct State;
  void accept_loop();
  void serve_connection(int fd);

  std::shared_ptr<State> state_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once stopping
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

// "http://127.0.0.1:<port>" followed by `path_and_query`, on a port that this process keeps
// bound without listening until it exits: no other server can take it, so a request to it is
// always refused. Throws std::system_error when no port can be bound.
std::string unused_loopback_url(std::string_view path_and_query = "/");

}  // namespace kestrival::testkit
