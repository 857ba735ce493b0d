// The serial queue behind DispatchQueue::create, with what the simulated radio asks of it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrival/base/sync/task.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/platform/corebluetooth.hpp"

namespace kestrival::platform::corebluetooth::detail {

class SerialQueue final : public DispatchQueue {
 public:
  // Shared with the thread's body, which outlives the queue object when the last reference
  // goes on the queue's own thread.
  struct Core {
    std::mutex mutex;
    sync::detail::WakerList wakers;
    std::deque<sync::UniqueFunction<void()>> tasks;
    bool closed = false;
    bool running = false;
    std::thread::id thread;
  };

  static std::shared_ptr<SerialQueue> create(std::string label);
  ~SerialQueue() override;

  const std::string& label() const override { return label_; }
  bool async(sync::UniqueFunction<void()> task) override;
  bool is_current() const override;
  // Nothing queued and no task running.
  bool idle() const;

 private:
  SerialQueue(std::string label, std::shared_ptr<Core> core)
      : label_(std::move(label)), core_(std::move(core)) {}
  static void run(Core& core, const sync::Context& ctx);

  std::string label_;
  std::shared_ptr<Core> core_;
  std::optional<sync::Task> thread_;
};

}  // namespace kestrival::platform::corebluetooth::detail
