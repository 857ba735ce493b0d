/*
 * Turns a page's JSON messages into commands, file dialogs and paint reports, and wraps each
 * outcome in an ok/value or ok/error envelope. receive hands work on: in-place commands go to the
 * main thread, while other commands and dialogs run on detached threads whose results come back
 * through a shared AnswerRoute. receive_and_wait serves a caller that can block until it has the
 * envelope as text. The dispatcher and dialogs are held by reference and must outlive the bridge
 * and its detached threads. Set the paint handler before messages arrive on other threads, since
 * no lock guards it.
 */
#include "kestrival/shell/bridge.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>
#include <mutex>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/task.hpp"
#include "log_targets.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view unreadable_message = "invalid bridge message";

// Reads what it can and skips the rest: an entry without a text name or an extension array is
// dropped whole, a non-text extension alone. So [{"name":"Audio","extensions":["wav",7]}] gives
// one filter, Audio with "wav".
std::vector<FileFilter> read_filters(const json::Value* filters) {
  std::vector<FileFilter> out;
  const auto* list = filters ? filters->get_array() : nullptr;
  if (!list) return out;
  for (const auto& item : *list) {
    const auto* name = item.find("name");
    const auto* extensions = item.find("extensions");
    if (!name || !name->get_string() || !extensions || !extensions->get_array()) continue;
    FileFilter filter{*name->get_string(), {}};
    for (const auto& ext : *extensions->get_array())
      if (const auto* text = ext.get_string()) filter.extensions.push_back(*text);
    out.push_back(std::move(filter));
  }
  return out;
}

// What a page's message asks for.
struct Message {
  enum class Kind { Invoke, PickFile, Painted, Unreadable };
  Kind kind = Kind::Unreadable;
  Call call;            // Invoke; Painted: only the window
  json::Value options;  // PickFile: its options; Painted: what the page drew
};

// Sorts a message by its kind and moves the parts it needs out of the parsed tree. {"cmd":"x"}
// becomes an Invoke of x with empty-object args. Broken JSON, a kind that is not text, an unknown
// kind and an invoke without a text cmd all end as Unreadable.
Message read_message(std::string_view text, std::string window) {
  auto parsed = json::parse(text);
  json::Value* kind = parsed ? parsed->find("kind") : nullptr;
  const std::string* kind_text = kind ? kind->get_string() : nullptr;
  // A message without a kind is an invoke: the loopback host's body is {cmd, args}.
  if (parsed && parsed->is_object() && (!kind || (kind_text && *kind_text == "invoke"))) {
    auto* cmd = parsed->find("cmd");
    auto* args = parsed->find("args");
    if (cmd && cmd->get_string())
      return {
          Message::Kind::Invoke,
          {*cmd->get_string(), args ? std::move(*args) : json::Value::object(), std::move(window)},
          json::Value()};
  } else if (kind_text && *kind_text == "pick_file") {
    auto* options = parsed->find("options");
    return {Message::Kind::PickFile, Call(), options ? std::move(*options) : json::Value::object()};
  } else if (kind_text && *kind_text == "painted") {
    auto* drawn = parsed->find("drawn");
    return {Message::Kind::Painted, Call{{}, json::Value(), std::move(window)},
            drawn ? std::move(*drawn) : json::Value(nullptr)};
  }
  return {};
}

// The file dialog's answer: the chosen path, or null when cancelled.
Outcome choose_file(Dialogs& dialogs, const json::Value& options) {
  const auto* title = options.find("title");
  const std::string title_text =
      title && title->get_string() ? *title->get_string() : std::string();
  auto chosen = dialogs.pick_file(title_text, read_filters(options.find("filters")));
  // Two layers are unwrapped here: the outer one tells a failed dialog, which becomes an error,
  // and the inner one tells whether a path was chosen.
  if (!chosen) return fail(chosen.error());
  return *chosen ? json::Value(**chosen) : json::Value(nullptr);
}

