#include "smp_service.hpp"

#include <algorithm>
#include <string_view>

#include "kestrival/base/crypto.hpp"
#include "kestrival/protocol/cbor.hpp"
#include "kestrival/protocol/smp.hpp"
#include "uuids.hpp"

namespace kestrival::sim {
namespace {

namespace smp = protocol::smp;
namespace cbor = protocol::cbor;

constexpr std::uint32_t kRcInvalid = 3;
constexpr std::uint32_t kRcNotFound = 5;
constexpr std::uint32_t kRcBadState = 6;
constexpr std::uint32_t kRcNotSupported = 8;

// CBOR items appended one after the other; arrays are written by hand (the writer has none).
class Out {
 public:
  Out& map(std::size_t n) {
    return put([&](cbor::Writer& w) { w.map(n); });
  }
  Out& text(std::string_view v) {
    return put([&](cbor::Writer& w) { w.text(v); });
  }
  Out& uint(std::uint64_t v) {
    return put([&](cbor::Writer& w) { w.uint(v); });
  }
  Out& bytes(std::span<const std::uint8_t> v) {
    return put([&](cbor::Writer& w) { w.bytes(v); });
  }
  Out& boolean(bool v) {
    return put([&](cbor::Writer& w) { w.boolean(v); });
  }
  Out& array(std::size_t n) {
    if (n < 24) {
      out_.push_back(static_cast<std::uint8_t>(0x80 + n));
    } else {
      out_.insert(out_.end(),
                  {0x99, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)});
    }
    return *this;
  }
  Out& raw(std::uint8_t byte) {
    out_.push_back(byte);
    return *this;
  }
  Bytes take() { return std::move(out_); }

 private:
  template <class F>
  Out& put(F&& f) {
    cbor::Writer w;
    f(w);
    out_.insert(out_.end(), w.data().begin(), w.data().end());
    return *this;
  }
  Bytes out_;
};

Bytes rc_body(std::uint32_t rc) {
  return Out().map(1).text("rc").uint(rc).take();
}

SlotImage initial_image(const SmpConfig& config) {
  if (config.running_image) {
    if (auto image = read_mcuboot_image(*config.running_image)) return *image;
  }
  const std::string seed = "kestrival-sim firmware " + config.running_version;
  const auto digest =
      crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
  return {Bytes(digest.begin(), digest.end()), config.running_version};
}

}  // namespace

struct SmpService::Request {
  smp::SmpHeader header;
  std::optional<std::uint64_t> off;
  std::optional<std::uint64_t> len;
  std::optional<Bytes> data;
  std::optional<Bytes> hash;
  std::optional<bool> confirm;
  bool readable = true;
};

namespace {

// Reads the keys the server knows; any other key is skipped. False when the body is no map of
// the expected kinds.
bool read_body(std::span<const std::uint8_t> body, std::optional<std::uint64_t>& off,
               std::optional<std::uint64_t>& len, std::optional<Bytes>& data,
               std::optional<Bytes>& hash, std::optional<bool>& confirm) {
  cbor::Reader in(body);
  auto map = in.enter_map("a request map");
  if (!map) return false;
  for (;;) {
    auto more = in.next(*map);
    if (!more) return false;
    if (!*more) return true;
    auto key = in.text("a key");
    if (!key) return false;
    bool ok = true;
    auto integer = [&](std::optional<std::uint64_t>& into) {
      auto v = in.integer("an unsigned integer");
      ok = v && !v->negative;
      if (ok) into = v->argument;
    };
    auto bytes = [&](std::optional<Bytes>& into) {
      auto v = in.bytes("a byte string");
      ok = v.has_value();
      if (ok) into = std::move(*v);
    };
    if (*key == "off") {
      integer(off);
    } else if (*key == "len") {
      integer(len);
    } else if (*key == "data") {
      bytes(data);
    } else if (*key == "hash") {
      bytes(hash);
    } else if (*key == "confirm") {
      auto v = in.boolean("a boolean");
      ok = v.has_value();
      if (ok) confirm = *v;
    } else {
      ok = in.skip().has_value();
    }
    if (!ok) return false;
  }
}

}  // namespace

SmpService::SmpService(MouseContext& mouse, SmpConfig config, const MouseTimings& timings)
    : mouse_(mouse), config_(std::move(config)), timings_(timings) {}

ImageSlots& SmpService::running_slots() const {
  if (!slots_) slots_.emplace(initial_image(config_));
  return *slots_;
}

cb::SimServiceSpec SmpService::spec() const {
  using P = cb::CBCharacteristicProperties;
  return {cbuuid(transport::SMP_SERVICE_UUID),
          {{cbuuid(transport::SMP_CHAR_UUID), P::WriteWithoutResponse | P::Notify}}};
}

void SmpService::set_faults(SmpFaults faults) {
  faults_ = std::move(faults);
  chunks_ = 0;
}

