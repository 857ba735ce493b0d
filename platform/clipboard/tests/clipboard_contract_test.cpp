// The clipboard port's contract, one table run on each backend: the in-memory fake the engine's
// tests use, xclip on a display of the test's own (Xvfb), and wl-copy and both clipboards together
// in a headless sway of the test's own (with Xwayland).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrival/base/process.hpp"
#include "kestrival/platform/clipboard.hpp"
#include "kestrival/platform/clipboard/both.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/clipboard/wl_copy.hpp"
#include "kestrival/platform/clipboard/xclip.hpp"
#include "kestrival/testkit/backend_contract.hpp"
#include "kestrival/testkit/sway_session.hpp"
#include "kestrival/testkit/threads.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::platform {
namespace {

class InMemoryBackend {
 public:
  static constexpr const char* kName = "InMemory";
  bool start(std::string&) { return true; }
  Clipboard& clipboard() { return clipboard_; }
  std::string read_back() { return clipboard_.content().value_or("(nothing)"); }
  std::string read_back_primary() { return clipboard_.primary_selection().value_or("(nothing)"); }

 private:
  InMemoryClipboard clipboard_;
};

// What another X client reads from `display`'s selection.
std::string xclip_read(const std::string& display, const std::string& selection) {
  auto out = process::Command("xclip")
                 .args({"-selection", selection, "-o", "-display", display})
                 .output(testkit::real_time_limit(), 1 << 20);
  EXPECT_TRUE(out && out->status.success());
  return out ? out->stdout_bytes : std::string("(nothing)");
}

// What another Wayland client of the session reads.
std::string wl_paste(const testkit::SwaySession& session, bool primary) {
  process::Command paste("wl-paste");
  if (primary) paste.arg("--primary");
  paste.arg("--no-newline");
  for (const auto& [name, value] : session.client_env())
    paste.env(name, value);
  auto out = paste.output(testkit::real_time_limit(), 1 << 20);
  EXPECT_TRUE(out && out->status.success());
  return out ? out->stdout_bytes : std::string("(nothing)");
}

// What another Wayland client of the session reads.
class WlCopyBackend {
 public:
  static constexpr const char* kName = "WlCopy";
  bool start(std::string& why) {
    session_ = testkit::SwaySession::start(why);
    if (!session_) return false;
    clipboard_ =
        std::make_unique<WaylandClipboard>(session_->wayland_display(), session_->runtime_dir());
    return true;
  }
  Clipboard& clipboard() { return *clipboard_; }
  std::string read_back() { return wl_paste(*session_, false); }
  std::string read_back_primary() { return wl_paste(*session_, true); }

 private:
  std::unique_ptr<testkit::SwaySession> session_;
  std::unique_ptr<WaylandClipboard> clipboard_;
};

// Both clipboards of the session: a Wayland client and an X client read the same.
class BothBackend {
 public:
  static constexpr const char* kName = "Both";
  bool start(std::string& why) {
    session_ = testkit::SwaySession::start(why);
    if (!session_) return false;
    clipboard_ = std::make_unique<BothClipboards>(
        std::make_unique<XclipClipboard>(session_->x_display()),
        std::make_unique<WaylandClipboard>(session_->wayland_display(), session_->runtime_dir()));
    return true;
  }
  Clipboard& clipboard() { return *clipboard_; }
  std::string read_back() { return same(wl_paste(*session_, false), "clipboard"); }
  std::string read_back_primary() { return same(wl_paste(*session_, true), "primary"); }

 private:
  std::string same(std::string wayland, const std::string& selection) {
    EXPECT_EQ(xclip_read(session_->x_display(), selection), wayland) << selection;
    return wayland;
  }
  std::unique_ptr<testkit::SwaySession> session_;
  std::unique_ptr<Clipboard> clipboard_;
};

// What another client of the display reads from its clipboard.
class XclipBackend {
 public:
  static constexpr const char* kName = "Xclip";
  bool start(std::string& why) {
    server_ = testkit::Xvfb::start(why);
    if (!server_) return false;
    clipboard_ = std::make_unique<XclipClipboard>(server_->display());
    return true;
  }
  Clipboard& clipboard() { return *clipboard_; }
  std::string read_back() { return read("clipboard"); }
  std::string read_back_primary() { return read("primary"); }

 private:
  std::string read(const std::string& selection) {
    return xclip_read(server_->display(), selection);
  }

  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<XclipClipboard> clipboard_;
};

template <class Backend>
using ClipboardContract = testkit::BackendContract<Backend>;

using Backends = ::testing::Types<InMemoryBackend, XclipBackend, WlCopyBackend, BothBackend>;
TYPED_TEST_SUITE(ClipboardContract, Backends, testkit::BackendNames);

TYPED_TEST(ClipboardContract, HoldsTheTextSetLastExactly) {
  const std::string texts[] = {
      "plain text",
      "你好，世界。😀👍",
      "-n -selection primary $(touch /tmp/x) `id` \"quoted\" 'single'\nsecond line\n",
      std::string(200000, 'x'),
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(this->backend_.clipboard().set_text(text));
    EXPECT_EQ(this->backend_.read_back(), text);
    EXPECT_EQ(this->backend_.clipboard().text(), text);
  }
}

// The primary selection, which some terminals paste, is set apart from the clipboard.
TYPED_TEST(ClipboardContract, ThePrimarySelectionIsSetApart) {
  ASSERT_TRUE(this->backend_.clipboard().set_text("剪贴板"));
  ASSERT_TRUE(this->backend_.clipboard().set_primary_selection("选区 -o"));
  EXPECT_EQ(this->backend_.read_back(), "剪贴板");
  EXPECT_EQ(this->backend_.read_back_primary(), "选区 -o");
  EXPECT_EQ(this->backend_.clipboard().text(), "剪贴板");
  EXPECT_EQ(this->backend_.clipboard().primary_selection_text(), "选区 -o");
}

// A selection that nothing holds yet reads as an error, not as an empty text.
TYPED_TEST(ClipboardContract, ASelectionNothingHoldsCannotBeRead) {
  EXPECT_FALSE(this->backend_.clipboard().text());
  EXPECT_FALSE(this->backend_.clipboard().primary_selection_text());
}

}  // namespace
}  // namespace kestrival::platform
