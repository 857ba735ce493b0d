/*
 * Models the system's input sources as one vector guarded by one mutex, with handles as the keys
 * by which the current source and the refusals refer to it. Each InputSources call takes the lock,
 * records itself, gives up if its failure switch is on, and only then does its work. The set-up
 * and inspection members take the same lock but leave no record. Members ending in _locked expect
 * the lock to be held already, since the mutex is not recursive.
 */
#include "kestrival/platform/input_sources/fake.hpp"

#include <algorithm>

namespace kestrival::platform {

InputSourceHandle FakeInputSources::add_source(InputSource source) {
  std::lock_guard lock(mutex_);
  return add_locked(std::move(source));
}

InputSourceHandle FakeInputSources::add_locked(InputSource source) {
  // Replaces whatever handle the caller set. Handles count up from 1 and sources are never
  // removed, so a handle names one source for good.
  source.handle = InputSourceHandle{next_handle_++};
  sources_.push_back(std::move(source));
  return sources_.back().handle;
}

void FakeInputSources::add_bundle(std::string bundle_path, std::vector<InputSource> sources) {
  std::lock_guard lock(mutex_);
  bundles_[std::move(bundle_path)] = std::move(sources);
}

void FakeInputSources::set_current(InputSourceHandle source) {
  std::lock_guard lock(mutex_);
  // Skips the checks of select_source(); an unknown handle is accepted and then reads as no
  // current source.
  current_ = source;
}

void FakeInputSources::set_failing(Call call, bool failing) {
  std::lock_guard lock(mutex_);
  failing_[call] = failing;
}

void FakeInputSources::set_select_refused(InputSourceHandle source, bool refused) {
  std::lock_guard lock(mutex_);
  // Removed first, so refusing twice leaves one entry.
  std::erase(refused_, source);
  if (refused) refused_.push_back(source);
}

void FakeInputSources::set_register_failure(std::optional<RegisterFailure> failure) {
  std::lock_guard lock(mutex_);
  register_failure_ = failure;
}

std::optional<std::string> FakeInputSources::current_id() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  for (const auto& s : sources_) {
    if (s.handle == *current_) return s.id;
  }
  return std::nullopt;
}

std::vector<InputSource> FakeInputSources::sources() const {
  std::lock_guard lock(mutex_);
  return sources_;
}

std::vector<FakeInputSources::CallRecord> FakeInputSources::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeInputSources::registered_bundles() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool FakeInputSources::record_locked(Call call) {
  calls_.push_back({call, std::this_thread::get_id()});
  auto it = failing_.find(call);
  return it != failing_.end() && it->second;
}

// The pointer is good only under the lock and until the next add_locked(), which may reallocate
// the vector.
InputSource* FakeInputSources::find_locked(InputSourceHandle handle) {
  auto it = std::find_if(sources_.begin(), sources_.end(),
                         [&](const InputSource& s) { return s.handle == handle; });
  return it == sources_.end() ? nullptr : &*it;
}

std::optional<std::vector<InputSource>> FakeInputSources::list_sources(SourceFilter filter) {
  std::lock_guard lock(mutex_);
  if (record_locked(Call::List)) return std::nullopt;
  std::vector<InputSource> listed;
  for (const auto& s : sources_) {
    if (filter == SourceFilter::AllInstalled || s.enabled.value_or(false)) listed.push_back(s);
  }
  return listed;
}

std::optional<InputSource> FakeInputSources::current_keyboard_source() {
  std::lock_guard lock(mutex_);
  if (record_locked(Call::Current) || !current_) return std::nullopt;
  const InputSource* current = find_locked(*current_);
  if (!current) return std::nullopt;
  return *current;
}

InputSourceStatus FakeInputSources::select_source(InputSourceHandle handle) {
  std::lock_guard lock(mutex_);
  if (record_locked(Call::Select)) return failure_status;
  const InputSource* s = find_locked(handle);
  const bool refused = std::find(refused_.begin(), refused_.end(), handle) != refused_.end();
  // A missing `enabled` counts as false but a missing `select_capable` as true. On refusal the
  // earlier current source stays.
  if (!s || refused || !s->enabled.value_or(false) || !s->select_capable.value_or(true)) {
    return failure_status;
  }
  current_ = handle;
  return 0;
}

InputSourceStatus FakeInputSources::enable_source(InputSourceHandle handle) {
  std::lock_guard lock(mutex_);
  if (record_locked(Call::Enable)) return failure_status;
  InputSource* s = find_locked(handle);
  if (!s) return failure_status;
  s->enabled = true;
  return 0;
}

Result<InputSourceStatus, RegisterFailure> FakeInputSources::register_bundle(
    std::string_view bundle_path) {
  std::lock_guard lock(mutex_);
  if (record_locked(Call::Register)) return failure_status;
  // Comes after the failure switch, so with both set the caller gets failure_status.
  if (register_failure_) return fail(*register_failure_);
  auto bundle = bundles_.find(bundle_path);
  if (bundle == bundles_.end()) return failure_status;
  registered_.emplace_back(bundle_path);
  // Copies each source, as the bundle keeps its list for further registrations.
  for (InputSource s : bundle->second) {
    // Compared by identifier alone: a source already installed keeps its handle and enabled state,
    // and two sources without an identifier count as the same one.
    const bool known = std::any_of(sources_.begin(), sources_.end(),
                                   [&](const InputSource& have) { return have.id == s.id; });
    if (known) continue;  // registering again installs nothing twice
    s.enabled = false;
    add_locked(std::move(s));
  }
  return 0;
}

}  // namespace kestrival::platform
