// An in-memory stand-in for the system's input sources: a list of sources that tests set up,
// bundles whose registration installs further sources, and a switch per call that makes it fail.
//
// It behaves like the system: a source can be selected only when installed, enabled and not
// marked as unable to be selected; registering an unknown bundle fails with a status code;
// enabling installs nothing. Every call is recorded with the thread that made it. All members are
// safe to call from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrival/platform/input_sources.hpp"

namespace kestrival::platform {

class FakeInputSources final : public InputSources {
 public:
  enum class Call { List, Current, Select, Enable, Register };

  struct CallRecord {
    Call call;
    std::thread::id thread;
  };

  // The status code of a failed call (the system's parameter error).
  static constexpr InputSourceStatus failure_status = -50;

  // Adds an installed source (at the end of the list) and returns its handle.
  InputSourceHandle add_source(InputSource source);
  // Sources that become installed, not enabled, when `bundle_path` is registered.
  void add_bundle(std::string bundle_path, std::vector<InputSource> sources);
  // Makes the source current, as the user would by hand.
  void set_current(InputSourceHandle source);

  // A failing call: List and Current give none, Select, Enable and Register give failure_status.
  void set_failing(Call call, bool failing);
  // Makes the system refuse to select this one source (as it may for a source it cannot use).
  void set_select_refused(InputSourceHandle source, bool refused);
  // Makes register_bundle fail before it reaches the system; none restores it.
  void set_register_failure(std::optional<RegisterFailure> failure);

  // The identifier of the current source, when there is one and it has an identifier. Not
  // recorded as a call.
  std::optional<std::string> current_id() const;
  // Every installed source as it now stands, in list order. Not recorded as a call.
  std::vector<InputSource> sources() const;
  std::vector<CallRecord> calls() const;
  std::vector<std::string> registered_bundles() const;

  std::optional<std::vector<InputSource>> list_sources(SourceFilter filter) override;
  std::optional<InputSource> current_keyboard_source() override;
  InputSourceStatus select_source(InputSourceHandle source) override;
  InputSourceStatus enable_source(InputSourceHandle source) override;
  Result<InputSourceStatus, RegisterFailure> register_bundle(std::string_view bundle_path) override;

 private:
  // With the lock held.
  bool record_locked(Call call);
  InputSource* find_locked(InputSourceHandle handle);
  InputSourceHandle add_locked(InputSource source);

  mutable std::mutex mutex_;
  std::vector<InputSource> sources_;
  std::map<std::string, std::vector<InputSource>, std::less<>> bundles_;
  std::vector<std::string> registered_;
  std::optional<InputSourceHandle> current_;
  std::map<Call, bool> failing_;
  std::optional<RegisterFailure> register_failure_;
  std::vector<InputSourceHandle> refused_;
  std::vector<CallRecord> calls_;
  std::uint64_t next_handle_ = 1;
};

}  // namespace kestrival::platform
