// The companion input method "KestrivalIME.app" among the system's keyboard input sources:
// whether it is installed, registered and enabled, registering and enabling it, reading the
// selected source, and selecting the input method or any source by identifier.
//
// The input-source calls run on the main thread through run_on_main; every member may be called
// from any thread, and callers elsewhere block until the main thread has run their work (so they
// must not hold a lock the main thread may need). The system's failures are absorbed into the
// results (no list reads as not registered, not selected, no identifier); only
// register_and_enable_ime reports errors. Nothing here keeps state besides the port's reference
// and the main thread's poster.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/input/ime/status.hpp"
#include "kestrival/platform/input_sources.hpp"

namespace kestrival::input::ime {

// The identifier the companion input method declares; a source belongs to it when its
// identifier begins with this text.
inline constexpr std::string_view ime_input_source_id = "com.kestrival.inputmethod.Kestrival";

// $HOME (or "/Users/Shared" when HOME is not set) / "Library" / "Input Methods" /
// "KestrivalIME.app".
[[nodiscard]] std::filesystem::path ime_bundle_path();
// "Contents/MacOS/KestrivalIME" inside the bundle exists and is a regular file.
[[nodiscard]] bool is_ime_installed();

// The text of a system string: none for an absent one, for one of 512 bytes or more (the
// conversion buffer holds 511 and a terminating zero) and for bytes that are not UTF-8; else the
// text up to its first zero byte.
[[nodiscard]] std::optional<std::string> cfstring_to_string(
    const std::optional<std::string>& system_string);

struct SourceState {
  bool registered = false;  // a source of the input method is installed
  bool enabled = false;     // one of them is enabled
  friend bool operator==(const SourceState&, const SourceState&) = default;
};

class ImeInputSources {
 public:
  // `port` must outlive this object and the work of every call: a caller whose context stops
  // leaves its work queued on the main thread. Once the main thread is gone every call fails at
  // once, as for work the main thread dropped.
  ImeInputSources(platform::InputSources& port, sync::MainPoster main,
                  std::string ime_source_id = std::string(ime_input_source_id));

  // Each waits with ctx for the main thread; throws sync::Cancelled when ctx is stopped and
  // std::logic_error when the main thread dropped the work (run_on_main).
  [[nodiscard]] SourceState find_source_state(const sync::Context& ctx) const;
  [[nodiscard]] std::optional<std::string> current_input_source_id(const sync::Context& ctx) const;
  // Selects the first enabled, selectable source of the input method that the system accepts.
  [[nodiscard]] bool select_kestrival_ime(const sync::Context& ctx) const;
  // Selects the enabled, selectable source whose identifier is exactly `id`.
  [[nodiscard]] bool select_input_source_by_id(const sync::Context& ctx, std::string id) const;
  // Registers the bundle, enables every source of the input method and reports the new system
  // state (connected and active false: the bridge knows those). Fails with
  // "尚未安装 KestrivalIME.app（预期路径: {bundle path}）", "创建 CFString 路径失败",
  // "创建 CFURL 失败" or the text of a path holding a zero byte.
  [[nodiscard]] Result<ImeStatus, std::string> register_and_enable_ime(
      const sync::Context& ctx) const;

  [[nodiscard]] const std::string& ime_source_id() const { return ime_source_id_; }
  // Whether `id` names a source of the input method.
  [[nodiscard]] bool is_ime_source(std::string_view id) const;

 private:
  platform::InputSources& port_;
  sync::MainPoster main_;
  std::string ime_source_id_;
};

}  // namespace kestrival::input::ime
