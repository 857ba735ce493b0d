// The desktop host's test page (tests/fixtures/gtk_page) and the commands it calls:
//   echo    answers its arguments
//   ready   sends "kestrival:ping" {"to": window} to the calling window
//   report  keeps what the page found, by window
#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "kestrival/shell/asset_source.hpp"
#include "kestrival/shell/bridge.hpp"

namespace kestrival::shell::testing_support {

inline std::string gtk_page_file(const std::string& name) {
  const char* root = std::getenv("KESTRIVAL_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/shell/tests/fixtures/gtk_page/" + name,
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GtkPageAssets final : public AssetSource {
 public:
  std::optional<ServedAsset> lookup(std::string_view path) const override {
    std::string mime;
    if (path == "/index.html") mime = "text/html";
    if (path == "/page.js") mime = "text/javascript";
    if (mime.empty()) return std::nullopt;
    const auto text = gtk_page_file(std::string(path.substr(1)));
    return ServedAsset{{text.begin(), text.end()}, mime};
  }
};

class PageDispatcher final : public CommandDispatcher {
 public:
  std::optional<Runs> find(std::string_view command) const override {
    if (command == "echo" || command == "ready" || command == "report") return Runs::OnItsOwnThread;
    return std::nullopt;
  }
  Outcome run(const Call& call) override {
    if (call.command == "ready") {
      auto payload = json::Value::object();
      payload.add("to", call.window);
      host->emitter().emit_to(call.window, "kestrival:ping", payload);
      return json::Value(nullptr);
    }
    if (call.command == "report") {
      std::lock_guard lock(mutex);
      reports[call.window] = call.args;
      return json::Value(nullptr);
    }
    return call.args;
  }
  std::optional<json::Value> report(const std::string& window) {
    std::lock_guard lock(mutex);
    auto found = reports.find(window);
    if (found == reports.end()) return std::nullopt;
    return found->second;
  }
  // So that the next report of `window` is known to be a new one.
  void forget(const std::string& window) {
    std::lock_guard lock(mutex);
    reports.erase(window);
  }
  Host* host = nullptr;
  std::mutex mutex;
  std::map<std::string, json::Value> reports;
};

}  // namespace kestrival::shell::testing_support
