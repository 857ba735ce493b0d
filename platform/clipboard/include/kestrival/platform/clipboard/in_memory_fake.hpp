// A clipboard held in memory, which a test reads back and can make fail.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "kestrival/platform/clipboard.hpp"

namespace kestrival::platform {

class InMemoryClipboard final : public Clipboard {
 public:
  Result<void, std::string> set_text(std::string_view text) override;
  // Sets the primary selection, failing as set_text does.
  Result<void, std::string> set_primary_selection(std::string_view text) override;

  // The content, and the primary selection's; failing while fail_with is set, and with "nothing
  // is selected" while nothing was set.
  Result<std::string, std::string> text() override;
  Result<std::string, std::string> primary_selection_text() override;

  // While set, every set_text fails with this text and leaves the content as it was.
  void fail_with(std::optional<std::string> error);
  // The content: none until something was set.
  void set_content(std::optional<std::string> content);
  [[nodiscard]] std::optional<std::string> content() const;
  // The primary selection's content: none until something was set.
  void set_primary_selection_content(std::optional<std::string> content);
  [[nodiscard]] std::optional<std::string> primary_selection() const;
  // Calls of set_text so far, failed ones included.
  [[nodiscard]] std::size_t sets() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> content_;
  std::optional<std::string> primary_selection_;
  std::optional<std::string> error_;
  std::size_t sets_ = 0;
};

}  // namespace kestrival::platform
