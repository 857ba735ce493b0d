#include "transfer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "kestrival/base/sync/errors.hpp"
#include "kestrival/base/sync/lock_order.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/net/libcurl.hpp"
#include "reasons.hpp"

namespace kestrival::net::detail {
namespace {

// How often a running transfer looks at its Context: libcurl cannot be woken by it directly.
constexpr int kStopPollMs = 50;

// What the callbacks collect while libcurl runs; they never let an exception into libcurl.
struct TransferState {
  TransferState(CURL* easy, const sync::Context& ctx, const Request& request,
                std::optional<std::uint64_t> body_limit, const BodySink& sink)
      : easy(easy), ctx(ctx), request(request), body_limit(body_limit), sink(sink) {}

  CURL* easy;
  const sync::Context& ctx;
  const Request& request;
  std::optional<std::uint64_t> body_limit;
  const BodySink& sink;

  ResponseHead head;
  bool head_complete = false;   // the final reply's header block has ended
  bool head_delivered = false;  // on_head has been called
  bool stopped_by_head = false;
  std::size_t header_bytes = 0;  // of every header line so far, trailers included
  std::size_t header_lines = 0;
  Progress progress;
  // The start, then each header line or body piece. Real time, as libcurl's own limits are:
  // the options' limits belong to the client, not to the Context's clock.
  std::chrono::steady_clock::time_point last_received{};
  std::optional<Error> failure;  // set by a callback that ended the transfer
  bool https_only = false;       // the client allows no plain http, redirects included
  bool stopped = false;          // a callback saw the Context stopped
  bool expired = false;          // a callback saw its deadline passed
  std::exception_ptr exception;
};

// libcurl may hand over many chunks in one call, so the callbacks look at the Context too. Each
// call brings something of the reply, which holds off the stall limit.
bool context_allows(TransferState& state) {
  state.last_received = std::chrono::steady_clock::now();
  state.stopped = state.ctx.stopped();
  state.expired = !state.stopped && state.ctx.expired();
  return !state.stopped && !state.expired;
}

bool is_redirect(const ResponseHead& head) {
  return head.status >= 300 && head.status <= 399 && head.status != 304 &&
         head.header("Location").has_value();
}

std::string effective_url(CURL* easy, const std::string& fallback) {
  char* url = nullptr;
  if (libcurl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    return url;
  }
  return fallback;
}

void on_header_line(TransferState& state, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new reply (an interim 1xx, or the next one after a redirect) starts over.
    const auto space = line.find(' ');
    state.head = ResponseHead{};
    state.head_complete = false;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      const auto code = line.substr(space + 1, 3);
      state.head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    }
  } else if (line.empty()) {
    // libcurl follows every redirect, or fails once past the limit: a redirect is never final.
    state.head_complete = state.head.status >= 200 && !is_redirect(state.head);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    state.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

// A server that sends header lines (or trailers) without end would otherwise grow the head
// without bound.
bool within_header_bounds(TransferState& state, std::size_t bytes) {
  state.header_bytes += bytes;
  state.header_lines += 1;
  if (state.header_bytes <= kMaxHeaderBytes && state.header_lines <= kMaxHeaderLines) return true;
  const Error::Kind kind = state.head_complete ? Error::Kind::Body : Error::Kind::Malformed;
  state.failure = Error{kind, effective_url(state.easy, state.request.url()),
                        headers_too_large(kMaxHeaderBytes, kMaxHeaderLines),
                        state.head_complete ? state.head.status : 0, 0};
  return false;
}

// A short count makes libcurl fail the transfer; the exception is rethrown once libcurl is out.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  try {
    if (!context_allows(state) || !within_header_bounds(state, size * count)) return 0;
    on_header_line(state, std::string_view(data, size * count));
  } catch (...) {
    state.exception = std::current_exception();
    return 0;
  }
  return size * count;
}

// Returns false to stop the transfer.
bool deliver_head(TransferState& state) {
  state.head_delivered = true;
  long status = 0;
  libcurl().easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
  state.head.status = static_cast<int>(status);
  state.head.url = effective_url(state.easy, state.request.url());
  state.progress.total = state.head.content_length();
  if (state.sink.on_head && !state.sink.on_head(state.head)) {
    state.stopped_by_head = true;
    return false;
  }
  return true;
}

