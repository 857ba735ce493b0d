#include "kestrival/platform/clipboard/xclip.hpp"

#include <utility>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::platform {
namespace {

constexpr std::size_t kMaxErrorLine = 4096;

// What xclip wrote on its standard error, trimmed. Only read after a failed exit: then no
// background process of xclip's holds the pipe open.
std::string error_output(process::Pipe pipe, const sync::Context& ctx) {
  process::LineReader reader(std::move(pipe), kMaxErrorLine);
  std::string out;
  for (;;) {
    auto line = reader.read_line(ctx);
    if (!line || !*line) break;
    if (!out.empty()) out += '\n';
    out += **line;
  }
  return std::string(text::trim(out));
}

}  // namespace

// xclip's first process exits once it has read the text, and a background one of its own takes
// the selection a moment later: the text counts as set once another client reads it back.
Result<void, std::string> XclipClipboard::wait_until_served(const sync::Context& ctx,
                                                            std::string_view selection,
                                                            std::string_view text) const {
  for (;;) {
    auto out = command(selection, {"-o"}).output(ctx, text.size() + 1);
    if (out && out->status.success() && out->stdout_bytes == text) return {};
    if (ctx.expired()) return fail(std::string("xclip did not take the clipboard in time"));
    (void)sync::sleep_for(ctx, timings_.poll);
  }
}

process::Command XclipClipboard::command(std::string_view selection,
                                         std::vector<std::string> args) const {
  process::Command command("xclip");
  command.args({"-selection", std::string(selection)}).args(std::move(args));
  if (!display_name_.empty()) command.args({"-display", display_name_});
  return command;
}

XclipClipboard::XclipClipboard(std::string display_name, sync::Clock& clock, XclipTimings timings)
    : display_name_(std::move(display_name)), clock_(clock), timings_(timings) {}

Result<void, std::string> XclipClipboard::set_text(std::string_view text) {
  return set_selection("clipboard", text);
}

Result<void, std::string> XclipClipboard::set_primary_selection(std::string_view text) {
  return set_selection("primary", text);
}

Result<void, std::string> XclipClipboard::set_selection(std::string_view selection,
                                                        std::string_view text) const {
  process::Command command = this->command(selection, {"-in"});
  command.stdin_mode(process::Stdio::Pipe)
      .stdout_mode(process::Stdio::Null)
      .stderr_mode(process::Stdio::Pipe);
  auto child = command.spawn();
  if (!child) return fail("cannot run xclip: " + process::display(child.error()));

  const sync::Context ctx = sync::Context(clock_).child(timings_.finish);
  process::Pipe in = child->take_stdin();
  const auto written = in.write_all(ctx, text);
  in.close();
  process::Pipe err = child->take_stderr();
  const auto status = child->wait(ctx);
  if (!status) return fail("xclip did not finish: " + process::display(status.error()));
  if (!status->success()) {
    const std::string why = error_output(std::move(err), ctx);
    const std::string head = "xclip failed (" + process::display(*status) + ")";
    return fail(why.empty() ? head : head + ": " + why);
  }
  if (!written) return fail("cannot write to xclip: " + process::display(written.error()));
  return wait_until_served(ctx, selection, text);
}

}  // namespace kestrival::platform
