/*
 * Keeps posted events in a bounded queue, each stamped with the clock's time, and answers the
 * permission, focus and event-creation calls from settable state. One mutex guards all the
 * changing state, so one thread may set answers and read records while another posts. Creating an
 * event only counts the call; an event is recorded when it is posted.
 */
#include "kestrival/platform/keyboard/recording_fake.hpp"

#include <iterator>

namespace kestrival::platform {

bool RecordingKeyboard::is_trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

std::optional<bool> RecordingKeyboard::is_trusted_with_prompt() {
  std::lock_guard lock(mutex_);
  ++prompts_;
  // Two levels of optional: the outer one unset falls back to trusted_, while an outer value
  // holding nullopt is returned as it is. The answer is taken before the grant, so with no answer
  // set and trusted_ false, a granting prompt returns false and the next one true.
  std::optional<bool> answer = prompt_answer_.value_or(trusted_);
  if (grant_on_prompt_) trusted_ = true;
  return answer;
}

ListenAccess RecordingKeyboard::listen_access() {
  std::lock_guard lock(mutex_);
  return listen_access_;
}

std::optional<KeyEvent> RecordingKeyboard::create_event(std::uint16_t key_code, bool down) {
  std::lock_guard lock(mutex_);
  // The counter moves on failed calls too, so each index fails at most once: after fail_create(1)
  // on a new keyboard the second call gives nullopt and the third succeeds.
  if (failing_creates_.contains(creates_++)) return std::nullopt;
  return KeyEvent{
      down ? KeyEventType::KeyDown : KeyEventType::KeyUp, key_code, key_flags::none, {}};
}

Result<void, std::string> RecordingKeyboard::post(const KeyEvent& event) {
  std::lock_guard lock(mutex_);
  // Without this return, a limit of 0 would equal the empty queue's size and pop_front would run
  // on an empty deque.
  if (kept_ == 0) return {};
  if (posted_.size() == kept_) posted_.pop_front();
  posted_.push_back({event, clock_.now()});
  return {};
}

void RecordingKeyboard::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void RecordingKeyboard::set_prompt_answer(std::optional<std::optional<bool>> answer) {
  std::lock_guard lock(mutex_);
  prompt_answer_ = answer;
}

void RecordingKeyboard::set_grant_on_prompt(bool grant) {
  std::lock_guard lock(mutex_);
  grant_on_prompt_ = grant;
}

void RecordingKeyboard::set_listen_access(ListenAccess access) {
  std::lock_guard lock(mutex_);
  listen_access_ = access;
}

void RecordingKeyboard::fail_create(std::size_t index) {
  std::lock_guard lock(mutex_);
  failing_creates_.insert(index);
}

std::vector<RecordingKeyboard::Posted> RecordingKeyboard::posted() const {
  std::lock_guard lock(mutex_);
  return {posted_.begin(), posted_.end()};
}

std::vector<RecordingKeyboard::Posted> RecordingKeyboard::take_posted() {
  std::deque<Posted> taken;
  {
    std::lock_guard lock(mutex_);
    // Posting threads wait only for the swap; the vector is built after the lock is released.
    taken.swap(posted_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<KeyEvent> RecordingKeyboard::posted_events() const {
  std::lock_guard lock(mutex_);
  std::vector<KeyEvent> events;
  for (const Posted& p : posted_)
    events.push_back(p.event);
  return events;
}

std::size_t RecordingKeyboard::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::size_t RecordingKeyboard::creates() const {
  std::lock_guard lock(mutex_);
  return creates_;
}

bool RecordingKeyboard::focused_on_terminal() {
  std::lock_guard lock(mutex_);
  return focused_on_terminal_;
}

void RecordingKeyboard::set_focused_on_terminal(bool terminal) {
  std::lock_guard lock(mutex_);
  focused_on_terminal_ = terminal;
}

}  // namespace kestrival::platform
