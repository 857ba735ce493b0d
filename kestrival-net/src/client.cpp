/*
 * Runs HTTP requests through pooled libcurl handles. build() loads and initialises libcurl, then
 * sets up what the requests of one client share: options, cache and handle pool. stream() and
 * send() both go through transfer(), which borrows a handle pair, leaves the work to
 * detail::run_transfer and gives the pair back on every exit. stream() passes the caller's sink
 * on; send() supplies its own, which gathers the body in memory under a size limit.
 */
#include "kestrival/net/client.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "handles.hpp"
#include "kestrival/net/libcurl.hpp"
#include "reasons.hpp"
#include "transfer.hpp"

namespace kestrival::net {

struct HttpClient::Shared {
  ClientOptions options;
  std::unique_ptr<detail::SharedCache> cache;
  detail::HandlePool pool;  // destroyed before `cache`, which its handles used
};

namespace {

constexpr std::size_t kBodyBlockBytes = 1 << 20;

Result<void, Error> global_init() {
  const auto& curl = load_libcurl();
  if (!curl) return fail(Error{Error::Kind::Build, "", curl.error(), 0, 0});
  // A function-local static is initialised once even when several threads build clients together.
  // Later calls see the stored code, so a failed initialisation is not tried again.
  static const CURLcode code = curl->global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(Error{Error::Kind::Build, "", curl->easy_strerror(code), 0, 0});
  return {};
}

// Finds bytes 0x00 to 0x1F and 0x7F, CR and LF among them, which could otherwise start a new
// header line. The unsigned cast keeps UTF-8 bytes, negative where char is signed, from counting
// as below 0x20.
bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Returns the pair to the pool however the transfer ends, exceptions included.
class PooledHandles {
 public:
  PooledHandles(detail::HandlePool& pool, std::unique_ptr<detail::Handles> handles)
      : pool_(pool), handles_(std::move(handles)) {}
  ~PooledHandles() { pool_.release(std::move(handles_)); }
  PooledHandles(const PooledHandles&) = delete;
  PooledHandles& operator=(const PooledHandles&) = delete;

  detail::Handles& operator*() const { return *handles_; }

 private:
  detail::HandlePool& pool_;
  std::unique_ptr<detail::Handles> handles_;
};

}  // namespace

Result<HttpClient, Error> HttpClient::build(ClientOptions options) {
  // Must come first: SharedCache::create() reads the table through libcurl(), which ends the
  // process when the load has failed.
  if (auto init = global_init(); !init) return fail(init.error());
  if (has_control_character(options.user_agent)) {
    return fail(Error{Error::Kind::Build, "",
                      detail::reason_text(detail::Reason::ControlCharacterInUserAgent), 0, 0});
  }
  auto cache = detail::SharedCache::create();
  if (!cache) return fail(cache.error());
  auto shared = std::make_unique<Shared>();
  shared->options = std::move(options);
  shared->cache = std::move(*cache);
  return HttpClient(std::move(shared));
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const {
  return shared_->options;
}

Result<ResponseHead, Error> HttpClient::transfer(const sync::Context& ctx, const Request& request,
                                                 std::optional<std::uint64_t> body_limit,
                                                 const BodySink& sink) const {
  auto handles = shared_->pool.acquire();
  if (!handles) return fail(handles.error());
  // Owns the pair before the transfer starts, so it also returns to the pool when run_transfer
  // throws, as it does for a stopped Context.
  PooledHandles pooled(shared_->pool, std::move(*handles));
  return detail::run_transfer(*pooled, shared_->cache->share(), shared_->options, ctx, request,
                              body_limit, sink);
}

Result<ResponseHead, Error> HttpClient::stream(const sync::Context& ctx, const Request& request,
                                               const BodySink& sink) const {
  return transfer(ctx, request, request.body_limit(), sink);
}

Result<Response, Error> HttpClient::send(const sync::Context& ctx, const Request& request) const {
  Response response;
  const std::uint64_t limit = request.body_limit().value_or(kDefaultSendBodyLimit);
  // An announced size within the limit is taken at once. Any other body is gathered in blocks of
  // at most kBodyBlockBytes and joined when whole: one string grown by doubling would hold its
  // old and new buffer, up to three times its size, while it moves, and overshoot the limit.
  bool reserved = false;
  std::vector<std::string> blocks;
  BodySink sink;
  // Called once, before the first chunk, so a body goes wholly into response.body or wholly into
  // blocks, never partly into both.
  sink.on_head = [&](const ResponseHead& head) {
    const auto length = head.content_length();
    reserved = length && *length <= limit;
    if (reserved) response.body.reserve(static_cast<std::size_t>(*length));
    return true;
  };
  sink.on_chunk = [&](std::span<const char> chunk, const Progress&) {
    if (reserved) {
      response.body.append(chunk.data(), chunk.size());
      return true;
    }
    while (!chunk.empty()) {
      if (blocks.empty() || blocks.back().size() == kBodyBlockBytes) {
        // Past the first block the body is large: the next one takes its whole size at once.
        const bool first = blocks.empty();
        std::string& next = blocks.emplace_back();
        if (!first) next.reserve(kBodyBlockBytes);
      }
      std::string& block = blocks.back();
      // With 1040000 bytes in the block and a chunk of 16384, 8576 bytes fill the block and the
      // loop puts the other 7808 into a new one.
      const std::size_t taken = std::min(chunk.size(), kBodyBlockBytes - block.size());
      if (block.size() + taken > block.capacity()) {  // doubling, but never past one block
        block.reserve(
            std::min(kBodyBlockBytes, std::max(2 * block.capacity(), block.size() + taken)));
      }
      block.append(chunk.data(), taken);
      chunk = chunk.subspan(taken);
    }
    return true;
  };
  auto head = transfer(ctx, request, limit, sink);
  if (!head) return fail(head.error());
  response.head = std::move(*head);
  // A body that fits one block is moved, not copied. With no blocks, the body is empty or already
  // in response.body.
  if (blocks.size() == 1) {
    response.body = std::move(blocks.front());
  } else if (!blocks.empty()) {
    std::size_t size = 0;
    for (const auto& block : blocks)
      size += block.size();
    response.body.reserve(size);
    // The swap frees each block as soon as it is copied; clear() could keep its memory until the
    // whole body is joined.
    for (auto& block : blocks) {
      response.body += block;
      std::string().swap(block);
    }
  }
  return response;
}

}  // namespace kestrival::net
