/*
 * Holds the clipboard and the primary selection as two optional strings, with one mutex guarding
 * both, the write count and an injected error. While that error is set, the four operations that
 * return a Result fail with it and leave the texts alone. The plain setters and getters bypass it,
 * so a test can arrange or inspect the content even then.
 */
#include "kestrival/platform/clipboard/in_memory_fake.hpp"

namespace kestrival::platform {

Result<void, std::string> InMemoryClipboard::set_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed attempts count too; primary selection writes do not.
  ++sets_;
  if (error_) return fail(*error_);
  content_ = std::string(text);
  return {};
}

Result<void, std::string> InMemoryClipboard::set_primary_selection(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  primary_selection_ = std::string(text);
  return {};
}

Result<std::string, std::string> InMemoryClipboard::text() {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  // Only nullopt means nothing is held; an empty string is a text and reads back as "".
  if (!content_) return fail(std::string("nothing is selected"));
  return *content_;
}

Result<std::string, std::string> InMemoryClipboard::primary_selection_text() {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  if (!primary_selection_) return fail(std::string("nothing is selected"));
  return *primary_selection_;
}

void InMemoryClipboard::set_primary_selection_content(std::optional<std::string> content) {
  std::lock_guard lock(mutex_);
  primary_selection_ = std::move(content);
}

// Passing nullopt ends the failing.
void InMemoryClipboard::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void InMemoryClipboard::set_content(std::optional<std::string> content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
}

std::optional<std::string> InMemoryClipboard::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

std::optional<std::string> InMemoryClipboard::primary_selection() const {
  std::lock_guard lock(mutex_);
  return primary_selection_;
}

std::size_t InMemoryClipboard::sets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

}  // namespace kestrival::platform