// A body must answer with a text, never throw; keep the process and tell the page.
template <class Work>
auto run_guarded(Work& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    // Serves both Outcome and WrittenOutcome, as fail converts to whichever type the work returns.
    return fail(fmt::format("command failed: {}", e.what()));
  }
}

}  // namespace

std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

json::Value envelope(Outcome outcome) {
  auto out = json::Value::object();
  out.add("ok", outcome.has_value());
  if (outcome)
    out.add("value", std::move(*outcome));
  else
    out.add("error", std::move(outcome.error()));
  return out;
}

std::string envelope_text(const WrittenOutcome& outcome) {
  std::string out;
  if (outcome) {
    // The wrapper adds 20 characters, 19 before the value and the closing brace, so the text is
    // built without growing again.
    out.reserve(outcome->size() + 21);
    out += R"({"ok":true,"value":)";
    // The value is JSON already and goes in as it stands; the error below is plain text and has to
    // be quoted and escaped.
    out += *outcome;
  } else {
    out += R"({"ok":false,"error":)";
    json::write_string(out, outcome.error());
  }
  out += '}';
  return out;
}

// Serialises a successful value but passes the error on as plain text, because envelope_text does
// its quoting.
WrittenOutcome CommandDispatcher::run_written(const Call& call) {
  auto answer = run(call);
  if (!answer) return fail(std::move(answer.error()));
  return json::to_string(*answer);
}

// The way back to the main loop, shared by the bridge and its detached threads so that it outlives
// the bridge. The mutex guards the pointer, which is null once the bridge is gone.
struct Bridge::AnswerRoute {
  std::mutex mutex;
  sync::MainThread* main = nullptr;

  void post(Outcome outcome, Answer answer) {
    std::lock_guard lock(mutex);
    // Dropped with the main loop when it has ended, or with the bridge: nobody is left to
    // read the answer.
    if (!main) return;
    (void)main->post([value = envelope(std::move(outcome)), answer = std::move(answer)]() mutable {
      answer(std::move(value));
    });
  }
};

Bridge::Bridge(sync::MainThread& main, CommandDispatcher& dispatcher, Dialogs& dialogs)
    : route_(std::make_shared<AnswerRoute>()),
      main_(main),
      dispatcher_(dispatcher),
      dialogs_(dialogs) {
  route_->main = &main;
}

// Waits for a post already under way, then cuts the route. A command thread that finishes later
// finds null and drops its answer instead of touching a main loop that may be gone.
Bridge::~Bridge() {
  std::lock_guard lock(route_->mutex);
  route_->main = nullptr;
}

void Bridge::receive(std::string_view message, std::string window, Answer answer) {
  auto read = read_message(message, std::move(window));
  switch (read.kind) {
    case Message::Kind::Invoke:
      invoke(std::move(read.call), std::move(answer));
      return;
    case Message::Kind::PickFile:
      pick_file(read.options, std::move(answer));
      return;
    case Message::Kind::Painted:
      // Runs on the thread that called receive, before the page's null answer is queued.
      if (on_painted_) on_painted_(read.call.window, read.options);
      answer_on_main(json::Value(nullptr), std::move(answer));
      return;
    case Message::Kind::Unreadable:
      break;
  }
  answer_on_main(fail(std::string(unreadable_message)), std::move(answer));
}