cb::SimResponse SmpService::write(cb::LinkId link, const cb::CBUUID& characteristic,
                                  const Bytes& data, bool with_response) {
  if (characteristic != cbuuid(transport::SMP_CHAR_UUID))
    return MouseService::write(link, characteristic, data, with_response);
  // A write longer than the link takes never reaches the server.
  if (config_.max_write && data.size() > *config_.max_write) return cb::SimResponse::ok();
  auto& buffer = buffers_[link];
  buffer.insert(buffer.end(), data.begin(), data.end());
  take_frames(link);
  return cb::SimResponse::ok();
}

void SmpService::take_frames(cb::LinkId link) {
  auto& buffer = buffers_[link];
  while (buffer.size() >= smp::kHeaderBytes) {
    const std::size_t len = (std::size_t{buffer[2]} << 8) | buffer[3];
    if (buffer.size() < smp::kHeaderBytes + len) return;
    const Bytes bytes(buffer.begin(), buffer.begin() + static_cast<long>(smp::kHeaderBytes + len));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(bytes.size()));
    auto frame = smp::parse_smp_frame(bytes);
    if (!frame) continue;  // an op the protocol does not have: dropped
    Request request;
    request.header = frame->header;
    request.readable = read_body(frame->body, request.off, request.len, request.data, request.hash,
                                 request.confirm);
    const auto& h = request.header;
    requests_.push_back({h.group, h.id, h.op, h.seq});
    send(link, static_cast<std::uint8_t>(h.op | 1), h.group, h.seq, h.id, answer(request));
  }
}

SmpService::Answer SmpService::answer(const Request& request) {
  const auto& h = request.header;
  if (h.group == smp::kGroupImage && h.id == smp::kIdImageState && h.op == smp::kOpRead)
    return image_state();
  if (h.group == smp::kGroupImage && h.id == smp::kIdImageState && h.op == smp::kOpWrite)
    return state_write(request);
  if (h.group == smp::kGroupImage && h.id == smp::kIdImageUpload && h.op == smp::kOpWrite)
    return upload(request);
  if (h.group == smp::kGroupOs && h.id == smp::kIdOsReset && h.op == smp::kOpWrite) return reset();
  return {rc_body(kRcNotSupported)};
}

SmpService::Answer SmpService::image_state() const {
  if (faults_.state_rc) return {rc_body(*faults_.state_rc)};
  auto records = running_slots().records();
  for (auto& record : records) {
    if (record.slot == 1 && faults_.wrong_slot_hash && !record.hash.empty()) record.hash[0] ^= 0xFF;
  }
  Out out;
  out.map(faults_.state_rc_zero ? 3 : 2);
  if (faults_.state_rc_zero) out.text("rc").uint(0);
  out.text("images").array(records.size());
  for (const auto& r : records) {
    out.map(9).text("image").uint(0).text("slot").uint(r.slot).text("version").text(r.version);
    out.text("hash");
    if (faults_.hash_as_array) {
      out.array(r.hash.size());
      for (auto b : r.hash)
        out.uint(b);
    } else if (faults_.hash_in_chunks) {
      const auto half = static_cast<long>(r.hash.size() / 2);
      out.raw(0x5F)
          .bytes(Bytes(r.hash.begin(), r.hash.begin() + half))
          .bytes(Bytes(r.hash.begin() + half, r.hash.end()))
          .raw(0xFF);
    } else {
      out.bytes(r.hash);
    }
    out.text("bootable").boolean(r.bootable).text("pending").boolean(r.pending);
    out.text("confirmed").boolean(r.confirmed).text("active").boolean(r.active);
    out.text("permanent").boolean(false);
  }
  out.text("splitStatus").uint(0);
  return {out.take()};
}

SmpService::Answer SmpService::state_write(const Request& request) {
  if (!request.readable) return {rc_body(kRcInvalid)};
  if (request.confirm.value_or(false)) {
    running_slots().confirm_running();
    return image_state();
  }
  if (faults_.test_rc) return {rc_body(*faults_.test_rc)};
  if (!request.hash) return {rc_body(kRcInvalid)};
  if (!faults_.test_without_pending && !running_slots().mark_test(*request.hash))
    return {rc_body(kRcNotFound)};
  if (!faults_.test_answer_other_hash) return image_state();
  const bool before = faults_.wrong_slot_hash;
  faults_.wrong_slot_hash = true;
  auto answer = image_state();
  faults_.wrong_slot_hash = before;
  return answer;
}

SmpService::Answer SmpService::upload_answer(std::uint32_t rc, std::uint64_t off,
                                             std::uint32_t chunk) const {
  Answer answer;
  if (faults_.corrupt_at_chunk == chunk) {
    answer.body = {0xA2, 0x62, 'r', 'c'};  // a map of two whose first key breaks off
  } else {
    const std::size_t entries = (faults_.omit_rc ? 0 : 1) + (faults_.omit_off ? 0 : 1);
    Out out;
    out.map(entries);
    if (!faults_.omit_rc) out.text("rc").uint(rc);
    if (!faults_.omit_off) out.text("off").uint(off);
    answer.body = out.take();
  }
  if (faults_.silent_at_chunk == chunk) answer.silent = true;
  if (faults_.late_at_chunk == chunk) answer.delay = timings_.late_answer;
  if (faults_.wrong_seq_at_chunk == chunk) answer.wrong_seq_first = true;
  return answer;
}

