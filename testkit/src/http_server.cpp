/*
 * Runs a scripted HTTP/1.1 server on a loopback port, recording requests and answering them with
 * prepared replies. An acceptor thread starts one thread per connection, which reads a request,
 * picks a reply from the routes or else the queue, records the request and sends the reply with
 * its delays and cuts. These threads share State under its mutex. Stopping takes two signals: the
 * stopping flag ends waits on the condition variable, and the eventfd ends waits in poll.
 */
#include "kestrival/testkit/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace kestrival::testkit {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::system_error system_error(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// A TCP socket bound to an ephemeral port of 127.0.0.1, listening with `backlog` when given.
// Gives the descriptor and sets `port`; throws std::system_error.
int loopback_socket(std::optional<int> backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw system_error("socket");
  // The zeroed port asks the kernel to choose one; getsockname then writes the choice into the
  // same struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (backlog && ::listen(fd, *backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Built before close, which could overwrite errno.
    const auto error = system_error("listen on 127.0.0.1");
    ::close(fd);
    throw error;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// "Name: value" lines, separated by CRLF.
HeaderList parse_header_lines(std::string_view block) {
  HeaderList headers;
  while (!block.empty()) {
    const auto end = block.find("\r\n");
    // On a last line without CRLF, end is npos and substr takes all that is left.
    const auto line = block.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 2);
  }
  return headers;
}

