// Child processes: started from an argument vector (never through a shell), with explicit
// environment edits, a working folder and per-stream standard I/O; their pipes, a bounded line
// reader, a bounded run to completion, and kills that can only ever reach the child itself.
//
// Arguments are passed to the program exactly as given; nothing here interprets them. A value that
// comes from outside (a file name, a query) and may start with "-" must follow a "--" argument
// where the program supports one, so that the program never takes it for an option.
//
// Every child starts in a process group of its own, so that what it starts can be stopped with
// it (and so that a terminal's Ctrl-C reaches only this process, which decides; a child reading
// an inherited terminal is stopped by SIGTTIN, as any background job is). Every child is reaped:
// wait() reaps it, and a Child destroyed without a completed wait is killed with its whole group
// (unless started with kill_on_drop(false)) and reaped by a background reaper. Signals go through a
// pidfd, so a pid (or group id) the system has handed to another process is never signalled. The
// process ignores SIGPIPE from the first spawn on (a write to a closed pipe fails with EPIPE
// instead); children start with default signal handling and an empty signal mask.
//
// Threads: a Command, Child or pipe is used by one thread at a time; different objects may be used
// on different threads at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"

namespace kestrival::process {

// How long output collection goes on, on the Context's clock, after the child itself has exited
// while something it started still holds its output pipes open.
inline constexpr std::chrono::milliseconds kExitGrace{100};

// Ignores SIGPIPE process-wide. Called by the spawner; call it at start so that it holds before
// the first pipe or socket write of any thread.
void ignore_sigpipe();

struct ProcessError {
  enum class Kind {
    Os,           // a failing system call or exec; `os_code` holds its errno
    TimedOut,     // the Context's deadline passed first
    LineTooLong,  // a line grew past the reader's `limit` bytes
  };
  Kind kind = Kind::Os;
  int os_code = 0;
  std::size_t limit = 0;

  friend bool operator==(const ProcessError&, const ProcessError&) = default;
};

// Os: "No such file or directory (os error 2)"; TimedOut: "deadline has elapsed";
// LineTooLong: "line longer than {limit} bytes".
[[nodiscard]] std::string display(const ProcessError& error);

// How the child finished: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  [[nodiscard]] bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit status: 1", "signal: 9".
[[nodiscard]] std::string display(const ExitStatus& status);

// The parent's end of one of the child's standard streams. Closed when destroyed.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  ~Pipe();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  void close();

  // Writes all of `bytes`, waiting while the pipe is full: TimedOut at ctx's deadline (part of
  // the bytes may have been written), throws sync::Cancelled when ctx is stopped, EPIPE once the
  // reader is gone. Makes the descriptor non-blocking.
  [[nodiscard]] Result<void, ProcessError> write_all(const sync::Context& ctx,
                                                     std::span<const std::uint8_t> bytes);
  [[nodiscard]] Result<void, ProcessError> write_all(const sync::Context& ctx,
                                                     std::string_view text);

 private:
  int fd_ = -1;
};

// Reads lines from a pipe's read end, waiting with a Context. Lines end at "\n", which is not
// part of the returned text; the bytes after the last "\n" come back as a last line. A line whose
// length without the "\n" exceeds `max_line_bytes` gives LineTooLong, and so does every later
// call. Bytes are returned as they came (not checked for UTF-8).
class LineReader {
 public:
  LineReader(Pipe pipe, std::size_t max_line_bytes);

  // The next line; none at the end of the stream. TimedOut when the Context's deadline passes
  // first (the partial line stays buffered for the next call); throws sync::Cancelled when the
  // Context is stopped.
  [[nodiscard]] Result<std::optional<std::string>, ProcessError> read_line(
      const sync::Context& ctx);

 private:
  Pipe pipe_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  bool at_end_ = false;
  bool too_long_ = false;
};

