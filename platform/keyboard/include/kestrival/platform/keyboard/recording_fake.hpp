// A keyboard that posts nowhere: it records the posted events with the time of its clock, and
// answers the permission checks as the test sets them. A keyboard that lives as long as the
// program (the loopback host's) keeps only its newest events, so a long session stays flat.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::platform {

class RecordingKeyboard final : public Keyboard {
 public:
  struct Posted {
    KeyEvent event;
    sync::Clock::time_point at;  // the clock's time when it was posted
  };

  // Trusted, listen access granted, every event can be created. `clock` must outlive this. Past
  // `kept` events the oldest one goes for each new one.
  explicit RecordingKeyboard(const sync::Clock& clock,
                             std::size_t kept = std::numeric_limits<std::size_t>::max())
      : clock_(clock), kept_(kept) {}

  bool is_trusted() override;
  std::optional<bool> is_trusted_with_prompt() override;
  ListenAccess listen_access() override;
  std::optional<KeyEvent> create_event(std::uint16_t key_code, bool down) override;
  Result<void, std::string> post(const KeyEvent& event) override;
  // No, until the test says otherwise.
  bool focused_on_terminal() override;

  void set_trusted(bool trusted);
  // What the prompting check answers; by default (unset) the plain check's answer. None: the
  // prompting check cannot be made.
  void set_prompt_answer(std::optional<std::optional<bool>> answer);
  // When true, the user grants the trust in the prompt: later checks answer true, while the
  // prompting check itself still answers as before.
  void set_grant_on_prompt(bool grant);
  void set_listen_access(ListenAccess access);
  void set_focused_on_terminal(bool terminal);
  // The create_event call with this index (0 for the first call on this keyboard) fails.
  void fail_create(std::size_t index);

  [[nodiscard]] std::vector<Posted> posted() const;
  // What posted() gives, then forgotten: the next call gives only the events posted after it.
  [[nodiscard]] std::vector<Posted> take_posted();
  [[nodiscard]] std::vector<KeyEvent> posted_events() const;
  // Calls of is_trusted_with_prompt so far.
  [[nodiscard]] std::size_t prompts() const;
  // Calls of create_event so far, failed ones included.
  [[nodiscard]] std::size_t creates() const;

 private:
  const sync::Clock& clock_;
  const std::size_t kept_;
  mutable std::mutex mutex_;
  bool trusted_ = true;
  std::optional<std::optional<bool>> prompt_answer_;
  bool grant_on_prompt_ = false;
  ListenAccess listen_access_ = ListenAccess::Granted;
  bool focused_on_terminal_ = false;
  std::set<std::size_t> failing_creates_;
  std::size_t creates_ = 0;
  std::size_t prompts_ = 0;
  std::deque<Posted> posted_;
};

}  // namespace kestrival::platform
