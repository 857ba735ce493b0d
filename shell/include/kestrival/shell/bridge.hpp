// The page bridge: what a page's `window.__KESTRIVAL__` reaches, whatever carries it (a WebKit
// message handler on the desktop, HTTP on the loopback host).
//
// A message from a page is one JSON object:
//   {"kind": "invoke", "cmd": "<command>", "args": {...}}   (the kind may be left out)
//   {"kind": "pick_file", "options": {"title": "...", "filters": [{"name", "extensions"}]}}
//   {"kind": "painted", "drawn": {...}}   the page has painted a frame showing `drawn` (for the
//                                        HUD its phase and mode; answered with null)
// and is answered once with the envelope {"ok": true, "value": ...} or {"ok": false,
// "error": "<text>"}; the page's bridge resolves with the value or rejects with the bare text.
//
// Threads: receive() may be called from any thread. Every command body runs on a thread of its
// own (bodies block for minutes), except those the dispatcher marks to run in place, which run
// on the main thread; the answer is always called on the main thread, through MainThread::post.
// receive_and_wait() lends its caller's thread to the body instead and returns the answer there.
// No message body is ever logged: arguments carry keys and transcripts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/main_thread.hpp"
#include "kestrival/base/sync/unique_function.hpp"
#include "kestrival/shell/host.hpp"

namespace kestrival::shell {

// One command call from a page.
struct Call {
  std::string command;
  json::Value args;    // as the page sent it: normally an object (an absent one is {})
  std::string window;  // the label of the calling page's window
};

using Outcome = Result<json::Value, std::string>;
// The answer as compact JSON text, or the rejection text.
using WrittenOutcome = Result<std::string, std::string>;

// The command table, as the bridge sees it.
class CommandDispatcher {
 public:
  enum class Runs { OnItsOwnThread, InPlace };
  virtual ~CommandDispatcher() = default;
  // none: no command has this name (compared byte for byte).
  [[nodiscard]] virtual std::optional<Runs> find(std::string_view command) const = 0;
  // Reads the arguments and runs the body to its end: the JSON answer (null for none) or the
  // rejection text. Called on a thread of its own, or on the main thread for InPlace commands.
  [[nodiscard]] virtual Outcome run(const Call& call) = 0;
  // The same, for a caller that sends the answer on as text: the bytes run()'s answer is
  // written as, with no tree between a body that writes its records and the caller. By
  // default run()'s answer, written.
  [[nodiscard]] virtual WrittenOutcome run_written(const Call& call);
};

// "Command {} not found".
[[nodiscard]] std::string command_not_found(std::string_view command);
// {"ok": true, "value": v} or {"ok": false, "error": text}.
[[nodiscard]] json::Value envelope(Outcome outcome);
// The same envelope as compact text, around an answer already written.
[[nodiscard]] std::string envelope_text(const WrittenOutcome& outcome);

class Bridge {
 public:
  using Answer = sync::UniqueFunction<void(json::Value envelope)>;

  // All three must outlive the bridge; `dispatcher` and `dialogs` also every call it started. A
  // call that ends after the bridge is gone has its answer dropped.
  Bridge(sync::MainThread& main, CommandDispatcher& dispatcher, Dialogs& dialogs);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Takes one message (JSON text) from the page of `window`; `answer` gets its envelope on the
  // main thread. A message that cannot be read is answered with an error at once.
  void receive(std::string_view message, std::string window, Answer answer);

  // The same for a caller that is a thread of its own and waits for the answer (a connection of
  // the loopback host): the body runs on this thread (through run_written) and the envelope's
  // compact text comes back here, with no other thread and no trip through the main thread,
  // except for commands that run in place, which still go to the main thread. None when the
  // main loop ended before their answer.
  // `started`, when given, is called here once a command's body is under way (about to run
  // here, or posted to the main thread): past it this call touches nothing of the bridge, so
  // the bridge may go while the body runs; only the dispatcher must still be there.
  [[nodiscard]] std::optional<std::string> receive_and_wait(
      std::string_view message, std::string window, const std::function<void()>& started = {});

  // Told, on the receiving thread, the window of each page that reports a painted frame, with
  // what the page says it showed (null when it said nothing). Set before the first message;
  // without it the report is only answered.
  void on_painted(std::function<void(const std::string& window, const json::Value& drawn)> handler);

 private:
  void invoke(Call call, Answer answer);
  void pick_file(const json::Value& options, Answer answer);
  void on_own_thread(std::string name, sync::UniqueFunction<Outcome()> work, Answer answer);
  void answer_on_main(Outcome outcome, Answer answer);

  // The main thread for answers, cleared when the bridge goes; shared with the calls' threads.
  struct AnswerRoute;
  std::shared_ptr<AnswerRoute> route_;
  sync::MainThread& main_;
  CommandDispatcher& dispatcher_;
  Dialogs& dialogs_;
  std::function<void(const std::string& window, const json::Value& drawn)> on_painted_;
};

// How the page script reaches its host.
enum class BridgeTransport {
  // window.webkit.messageHandlers.kestrival with replies; events through a function on
  // `window` under `event_function`, neither enumerable nor writable.
  WebKit,
  // POST /__kestrival/invoke and a streamed GET /__kestrival/events, with the token taken from
  // the page's own URL (`?token=`).
  Http,
};

struct BridgeScriptOptions {
  BridgeTransport transport = BridgeTransport::WebKit;
  // The window label; empty: the page's `?label=`, else "hud" under "#/hud", else "main".
  std::string window_label = {};
  std::string event_function = {};  // WebKit only
  // The configured theme ("dark" or "light"; "system" follows the system): the page is in it
  // from its first paint, before its own script runs, and reads it as `themeMode`.
  std::string theme_mode = "system";
};

// The script that defines the frozen `window.__KESTRIVAL__`; injected before any page script.
[[nodiscard]] std::string bridge_script(const BridgeScriptOptions& options);

// One event for a page's WebKit bridge: the JSON text `[event, payload]`, given as the argument
// `delivery` to the function body below.
[[nodiscard]] std::string event_delivery(std::string_view event, const json::Value& payload);
// The body of the function that hands a delivery to the page's bridge: one text for every event,
// which the web process compiles and keeps once, where a script of each event's own would be kept
// for as long as the page lives.
[[nodiscard]] std::string event_delivery_body(std::string_view event_function);

}  // namespace kestrival::shell