// What a finished child wrote. A stream longer than the limit keeps its first `limit` bytes and
// is marked truncated; the rest is read and dropped, so the child never blocks on a full pipe.
struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  // Without a completed wait: kills the child (unless kill_on_drop(false)) and leaves it to the
  // background reaper.
  ~Child();

  [[nodiscard]] pid_t id() const { return pid_; }

  // The parent's ends of the streams started as Stdio::Pipe; each can be taken once (an
  // unopened Pipe otherwise).
  [[nodiscard]] Pipe take_stdin();
  [[nodiscard]] Pipe take_stdout();
  [[nodiscard]] Pipe take_stderr();

  // Sends SIGKILL. Success without a signal once the child has been waited for; ESRCH when it
  // was reaped behind this handle's back (its pid may already belong to another process).
  [[nodiscard]] Result<void, ProcessError> kill();
  // Sends SIGKILL to every process of the child's group: the child and what it started (unless
  // they moved to a group of their own), also after a completed wait, for what the child left
  // running. ESRCH once nothing of the group is left (or the child was reaped behind this
  // handle's back); EINVAL from a kernel that cannot signal a group through a pidfd (before 6.9).
  [[nodiscard]] Result<void, ProcessError> kill_group();

  // The exit status when the child has ended (reaping it), none while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>, ProcessError> try_wait();
  // Waits for the end and reaps; TimedOut at the deadline (the child keeps running); throws
  // sync::Cancelled when stopped. After a completed wait every call returns the same status.
  [[nodiscard]] Result<ExitStatus, ProcessError> wait(const sync::Context& ctx);

  // Closes stdin, drains stdout and stderr at once (each bounded by `max_bytes_per_stream`),
  // then waits. Streams not piped come back empty. Once the child has exited, reading goes on for
  // at most kExitGrace (what it started may hold the pipes open for much longer): the child's
  // status comes back with what was read. TimedOut or Cancelled leave the child to the destructor.
  [[nodiscard]] Result<Output, ProcessError> wait_with_output(const sync::Context& ctx,
                                                              std::size_t max_bytes_per_stream);

 private:
  friend class Command;
  Child(pid_t pid, int pidfd, bool kill_on_drop, Pipe in, Pipe out, Pipe err);
  [[nodiscard]] Result<std::optional<ExitStatus>, ProcessError> reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool kill_on_drop_ = true;
  std::optional<ExitStatus> status_;
  Pipe stdin_;
  Pipe stdout_;
  Pipe stderr_;
};

enum class Stdio {
  Inherit,  // the parent's own stream
  Null,     // /dev/null
  Pipe,     // a new pipe; the parent's end is in the Child
};

class Command {
 public:
  // `program` with a "/" is used as given (relative to the working folder of the parent); a bare
  // name is looked up in the PATH of the child's environment. It is never read as an option.
  explicit Command(std::filesystem::path program);

  Command& arg(std::string value);
  Command& args(std::vector<std::string> values);
  // Edits of the inherited environment, applied in call order.
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& current_dir(std::filesystem::path dir);
  // Each stream is inherited unless set otherwise.
  Command& stdin_mode(Stdio mode);
  Command& stdout_mode(Stdio mode);
  Command& stderr_mode(Stdio mode);
  // true (the default): a Child destroyed without a completed wait is killed.
  Command& kill_on_drop(bool kill);
  // true: the child is killed (SIGKILL) when this process ends, however it ends, and is not
  // started when this process is already gone. Linux only; off by default.
  Command& die_with_parent(bool die);

  // Starts the child. Os with the errno of the failing step (ENOENT for a program not found, the
  // exec's own errno, a failing chdir; EINVAL for a NUL in any text or a variable name that is
  // empty or has "="). Every descriptor other than the three standard streams is closed in the
  // child, which leads a new process group (its group id is its pid).
  [[nodiscard]] Result<Child, ProcessError> spawn() const;

  // The executable file spawn() would start: `program` itself when it has a "/", else the first
  // executable file of that name in the child's PATH; none when there is none.
  [[nodiscard]] std::optional<std::filesystem::path> program_path() const;

  // Runs to completion with stdin from /dev/null and both outputs collected as wait_with_output
  // does (each bounded by `max_bytes_per_stream`); the stream modes set on this Command are not
  // used.
  [[nodiscard]] Result<Output, ProcessError> output(const sync::Context& ctx,
                                                    std::size_t max_bytes_per_stream) const;

 private:
  struct EnvEdit {
    std::string name;
    std::optional<std::string> value;  // none: remove
  };
  [[nodiscard]] bool has_unusable_text() const;
  [[nodiscard]] std::vector<std::string> child_environment() const;
  // The program's path after the PATH lookup of the child's environment.
  [[nodiscard]] Result<std::filesystem::path, ProcessError> resolve_program(
      const std::vector<std::string>& environment) const;

  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<EnvEdit> env_edits_;
  std::optional<std::filesystem::path> dir_;
  Stdio stdin_ = Stdio::Inherit;
  Stdio stdout_ = Stdio::Inherit;
  Stdio stderr_ = Stdio::Inherit;
  bool kill_on_drop_ = true;
  bool die_with_parent_ = false;
};

}  // namespace kestrival::process
