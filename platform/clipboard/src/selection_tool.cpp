/*
 * Runs a clipboard tool as a child process and turns each way it can go wrong into one error
 * string. A write takes two steps: feed hands the text over, then wait_until_served polls a
 * reading command until the text comes back. Both take the caller's context, which bounds their
 * waiting.
 */
#include "selection_tool.hpp"

#include <utility>

#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/text.hpp"

namespace kestrival::platform::selection_tool {
namespace {

constexpr std::size_t kMaxErrorLine = 4096;

std::string error_output(process::Pipe pipe, const sync::Context& ctx) {
  process::LineReader reader(std::move(pipe), kMaxErrorLine);
  std::string out;
  for (;;) {
    auto line = reader.read_line(ctx);
    // A read error ends the loop just as the end of the output does, so whatever was gathered
    // before it is still reported.
    if (!line || !*line) break;
    if (!out.empty()) out += '\n';
    out += **line;
  }
  return std::string(text::trim(out));
}

}  // namespace

Result<void, std::string> feed(process::Command command, std::string_view tool,
                               std::string_view text, const sync::Context& ctx) {
  const std::string name(tool);
  command.stdin_mode(process::Stdio::Pipe)
      .stdout_mode(process::Stdio::Null)
      .stderr_mode(process::Stdio::Pipe);
  auto child = command.spawn();
  if (!child) return fail("cannot run " + name + ": " + process::display(child.error()));
  process::Pipe in = child->take_stdin();
  const auto written = in.write_all(ctx, text);
  // Closed before the wait: a tool that reads its input to the end would otherwise never see that
  // end, and the wait would last until ctx runs out.
  in.close();
  process::Pipe err = child->take_stderr();
  const auto status = child->wait(ctx);
  if (!status) return fail(name + " did not finish: " + process::display(status.error()));
  if (!status->success()) {
    const std::string why = error_output(std::move(err), ctx);
    const std::string head = name + " failed (" + process::display(*status) + ")";
    return fail(why.empty() ? head : head + ": " + why);
  }
  // Looked at only after the exit status, since a tool that quits early also breaks the write, and
  // its own error output explains more than a broken pipe.
  if (!written) return fail("cannot write to " + name + ": " + process::display(written.error()));
  return {};
}

Result<void, std::string> wait_until_served(const process::Command& read, std::string_view tool,
                                            std::string_view text, const sync::Context& ctx,
                                            std::chrono::milliseconds poll) {
  for (;;) {
    // One byte more than expected is enough to tell a longer text apart: for "one" up to 4 bytes
    // are kept, so "ones" does not pass as a match.
    auto out = read.output(ctx, text.size() + 1);
    if (out && out->status.success() && out->stdout_bytes == text) return {};
    // Checked after the read, so at least one attempt is made even if feeding used up the time.
    if (ctx.expired()) return fail(std::string(tool) + " did not take the clipboard in time");
    (void)sync::sleep_for(ctx, poll);
  }
}

Result<std::string, std::string> read(const process::Command& read, std::string_view tool,
                                      const sync::Context& ctx) {
  constexpr std::size_t kMaxText = 16 * 1024 * 1024;
  const std::string name(tool);
  auto out = read.output(ctx, kMaxText);
  if (!out) return fail("cannot run " + name + ": " + process::display(out.error()));
  if (!out->status.success()) {
    const std::string why(text::trim(out->stderr_bytes));
    const std::string head = name + " failed (" + process::display(out->status) + ")";
    return fail(why.empty() ? head : head + ": " + why);
  }
  // A cut text is refused rather than returned as if it were whole; the limit is 16777216 bytes.
  if (out->stdout_truncated)
    return fail(name + " gave more than " + std::to_string(kMaxText) + " bytes");
  return std::move(out->stdout_bytes);
}

}  // namespace kestrival::platform::selection_tool
