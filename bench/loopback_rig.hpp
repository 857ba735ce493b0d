// The loopback host of the bridge benchmarks: no assets, one command (`get_hud_view`, run on the
// connection's thread and answered with given bytes, written as the client writes its answer),
// served from a thread of its own for as long as the rig lives.
#pragma once

#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "kestrival/base/json.hpp"
#include "kestrival/shell/loopback_host.hpp"

namespace kestrival::bench {

class LoopbackRig {
 public:
  explicit LoopbackRig(std::string hud_view) : commands_(std::move(hud_view)) {
    std::promise<shell::LoopbackHost*> started;
    serving_ = std::thread([&] {
      auto host = shell::LoopbackHost::start(assets_, commands_);
      started.set_value(host ? host->get() : nullptr);
      if (host) (void)(*host)->run();
    });
    host_ = started.get_future().get();
    if (!host_) serving_.join();
  }
  ~LoopbackRig() {
    if (!host_) return;
    host_->exit(0);
    serving_.join();
  }
  LoopbackRig(const LoopbackRig&) = delete;
  LoopbackRig& operator=(const LoopbackRig&) = delete;

  // The running host; none when it did not start.
  shell::LoopbackHost* host() const { return host_; }

 private:
  class HudView final : public shell::CommandDispatcher {
   public:
    explicit HudView(std::string answer) : answer_(std::move(answer)) {}
    std::optional<Runs> find(std::string_view command) const override {
      return command == "get_hud_view" ? std::optional(Runs::OnItsOwnThread) : std::nullopt;
    }
    shell::Outcome run(const shell::Call&) override { return *json::parse(answer_); }
    shell::WrittenOutcome run_written(const shell::Call&) override { return answer_; }

   private:
    std::string answer_;
  };

  class NoAssets final : public shell::AssetSource {
   public:
    std::optional<shell::ServedAsset> lookup(std::string_view) const override {
      return std::nullopt;
    }
  };

  NoAssets assets_;
  HudView commands_;
  std::thread serving_;
  shell::LoopbackHost* host_ = nullptr;
};

}  // namespace kestrival::bench