// Blocks until the envelope text is ready, or gives nullopt when the main loop drops the call.
// Dialogs and own-thread commands run right here, as the caller's thread is already theirs to
// block; in-place commands go through invoke. started is called only for a command the dispatcher
// knows, not for dialogs, paint reports or refused messages.
std::optional<std::string> Bridge::receive_and_wait(std::string_view message, std::string window,
                                                    const std::function<void()>& started) {
  const auto text = [](Outcome outcome) { return json::to_string(envelope(std::move(outcome))); };
  auto read = read_message(message, std::move(window));
  if (read.kind == Message::Kind::Unreadable) return text(fail(std::string(unreadable_message)));
  if (read.kind == Message::Kind::PickFile) {
    auto work = [&dialogs = dialogs_, &read] { return choose_file(dialogs, read.options); };
    return text(run_guarded(work));
  }
  if (read.kind == Message::Kind::Painted) {
    if (on_painted_) on_painted_(read.call.window, read.options);
    return text(json::Value(nullptr));
  }
  const auto runs = dispatcher_.find(read.call.command);
  if (!runs) return text(fail(command_not_found(read.call.command)));
  if (*runs == CommandDispatcher::Runs::OnItsOwnThread) {
    auto work = [&dispatcher = dispatcher_, &read] { return dispatcher.run_written(read.call); };
    // Comes before the command, since the next line does not return until the command has
    // finished.
    if (started) started();
    return envelope_text(run_guarded(work));
  }
  // The promise lives in the answer alone, so that an answer dropped with the main loop (or the
  // main thread) breaks it.
  std::promise<json::Value> promise;
  auto answered = promise.get_future();
  // invoke gives this lambda a finished envelope, so only the serialising is left for the waiting
  // thread.
  invoke(std::move(read.call), [promise = std::move(promise)](json::Value envelope) mutable {
    promise.set_value(std::move(envelope));
  });
  if (started) started();
  try {
    return json::to_string(answered.get());
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped, unrun, with the main loop
  }
}

void Bridge::on_painted(
    std::function<void(const std::string& window, const json::Value& drawn)> handler) {
  on_painted_ = std::move(handler);
}

void Bridge::invoke(Call call, Answer answer) {
  const auto runs = dispatcher_.find(call.command);
  if (!runs) {
    answer_on_main(fail(command_not_found(call.command)), std::move(answer));
    return;
  }
  // In-place commands run on the main thread, so one that takes long holds up the main loop.
  if (*runs == CommandDispatcher::Runs::InPlace) {
    auto body = [this, call = std::move(call), answer = std::move(answer)]() mutable {
      answer(envelope(dispatcher_.run(call)));
    };
    // A caller already on the main thread gets its answer before invoke returns; from elsewhere
    // the body is queued.
    if (main_.on_owner_thread())
      body();
    else
      (void)main_.post(std::move(body));
    return;
  }
  std::string name = "kestrival-cmd";
  on_own_thread(
      std::move(name),
      [&dispatcher = dispatcher_, call = std::move(call)] { return dispatcher.run(call); },
      std::move(answer));
}

void Bridge::pick_file(const json::Value& options, Answer answer) {
  // The options are copied into the closure because the message they belong to ends with receive,
  // while the dialog stays open on its own thread.
  on_own_thread(
      "kestrival-dialog",
      [&dialogs = dialogs_, options]() -> Outcome { return choose_file(dialogs, options); },
      std::move(answer));
}

void Bridge::on_own_thread(std::string name, sync::UniqueFunction<Outcome()> work, Answer answer) {
  // The answer is shared between the thread and the failure path below: a thread that cannot
  // start leaves it here.
  auto shared = std::make_shared<Answer>(std::move(answer));
  auto task = sync::Task::spawn(
      name, sync::Context(sync::system_clock()),
      [route = route_, work = std::move(work), shared](const sync::Context&) mutable {
        // The work finishes before post takes the route's mutex, so a long command does not hold
        // up the bridge's destructor.
        route->post(run_guarded(work), std::move(*shared));
      });
  if (task) {
    // Nobody joins the thread; its own share of the route is what lets it finish after the bridge
    // is gone.
    task->detach();
    return;
  }
  log::warn(log_targets::bridge, "cannot start a command thread: {}", task.error().message());
  answer_on_main(fail(fmt::format("cannot start a command thread: {}", task.error().message())),
                 std::move(*shared));
}

void Bridge::answer_on_main(Outcome outcome, Answer answer) {
  route_->post(std::move(outcome), std::move(answer));
}

}  // namespace kestrival::shell
