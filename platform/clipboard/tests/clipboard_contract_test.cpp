// The clipboard port's contract, one table run on each backend: the in-memory fake the engine's
// tests use, and xclip on a display of the test's own (Xvfb).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrival/base/process.hpp"
#include "kestrival/platform/clipboard.hpp"
#include "kestrival/platform/clipboard/in_memory_fake.hpp"
#include "kestrival/platform/clipboard/xclip.hpp"
#include "kestrival/testkit/backend_contract.hpp"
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
    auto out = process::Command("xclip")
                   .args({"-selection", selection, "-o", "-display", server_->display()})
                   .output(testkit::real_time_limit(), 1 << 20);
    EXPECT_TRUE(out && out->status.success());
    return out ? out->stdout_bytes : std::string("(nothing)");
  }

  std::unique_ptr<testkit::Xvfb> server_;
  std::unique_ptr<XclipClipboard> clipboard_;
};

template <class Backend>
using ClipboardContract = testkit::BackendContract<Backend>;

using Backends = ::testing::Types<InMemoryBackend, XclipBackend>;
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
  }
}

// The primary selection, which some terminals paste, is set apart from the clipboard.
TYPED_TEST(ClipboardContract, ThePrimarySelectionIsSetApart) {
  ASSERT_TRUE(this->backend_.clipboard().set_text("剪贴板"));
  ASSERT_TRUE(this->backend_.clipboard().set_primary_selection("选区 -o"));
  EXPECT_EQ(this->backend_.read_back(), "剪贴板");
  EXPECT_EQ(this->backend_.read_back_primary(), "选区 -o");
}

}  // namespace
}  // namespace kestrival::platform
