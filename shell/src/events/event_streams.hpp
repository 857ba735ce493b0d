// The pages' server-sent event streams: each open stream is a subscriber for one window label,
// with the queue of frames it has yet to send; an event emitted to a label is queued on each of
// that label's streams, and the stream's own thread writes them out.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/json.hpp"

namespace kestrival::shell {

class EventStreams {
 public:
  // One event to the streams of `label`, or of every label.
  void broadcast(std::optional<std::string_view> label, std::string_view event,
                 const json::Value& payload);
  // Answers the request on `fd` with the stream of `label` and writes its frames (and a
  // keep-alive comment every 15 s of quiet) until the page goes (seen while idle too: its close
  // ends the stream at once) or close_all() is called.
  void stream(int fd, std::string label);
  // Ends every stream, and any opened after.
  void close_all();

 private:
  struct Subscriber;

  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace kestrival::shell