SmpService::Answer SmpService::upload(const Request& request) {
  const std::uint32_t chunk = chunks_++;
  if (faults_.rc_at_chunk == chunk) return {rc_body(faults_.rc)};
  // The running image may be the only way back: no upload until it is confirmed.
  if (!running_slots().running_confirmed()) return {rc_body(kRcBadState)};
  if (!request.readable || !request.off || !request.data) return {rc_body(kRcInvalid)};
  const std::uint64_t off = *request.off;
  const auto& data = *request.data;
  if (off == 0 && request.len) {
    upload_ = Upload{*request.len, {}};
    running_slots().erase_secondary();
  }
  const std::uint64_t expected = upload_ ? upload_->data.size() : 0;
  if (upload_ && off == expected) {
    if (off + data.size() > upload_->len) return {rc_body(kRcInvalid)};
    const bool stalled = faults_.stall_at && expected >= *faults_.stall_at;
    if (!stalled && !data.empty()) {
      const std::size_t taken = std::min(data.size(), faults_.take_per_chunk.value_or(data.size()));
      upload_->data.insert(upload_->data.end(), data.begin(), data.begin() + taken);
      if (upload_->data.size() == upload_->len) finish_upload();
    }
  }
  std::uint64_t answered = upload_ ? upload_->data.size() : 0;
  if (faults_.rewind_at_chunk == chunk && upload_) {
    upload_->data.resize(std::min<std::uint64_t>(faults_.rewind_to, upload_->data.size()));
    answered = upload_->data.size();
  }
  if (faults_.beyond_len_at_chunk == chunk) answered = (upload_ ? upload_->len : 0) + 128;
  return upload_answer(0, answered, chunk);
}

void SmpService::finish_upload() {
  running_slots().write_secondary(read_mcuboot_image(upload_->data));
}

SmpService::Answer SmpService::reset() {
  Answer answer{Out().map(0).take()};
  answer.silent = !faults_.answer_reset;
  if (!faults_.ignore_reset)
    jobs_.push_back(mouse_.schedule(timings_.reset_delay, [this] { mouse_.reset(); }));
  return answer;
}

void SmpService::send(cb::LinkId link, std::uint8_t op, std::uint16_t group, std::uint8_t seq,
                      std::uint8_t id, const Answer& answer) {
  if (answer.silent) return;
  const auto len = static_cast<std::uint16_t>(answer.body.size());
  auto frame_with = [&](std::uint8_t s) {
    Bytes frame{op,
                0,
                static_cast<std::uint8_t>(len >> 8),
                static_cast<std::uint8_t>(len & 0xFF),
                static_cast<std::uint8_t>(group >> 8),
                static_cast<std::uint8_t>(group & 0xFF),
                s,
                id};
    frame.insert(frame.end(), answer.body.begin(), answer.body.end());
    return frame;
  };
  std::vector<Bytes> frames;
  if (answer.wrong_seq_first) frames.push_back(frame_with(static_cast<std::uint8_t>(seq + 1)));
  frames.push_back(frame_with(seq));
  const std::size_t piece = config_.mtu > 3 ? config_.mtu - 3 : 1;
  auto delay = answer.delay;
  for (const auto& frame : frames) {
    for (std::size_t at = 0; at < frame.size(); at += piece) {
      delay += config_.notification_latency;
      Bytes part(frame.begin() + static_cast<long>(at),
                 frame.begin() + static_cast<long>(std::min(frame.size(), at + piece)));
      jobs_.push_back(mouse_.schedule(delay, [this, link, part = std::move(part)]() mutable {
        mouse_.notify(link, cbuuid(transport::SMP_CHAR_UUID), std::move(part));
      }));
    }
  }
}

void SmpService::powered_down() {
  for (auto job : jobs_)
    mouse_.cancel(job);
  jobs_.clear();
  buffers_.clear();
  upload_.reset();
}

std::optional<sync::Clock::duration> SmpService::extra_boot_time() const {
  if (faults_.never_back) return std::nullopt;
  const auto kind = running_slots().next_boot(!faults_.bad_signature);
  const bool swaps = kind == ImageSlots::Boot::TestSwap || kind == ImageSlots::Boot::Revert;
  return swaps ? timings_.swap_time : sync::Clock::duration{};
}

void SmpService::booted() {
  running_slots().boot(!faults_.bad_signature);
  if (running_slots().running_confirmed()) return;
  switch (faults_.health) {
    case SmpFaults::Health::Healthy:
      jobs_.push_back(
          mouse_.schedule(timings_.confirm_delay, [this] { running_slots().confirm_running(); }));
      return;
    case SmpFaults::Health::Unhealthy:
      jobs_.push_back(mouse_.schedule(timings_.fail_delay, [this] { mouse_.reset(); }));
      return;
    case SmpFaults::Health::NeverConfirms:
      return;
  }
}

}  // namespace kestrival::sim