// A parameter of a header value such as `form-data; name="file"`, quotes removed.
std::optional<std::string> header_parameter(std::string_view value, std::string_view key) {
  std::size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    // Stepping past the semicolon here lets a mismatch continue with the next parameter.
    auto rest = trim(value.substr(++pos));
    // The name is compared from the start of the parameter, so "name" does not match inside
    // "filename". The length check keeps rest[key.size()] in range.
    if (rest.size() <= key.size() || !iequals(rest.substr(0, key.size()), key) ||
        rest[key.size()] != '=') {
      continue;
    }
    rest.remove_prefix(key.size() + 1);
    if (!rest.empty() && rest.front() == '"') {
      // For "file" in quotes, close is 5 and the four characters from index 1 are taken. Without a
      // closing quote the rest of the value is used.
      const auto close = rest.find('"', 1);
      return std::string(rest.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return std::string(trim(rest.substr(0, rest.find(';'))));
  }
  return std::nullopt;
}

MultipartPart parse_part(std::string_view raw) {
  MultipartPart part;
  // Without an empty line the whole part is read as headers and the data stays empty.
  const auto split = raw.find("\r\n\r\n");
  part.headers = parse_header_lines(raw.substr(0, split));
  part.data = split == std::string_view::npos ? "" : std::string(raw.substr(split + 4));
  if (const auto disposition = find_header(part.headers, "Content-Disposition")) {
    part.name = header_parameter(*disposition, "name");
    part.filename = header_parameter(*disposition, "filename");
  }
  part.content_type = find_header(part.headers, "Content-Type");
  return part;
}

// The wire form of a reply's body: the bytes themselves or their chunked encoding.
std::string framed_body(const Reply& reply) {
  // A raw head turns the chunked encoding off, so the body then goes out exactly as given.
  if (reply.framing != Reply::Framing::Chunked || reply.raw_head) return reply.body;
  std::string out;
  // Zero chunk_bytes means one chunk for the whole body. The step is zero only for an empty body,
  // where the loop does not run.
  const std::size_t step = reply.chunk_bytes == 0 ? reply.body.size() : reply.chunk_bytes;
  // A 5-byte body with chunk_bytes 2 leaves as chunks of 2, 2 and 1 bytes, followed by the
  // zero-size chunk that ends it.
  for (std::size_t pos = 0; pos < reply.body.size(); pos += step) {
    const auto chunk = std::string_view(reply.body).substr(pos, step);
    char size[20];
    const auto end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
    out.append(size, end).append("\r\n").append(chunk).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

std::string reply_head(const Reply& reply) {
  // Nothing is added to a raw head, not even the empty line that ends a normal one.
  if (reply.raw_head) return *reply.raw_head;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  switch (reply.framing) {
    case Reply::Framing::ContentLength:
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      break;
    case Reply::Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case Reply::Framing::Close:
      head += "Connection: close\r\n";
      break;
  }
  return head + "\r\n";
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string RecordedRequest::path() const {
  return target.substr(0, target.find('?'));
}

std::string RecordedRequest::query() const {
  const auto mark = target.find('?');
  return mark == std::string::npos ? "" : target.substr(mark + 1);
}

std::vector<MultipartPart> multipart_parts(const RecordedRequest& request) {
  const auto type = request.header("Content-Type");
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  if (!type || type->rfind("multipart/form-data", 0) != 0) return {};
  const auto boundary = header_parameter(*type, "boundary");
  if (!boundary) return {};
  const std::string delimiter = "--" + *boundary;
  const std::string_view body = request.body;
  std::vector<MultipartPart> parts;
  auto pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;
    if (body.substr(pos, 2) != "\r\n") break;
    pos += 2;
    // The CRLF before a delimiter belongs to the delimiter, so it is left out of the part's data.
    const auto next = body.find("\r\n" + delimiter, pos);
    if (next == std::string_view::npos) break;
    parts.push_back(parse_part(body.substr(pos, next - pos)));
    // Skips that CRLF, leaving pos on the delimiter as the top of the loop expects.
    pos = next + 2;
  }
  // Reached when the closing delimiter is missing or malformed; the parts found so far are
  // dropped.
  return {};
}

struct HttpServer::State {
  struct Route {
    std::string method;
    std::string path;
    Reply reply;
  };

  mutable std::mutex mutex;
  std::condition_variable changed;  // requests, release and stop
  std::vector<Route> routes;
  std::deque<Reply> queue;
  std::vector<RecordedRequest> requests;
  std::vector<std::thread> connections;
  bool released = false;
  bool stopping = false;

  // A route answers any number of requests and goes before the queue, whose replies are used once
  // each, in order. The path is compared without the query, so a route for /a also answers /a?b=1.
  Reply reply_for(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    for (const auto& route : routes) {
      if (route.method == request.method && route.path == request.path()) return route.reply;
    }
    if (queue.empty()) return Reply::text(404, "no scripted reply");
    Reply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }
};

namespace {

// Reads one connection; every wait ends when the server stops.
class Connection {
 public:
  // Takes over fd, which the destructor closes; stop_fd stays with the server.
  Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~Connection() { ::close(fd_); }

  std::optional<RecordedRequest> read_request();
  bool send(std::string_view data);

 private:
  // Waits for `events` on the connection; false once the server stops.
  bool wait_until(short events);
  // False on a closed connection, an error or a stop alike, and callers then give up the request.
  bool read_more();
  std::optional<std::string> take_line();
  bool read_body(RecordedRequest& request);
  bool read_chunked(std::string& body);

  int fd_;
  int stop_fd_;
  // Bytes received but not yet used. What follows one request stays here for the next, so
  // pipelined requests are not lost.
  std::string buffer_;
};

bool Connection::wait_until(short events) {
  // There is no timeout: the stop descriptor is what ends a wait on a silent client.
  pollfd fds[] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // A stop wins even when the connection is ready too.
  return fds[1].revents == 0;
}

bool Connection::read_more() {
  if (!wait_until(POLLIN)) return false;
  char chunk[16384];
  const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> Connection::take_line() {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!read_more()) return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return line;
}

bool Connection::read_chunked(std::string& body) {
  while (true) {
    const auto size_line = take_line();
    if (!size_line) return false;
    std::size_t size = 0;
    const auto* first = size_line->data();
    // Parsing ends at the first character that is not a hex digit, so a chunk extension is
    // ignored: "1a;x=1" gives 26.
    if (std::from_chars(first, first + size_line->size(), size, 16).ec != std::errc()) return false;
    if (size == 0) {
      // Trailer lines up to the empty one.
      for (auto line = take_line(); line; line = take_line()) {
        if (line->empty()) return true;
      }
      return false;
    }
    // The extra two bytes are the CRLF after the chunk data, which is erased but not added to the
    // body.
    while (buffer_.size() < size + 2) {
      if (!read_more()) return false;
    }
    body.append(buffer_, 0, size);
    buffer_.erase(0, size + 2);
  }
}

bool Connection::read_body(RecordedRequest& request) {
  const auto encoding = request.header("Transfer-Encoding");
  // Chunked encoding takes precedence over any Content-Length.
  if (encoding && iequals(*encoding, "chunked")) return read_chunked(request.body);
  const auto length_text = request.header("Content-Length").value_or("0");
  std::size_t length = 0;
  // Text that is not a number leaves length at 0, the same as a missing header.
  std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  while (buffer_.size() < length) {
    if (!read_more()) return false;
  }
  request.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return true;
}

std::optional<RecordedRequest> Connection::read_request() {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return std::nullopt;
  }
  // Keeps the CRLF of the last header line, so the search for the end of the request line succeeds
  // even without headers. The erase below also drops the empty line.
  const std::string head = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);
  RecordedRequest request;
  const auto line_end = head.find("\r\n");
  const std::string_view line(head.data(), line_end);
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  // A request line with fewer than two spaces has no separate method, target and version, and ends
  // the connection.
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, last_space - first_space - 1);
  request.version = line.substr(last_space + 1);
  request.headers = parse_header_lines(std::string_view(head).substr(line_end + 2));
  // Such a client may hold its body back until it gets this interim answer, so it must leave
  // before read_body waits.
  const auto expect = request.header("Expect");
  if (expect && iequals(*expect, "100-continue") && !send("HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }
  if (!read_body(request)) return std::nullopt;
  return request;
}

bool Connection::send(std::string_view data) {
  while (!data.empty()) {
    if (!wait_until(POLLOUT)) return false;
    // Without MSG_DONTWAIT a large send could block where the stop descriptor cannot wake it.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    const auto sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

HttpServer::HttpServer() : state_(std::make_shared<State>()) {
  listen_fd_ = loopback_socket(64, port_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    const auto error = system_error("eventfd");
    ::close(listen_fd_);
    throw error;
  }
  // Started last because the thread uses both descriptors.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that a thread between testing its predicate and going to sleep cannot
    // miss the notification.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  const std::uint64_t one = 1;
  // The eventfd is never read, so it stays readable and wakes every poll, including later ones.
  [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
  acceptor_.join();
  // The acceptor has ended, so the list of connection threads no longer grows.
  for (auto& connection : state_->connections)
    connection.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string HttpServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::string unused_loopback_url(std::string_view path_and_query) {
  // Deliberately never closed: a port released again could go to another test's server
  // running in parallel, which would then answer instead of refusing.
  std::uint16_t port = 0;
  // Bound without listening, so the port stays taken while connections to it are refused.
  [[maybe_unused]] const int kept = loopback_socket(std::nullopt, port);
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path_and_query);
}

void HttpServer::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  auto& routes = state_->routes;
  // A new reply for the same method and path replaces the earlier one.
  std::erase_if(routes,
                [&](const State::Route& r) { return r.method == method && r.path == path; });
  routes.push_back({std::move(method), std::move(path), std::move(reply)});
}

void HttpServer::enqueue(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(reply));
}

void HttpServer::release_stalled() {
  {
    std::lock_guard lock(state_->mutex);
    // Stays set, so replies that reach their stall later do not wait either.
    state_->released = true;
  }
  state_->changed.notify_all();
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> HttpServer::wait_for_requests(std::size_t count,
                                                           std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // A timeout is not an error: the result may then hold fewer than count requests, and the caller
  // has to check.
  state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
  return state_->requests;
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  // Threads stay in the list after they end, so this counts all connections accepted so far, not
  // just the open ones.
  return state_->connections.size();
}

void HttpServer::accept_loop() {
  pollfd fds[] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // the revents are stale
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A reply leaves in several writes; without this each would wait for the client's delayed
    // acknowledgement of the one before.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(state_->mutex);
    state_->connections.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void HttpServer::serve_connection(int fd) {
  Connection connection(fd, stop_fd_);
  auto& state = *state_;
  while (auto request = connection.read_request()) {
    // Read now because the request is moved into the list below.
    const auto wants_close = request->header("Connection");
    Reply reply = state.reply_for(*request);
    {
      std::unique_lock lock(state.mutex);
      // Recorded before the delay and the sending, so wait_for_requests can return while the reply
      // is still held back.
      state.requests.push_back(std::move(*request));
      state.changed.notify_all();
      // True only on a stop; when the delay runs out the wait gives false and the reply goes on.
      if (state.changed.wait_for(lock, reply.delay, [&] { return state.stopping; })) return;
    }
    if (reply.hang_up) return;
    const std::string body = framed_body(reply);
    // cut_after goes before stall_after, and with neither the whole body is sent. A 10-byte body
    // with cut_after 4 sends 4 bytes. The counts apply to the framed body, so chunk size lines are
    // included.
    const std::size_t first =
        std::min(body.size(), reply.cut_after.value_or(reply.stall_after.value_or(body.size())));
    // The body as the reply paces it; false once the connection or the server has gone.
    const auto send_body = [&](std::string_view bytes) {
      if (reply.byte_interval.count() == 0) return connection.send(bytes);
      for (const char byte : bytes) {
        std::unique_lock lock(state.mutex);
        if (state.changed.wait_for(lock, reply.byte_interval, [&] { return state.stopping; })) {
          return false;
        }
        // Released before a send that may wait on a slow client, so other threads can reach the
        // state.
        lock.unlock();
        if (!connection.send(std::string_view(&byte, 1))) return false;
      }
      return true;
    };
    if (!connection.send(reply_head(reply)) ||
        !send_body(std::string_view(body).substr(0, first))) {
      return;
    }
    if (reply.cut_after) return;
    if (reply.stall_after) {
      std::unique_lock lock(state.mutex);
      state.changed.wait(lock, [&] { return state.released || state.stopping; });
      if (state.stopping) return;
    }
    // Empty unless the reply stalled, in which case it sends what was held back.
    if (!send_body(std::string_view(body).substr(first))) return;
    if (!reply.endless.empty()) {
      // Ends when the client has gone or the server stops, as send then returns false.
      while (connection.send(reply.endless)) {
      }
      return;
    }
    // With Close framing the end of the connection is what marks the end of the body.
    if (reply.framing == Reply::Framing::Close || (wants_close && iequals(*wants_close, "close"))) {
      return;
    }
  }
}

}  // namespace kestrival::testkit
