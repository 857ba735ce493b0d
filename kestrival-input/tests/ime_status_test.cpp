// The input-method status record and its sentence.
#include <gtest/gtest.h>

#include "kestrival/input/ime/status.hpp"

namespace kestrival::input::ime {
namespace {

TEST(ImeStatus, DetailIsTheFirstMissingStateFromTheTop) {
  struct Case {
    bool installed, registered, enabled, connected, active;
    const char* detail;
  };
  // The first row lacks only the installation and the second lacks everything, yet both give the
  // same sentence: the topmost gap decides, whatever the later flags say. The rows after them move
  // that gap down one state at a time, until the last has none.
  const Case cases[] = {
      {false, true, true, true, true,
       "未安装 KestrivalIME.app，请先运行 client/macos-ime/build.sh --install"},
      {false, false, false, false, false,
       "未安装 KestrivalIME.app，请先运行 client/macos-ime/build.sh --install"},
      {true, false, true, true, true, "已安装 KestrivalIME.app，但尚未向 macOS 注册输入法"},
      {true, true, false, true, true,
       "已注册 Kestrival 语音输入法，请在「系统设置 → 键盘 → 输入法」中启用，或点击一键启用"},
      {true, true, true, false, true, "原生系统输入法已启用，首次按住鼠标 SW1 时将自动唤醒连接"},
      {true, true, true, true, false,
       "原生系统输入法已就绪，按住鼠标 SW1 将自动瞬切并在光标原地流式上字"},
      {true, true, true, true, true, "原生系统输入法已连接并处于光标活跃状态（零剪贴板直输）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    const ImeStatus got =
        format_ime_status(c.installed, c.registered, c.enabled, c.connected, c.active);
    // The leading true is the supported field. The five flags come back as passed, even in a mix
    // such as not installed yet active.
    EXPECT_EQ(got, (ImeStatus{true, c.installed, c.registered, c.enabled, c.connected, c.active,
                              c.detail}));
  }
}

// The whole text is compared, so a moved key or an added space fails too.
TEST(ImeStatus, JsonKeysInFieldOrder) {
  EXPECT_EQ(json::to_text(format_ime_status(true, true, true, false, false)),
            R"({"supported":true,"installed":true,"registered":true,"enabled":true,)"
            R"("connected":false,"active":false,)"
            R"("detail":"原生系统输入法已启用，首次按住鼠标 SW1 时将自动唤醒连接"})");
}

}  // namespace
}  // namespace kestrival::input::ime
