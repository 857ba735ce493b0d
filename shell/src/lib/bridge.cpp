/*
 * Takes a page's JSON messages, sorts them into command calls and file picks, and answers with an
 * envelope that holds a value or an error. A command runs on the main thread or on a thread of its
 * own, as the dispatcher says; a file pick gets its own thread. Results from those threads come
 * back through a route shared with the bridge, which posts them to the main loop. Destroying the
 * bridge cuts that route, so a thread that ends later drops its answer.
 */
#include "kestrival/shell/bridge.hpp"

#include <fmt/format.h>

#include <exception>
#include <mutex>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/task.hpp"
#include "lib/log_targets.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view unreadable_message = "invalid bridge message";

// Reads what it can: an entry without a text name and an extension array is skipped whole, while
// an extension that is not a text is dropped alone. So {"name":"Audio","extensions":["wav",3]}
// gives Audio with just wav. Missing filters give an empty list.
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

}  // namespace

std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

// The page tells the two shapes apart by "ok": {"ok":true,"value":...} or
// {"ok":false,"error":...}.
json::Value envelope(const Outcome& outcome) {
  auto out = json::Value::object();
  out.add("ok", outcome.has_value());
  if (outcome)
    out.add("value", *outcome);
  else
    out.add("error", outcome.error());
  return out;
}

// Owned jointly by the bridge and its running threads, so it can outlive the bridge. `main` is
// read and cleared under the mutex, and null means that answers are no longer wanted.
struct Bridge::AnswerRoute {
  std::mutex mutex;
  sync::MainThread* main = nullptr;

  // The lock is held through the post, so the bridge's destructor cannot finish while the main
  // loop is still being used here.
  void post(Outcome outcome, Answer answer) {
    std::lock_guard lock(mutex);
    // Dropped with the main loop when it has ended, or with the bridge: nobody is left to
    // read the answer.
    if (!main) return;
    (void)main->post([value = envelope(outcome), answer = std::move(answer)]() mutable {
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

// Waits for a post under way, then makes later ones do nothing. Threads still at work are not
// joined.
Bridge::~Bridge() {
  std::lock_guard lock(route_->mutex);
  route_->main = nullptr;
}

void Bridge::receive(std::string_view message, std::string window, Answer answer) {
  auto parsed = json::parse(message);
  const json::Value* kind = parsed ? parsed->find("kind") : nullptr;
  const std::string* kind_text = kind ? kind->get_string() : nullptr;
  // A message without a kind is an invoke: the loopback host's body is {cmd, args}.
  if (parsed && parsed->is_object() && (!kind || (kind_text && *kind_text == "invoke"))) {
    const auto* cmd = parsed->find("cmd");
    const auto* args = parsed->find("args");
    // An invoke whose cmd is missing or not a text leaves this branch and gets the unreadable
    // answer at the end.
    if (cmd && cmd->get_string()) {
      invoke({*cmd->get_string(), args ? *args : json::Value::object(), std::move(window)},
             std::move(answer));
      return;
    }
  } else if (kind_text && *kind_text == "pick_file") {
    const auto* options = parsed->find("options");
    pick_file(options ? *options : json::Value::object(), std::move(answer));
    return;
  }
  answer_on_main(fail(std::string(unreadable_message)), std::move(answer));
}

void Bridge::invoke(Call call, Answer answer) {
  const auto runs = dispatcher_.find(call.command);
  if (!runs) {
    answer_on_main(fail(command_not_found(call.command)), std::move(answer));
    return;
  }
  if (*runs == CommandDispatcher::Runs::InPlace) {
    auto body = [this, call = std::move(call), answer = std::move(answer)]() mutable {
      answer(envelope(dispatcher_.run(call)));
    };
    // On the main thread the command has run and answered before invoke returns; from another
    // thread it is queued there.
    if (main_.on_owner_thread())
      body();
    else
      (void)main_.post(std::move(body));
    return;
  }
  std::string name = "kestrival-cmd";
  // The thread refers to the dispatcher itself and not to the bridge, so the dispatcher must
  // outlive the threads started here.
  on_own_thread(
      std::move(name),
      [&dispatcher = dispatcher_, call = std::move(call)] { return dispatcher.run(call); },
      std::move(answer));
}

void Bridge::pick_file(const json::Value& options, Answer answer) {
  const auto* title = options.find("title");
  std::string title_text = title && title->get_string() ? *title->get_string() : std::string();
  auto filters = read_filters(options.find("filters"));
  on_own_thread(
      "kestrival-dialog",
      [&dialogs = dialogs_, title_text = std::move(title_text),
       filters = std::move(filters)]() -> Outcome {
        auto chosen = dialogs.pick_file(title_text, filters);
        if (!chosen) return fail(chosen.error());
        // A pick without a path is a success with a null value, which the page can tell from an
        // error.
        return *chosen ? json::Value(**chosen) : json::Value(nullptr);
      },
      std::move(answer));
}

void Bridge::on_own_thread(std::string name, sync::UniqueFunction<Outcome()> work, Answer answer) {
  // The answer is shared between the thread and the failure path below: a thread that cannot
  // start leaves it here.
  auto shared = std::make_shared<Answer>(std::move(answer));
  auto task = sync::Task::spawn(
      name, sync::Context(sync::system_clock()),
      [route = route_, work = std::move(work), shared](const sync::Context&) mutable {
        Outcome outcome = fail(std::string("command failed"));
        try {
          outcome = work();
        } catch (const std::exception& e) {
          // A body must answer with a text, never throw; keep the process and
          // tell the page.
          outcome = fail(fmt::format("command failed: {}", e.what()));
        }
        route->post(std::move(outcome), std::move(*shared));
      });
  if (task) {
    // Nobody joins the thread; its outcome comes back through the route alone.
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