bool deliver_chunk(TransferState& state, std::span<const char> chunk) {
  const auto limit = state.body_limit;
  if (limit && state.progress.received + chunk.size() > *limit) {
    state.failure = Error{Error::Kind::TooLarge, state.head.url, "", state.head.status, *limit};
    return false;
  }
  state.progress.received += chunk.size();
  if (state.sink.on_chunk && !state.sink.on_chunk(chunk, state.progress)) {
    state.failure = Error{Error::Kind::Aborted, state.head.url, "", state.head.status, 0};
    return false;
  }
  return true;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const size_t bytes = size * count;
  try {
    if (!context_allows(state)) return CURL_WRITEFUNC_ERROR;
    if (!state.head_delivered && !deliver_head(state)) return CURL_WRITEFUNC_ERROR;
    if (bytes > 0 && !deliver_chunk(state, std::span<const char>(data, bytes))) {
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    state.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

bool valid_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && valid_header_text(name) &&
         name.find_first_of(" \t:") == std::string_view::npos;
}

Error request_error(const Request& request, std::string reason) {
  return Error{Error::Kind::InvalidRequest, request.url(), std::move(reason), 0, 0};
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { libcurl().mime_free(mime); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The request's headers, each checked so that none can smuggle in another header line.
Result<Slist, Error> header_list(const Request& request) {
  // libcurl would otherwise send "Expect: 100-continue" before large bodies and wait for a reply
  // that many servers never send.
  Slist list(libcurl().slist_append(nullptr, "Expect:"));
  for (const auto& [name, value] : request.headers()) {
    if (!valid_header_name(name) || !valid_header_text(value)) {
      return fail(request_error(request, unsendable_header(name)));
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* longer = libcurl().slist_append(list.get(), line.c_str());
    if (longer == nullptr) return fail(request_error(request, reason_text(Reason::OutOfMemory)));
    list.release();
    list.reset(longer);
  }
  return list;
}

Result<Mime, Error> mime_body(CURL* easy, const Request& request) {
  Mime mime(libcurl().mime_init(easy));
  if (!mime) return fail(request_error(request, reason_text(Reason::OutOfMemory)));
  for (const auto& part : request.form()->parts()) {
    curl_mimepart* field = libcurl().mime_addpart(mime.get());
    bool ok = field != nullptr && libcurl().mime_name(field, part.name.c_str()) == CURLE_OK &&
              libcurl().mime_data(field, part.data.data(), part.data.size()) == CURLE_OK;
    if (ok && part.file_name)
      ok = libcurl().mime_filename(field, part.file_name->c_str()) == CURLE_OK;
    if (ok && part.content_type)
      ok = libcurl().mime_type(field, part.content_type->c_str()) == CURLE_OK;
    if (!ok) return fail(request_error(request, unbuildable_form_part(part.name)));
  }
  return mime;
}

void set_common_options(CURL* easy, CURLSH* share, const ClientOptions& options,
                        TransferState& state, char* error_buffer) {
  libcurl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const char* protocols = options.https_only ? "https" : "http,https";
  state.https_only = options.https_only;
  libcurl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  libcurl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  libcurl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  libcurl().easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  libcurl().easy_setopt(easy, CURLOPT_SHARE, share);
  libcurl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  if (options.connect_timeout) {
    libcurl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(options.connect_timeout->count()));
  }
  if (options.timeout) {
    libcurl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  }
  if (!options.user_agent.empty()) {
    libcurl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (options.ca_file) {
    libcurl().easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
    libcurl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  libcurl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_callback);
  libcurl().easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_callback);
  libcurl().easy_setopt(easy, CURLOPT_WRITEDATA, &state);
}

void set_method_and_body(CURL* easy, const Request& request, curl_mime* mime) {
  libcurl().easy_setopt(easy, CURLOPT_URL, request.url().c_str());
  if (request.method() == Method::Get) {
    libcurl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (mime != nullptr) {
    libcurl().easy_setopt(easy, CURLOPT_MIMEPOST, mime);
  } else {
    const std::string_view body = request.body() ? std::string_view(*request.body()) : "";
    libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
    libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    libcurl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  }
}

Error::Kind kind_before_head(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error::Kind::UnsupportedProtocol;
    case CURLE_URL_MALFORMAT:
      return Error::Kind::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Error::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return Error::Kind::Redirect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error::Kind::Tls;
    default:  // CURLcode is libcurl's open-ended list; everything else is a sending failure
      return Error::Kind::Send;
  }
}

bool is_http_url(std::string_view url) {
  const auto scheme = url.substr(0, url.find(':'));
  return text::eq_ignore_ascii_case(scheme, "http") || text::eq_ignore_ascii_case(scheme, "https");
}

// libcurl answers a status line it cannot read as an unsupported protocol; a refused scheme, also
// as a redirect target, is one that the effective URL then names.
Error::Kind kind_without_head(CURLcode code, const std::string& url, bool https_only) {
  if (code == CURLE_WEIRD_SERVER_REPLY) return Error::Kind::Malformed;
  const bool refused_plain =
      https_only && text::eq_ignore_ascii_case(url.substr(0, url.find(':')), "http");
  if (code == CURLE_UNSUPPORTED_PROTOCOL && is_http_url(url) && !refused_plain)
    return Error::Kind::Malformed;
  return kind_before_head(code);
}

// Whether the request has gone out, so that the reply is what libcurl was reading.
bool request_sent(CURL* easy) {
  long bytes = 0;
  return libcurl().easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &bytes) == CURLE_OK && bytes > 0;
}

// The outcome once libcurl has finished; `reason` is libcurl's text for `code`.
Result<ResponseHead, Error> outcome(TransferState& state, CURLcode code, std::string reason) {
  if (state.stopped_by_head) return state.head;
  if (state.failure) return fail(*state.failure);
  if (code == CURLE_OK) {
    if (!state.head_delivered) deliver_head(state);
    return state.head;
  }
  // libcurl refuses a header or trailer line longer than CURL_MAX_HTTP_HEADER as if it were out
  // of memory (a trailer line as a receive error with that text); once the request has gone out,
  // that is what its "out of memory" means, a status line that never ends included.
  const bool line_refused =
      code == CURLE_OUT_OF_MEMORY ||
      (state.head_complete && reason.find("Out of memory") != std::string::npos);
  if (line_refused && (state.head.status != 0 || request_sent(state.easy))) {
    const std::string url = effective_url(state.easy, state.request.url());
    const bool trailer = state.head_complete;
    return fail(Error{trailer ? Error::Kind::Body : Error::Kind::Malformed, url,
                      header_line_too_long(trailer, CURL_MAX_HTTP_HEADER),
                      trailer ? state.head.status : 0, 0});
  }
  if (state.head_complete) {
    const std::string url = effective_url(state.easy, state.request.url());
    return fail(Error{Error::Kind::Body, url, std::move(reason), state.head.status, 0});
  }
  const Error::Kind kind =
      kind_without_head(code, effective_url(state.easy, state.request.url()), state.https_only);
  return fail(Error{kind, state.request.url(), std::move(reason), 0, 0});
}

std::string curl_reason(CURLcode code, const char* error_buffer) {
  return error_buffer[0] != '\0' ? std::string(error_buffer) : libcurl().easy_strerror(code);
}

// Why drive() ended before libcurl did.
enum class Cut { None, Deadline, Stall };

// Drives the transfer until libcurl is done; returns libcurl's result, or nothing when `ctx` was
// stopped, its deadline passed or the reply went silent for the stall limit first. The stall is
// the time since anything arrived, not libcurl's low-speed check, which averages body bytes only
// and ends a slow reply that is never silent for that long.
std::optional<CURLcode> drive(Handles& handles, const TransferState& state,
                              std::optional<std::chrono::milliseconds> stall_limit, Cut& cut) {
  const sync::Context& ctx = state.ctx;
  CURLM* multi = handles.multi();
  int running = 1;
  while (running > 0) {
    if (ctx.stopped()) return std::nullopt;
    if (ctx.expired()) {
      cut = Cut::Deadline;
      return std::nullopt;
    }
    if (stall_limit && std::chrono::steady_clock::now() - state.last_received >= *stall_limit) {
      cut = Cut::Stall;
      return std::nullopt;
    }
    if (libcurl().multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running > 0 && libcurl().multi_poll(multi, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) {
      return CURLE_FAILED_INIT;
    }
  }
  int queued = 0;
  while (CURLMsg* message = libcurl().multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}

}  // namespace

Result<ResponseHead, Error> run_transfer(Handles& handles, CURLSH* share,
                                         const ClientOptions& options, const sync::Context& ctx,
                                         const Request& request,
                                         std::optional<std::uint64_t> body_limit,
                                         const BodySink& sink) {
  sync::debug::check_wait_allowed();
  ctx.throw_if_stopped();
  CURL* easy = handles.easy();
  auto headers = header_list(request);
  if (!headers) return fail(headers.error());
  Mime mime;
  if (request.form()) {
    auto built = mime_body(easy, request);
    if (!built) return fail(built.error());
    mime = std::move(*built);
  }
  TransferState state(easy, ctx, request, body_limit, sink);
  state.last_received = std::chrono::steady_clock::now();
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_common_options(easy, share, options, state, error_buffer);
  set_method_and_body(easy, request, mime.get());
  libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());

  libcurl().multi_add_handle(handles.multi(), easy);
  Cut cut = Cut::None;
  const auto code = drive(handles, state, options.stall_limit, cut);
  libcurl().multi_remove_handle(handles.multi(), easy);
  // The handles outlive this call in the pool; nothing may point at this frame any more.
  libcurl().easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  if (state.exception) std::rethrow_exception(state.exception);
  if (state.stopped || (!code && cut == Cut::None)) throw sync::Cancelled();
  if (!state.expired && cut == Cut::Stall) {
    return outcome(state, CURLE_OPERATION_TIMEDOUT, nothing_received(*options.stall_limit));
  }
  if (state.expired || !code)
    return outcome(state, CURLE_OPERATION_TIMEDOUT, sync::display(sync::WaitStatus::TimedOut));
  return outcome(state, *code, curl_reason(*code, error_buffer));
}

}  // namespace kestrival::net::detail
