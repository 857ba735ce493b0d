/*
 * Finds, selects and enables keyboard input sources through a platform port, and checks on disk
 * for the input method's bundle. Each method that touches the port wraps its work in a closure and
 * hands it to run_on_main together with the caller's context. Registration goes in steps: check
 * the bundle on disk, register it and enable its sources in one piece of main-thread work, then
 * list the sources again in a second piece to report the state reached. The loops over sources
 * skip one whose identifier does not convert.
 */
#include "kestrival/input/ime/input_sources.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <system_error>

#include "ime/log_target.hpp"
#include "kestrival/base/log.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/input/ime/main_dispatch.hpp"

namespace kestrival::input::ime {
namespace {

// Exclusive limit: a string of 511 bytes converts, one of 512 does not.
constexpr std::size_t kConversionBufferBytes = 512;

using platform::InputSource;
using platform::SourceFilter;

// Shares its signature with equals, so that either can be passed to select_first_on_main as
// `matches`.
bool starts_with(std::string_view id, std::string_view prefix) {
  return id.starts_with(prefix);
}

bool equals(std::string_view id, std::string_view wanted) {
  return id == wanted;
}

// The texts of register_and_enable_ime's failures.
std::string not_installed_text(const std::filesystem::path& bundle) {
  return fmt::format("尚未安装 KestrivalIME.app（预期路径: {}）", bundle.string());
}

std::string register_failure_text(platform::RegisterFailure failure) {
  switch (failure) {
    case platform::RegisterFailure::PathString:
      return "创建 CFString 路径失败";
    case platform::RegisterFailure::PathUrl:
      return "创建 CFURL 失败";
  }
  std::abort();
}

// Selects the first enabled, selectable source whose identifier `matches` the wanted one.
bool select_first_on_main(platform::InputSources& port,
                          bool (*matches)(std::string_view, std::string_view),
                          std::string_view wanted) {
  auto sources = port.list_sources(SourceFilter::Enabled);
  if (!sources) return false;
  for (const InputSource& source : *sources) {
    auto id = cfstring_to_string(source.id);
    if (!id || !matches(*id, wanted)) continue;
    // Only an explicit false rules a source out; one that does not report the property is still
    // tried.
    if (!source.select_capable.value_or(true)) continue;
    // Status 0 means selected. Any other status moves on to the next match, so when two sources
    // share the prefix and the first refuses, the second still gets its turn.
    if (port.select_source(source.handle) == 0) return true;
  }
  return false;
}

std::string nul_byte_text(std::size_t position) {
  return fmt::format("nul byte found in provided data at position: {}", position);
}

}  // namespace

std::filesystem::path ime_bundle_path() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home ? home : "/Users/Shared";
  return base / "Library" / "Input Methods" / "KestrivalIME.app";
}

bool is_ime_installed() {
  std::error_code ec;
  // The error_code overload turns a file system error into false instead of an exception. A bundle
  // directory without its executable counts as not installed.
  return std::filesystem::is_regular_file(ime_bundle_path() / "Contents" / "MacOS" / "KestrivalIME",
                                          ec);
}

std::optional<std::string> cfstring_to_string(const std::optional<std::string>& system_string) {
  if (!system_string || system_string->size() >= kConversionBufferBytes) return std::nullopt;
  std::string_view bytes = *system_string;
  // Keeps what precedes the first NUL: "ab\0cd" gives "ab". Without a NUL, find returns npos and
  // substr keeps everything. The size check above still counts the bytes after the NUL.
  bytes = bytes.substr(0, bytes.find('\0'));
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

ImeInputSources::ImeInputSources(platform::InputSources& port, sync::MainPoster main,
                                 std::string ime_source_id)
    : port_(port), main_(std::move(main)), ime_source_id_(std::move(ime_source_id)) {}

bool ImeInputSources::is_ime_source(std::string_view id) const {
  return id.starts_with(ime_source_id_);
}

// The work posted to the main thread holds the port and copies of what it compares, never this
// object: a caller whose context stops leaves its work queued, and the work may run after this
// object is gone (the port outlives every call, see the constructor).

SourceState ImeInputSources::find_source_state(const sync::Context& ctx) const {
  return run_on_main(main_, ctx, [&port = port_, ime_id = ime_source_id_] {
    SourceState state;
    auto sources = port.list_sources(SourceFilter::AllInstalled);
    if (!sources) return state;
    for (const InputSource& source : *sources) {
      auto id = cfstring_to_string(source.id);
      if (!id || !starts_with(*id, ime_id)) continue;
      state.registered = true;
      // The flags add up over all matching sources: one enabled source is enough, and a source
      // that does not report the property counts as disabled.
      if (source.enabled.value_or(false)) state.enabled = true;
    }
    return state;
  });
}

std::optional<std::string> ImeInputSources::current_input_source_id(
    const sync::Context& ctx) const {
  return run_on_main(main_, ctx, [&port = port_]() -> std::optional<std::string> {
    auto current = port.current_keyboard_source();
    if (!current) return std::nullopt;
    return cfstring_to_string(current->id);
  });
}

bool ImeInputSources::select_kestrival_ime(const sync::Context& ctx) const {
  return run_on_main(main_, ctx, [&port = port_, ime_id = ime_source_id_] {
    return select_first_on_main(port, starts_with, ime_id);
  });
}

bool ImeInputSources::select_input_source_by_id(const sync::Context& ctx, std::string id) const {
  return run_on_main(main_, ctx, [&port = port_, id = std::move(id)] {
    return select_first_on_main(port, equals, id);
  });
}

Result<ImeStatus, std::string> ImeInputSources::register_and_enable_ime(
    const sync::Context& ctx) const {
  const std::filesystem::path bundle = ime_bundle_path();
  if (!is_ime_installed()) return fail(not_installed_text(bundle));
  std::string path = text::lossy_utf8(bundle.native());
  auto registered = run_on_main(
      main_, ctx, [&port = port_, ime_id = ime_source_id_, path]() -> Result<void, std::string> {
        // Refused before the port sees the path. The position is a zero-based byte offset: "/a\0b"
        // reports 2.
        if (auto nul = path.find('\0'); nul != std::string::npos) return fail(nul_byte_text(nul));
        auto status = port.register_bundle(path);
        if (!status) return fail(register_failure_text(status.error()));
        // The status is only logged, whatever its value: enabling goes ahead, and the listing made
        // afterwards shows what took effect.
        log::debug(kLogTarget, "TISRegisterInputSource status={}", *status);
        auto sources = port.list_sources(SourceFilter::AllInstalled);
        if (!sources) return {};
        for (const InputSource& source : *sources) {
          auto id = cfstring_to_string(source.id);
          if (!id || !starts_with(*id, ime_id)) continue;
          const platform::InputSourceStatus enabled = port.enable_source(source.handle);
          log::debug(kLogTarget, "TISEnableInputSource({}) status={}", *id, enabled);
        }
        return {};
      });
  if (!registered) return fail(std::move(registered.error()));
  // Read afresh, because the statuses above never reach the caller. The last two arguments below,
  // connected and active, are fixed to false: nothing here tracks a connection.
  const SourceState state = find_source_state(ctx);
  return format_ime_status(is_ime_installed(), state.registered, state.enabled, false, false);
}

}  // namespace kestrival::input::ime
