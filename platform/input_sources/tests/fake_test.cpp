// The in-memory input sources behave as the system does.
#include "kestrival/platform/input_sources/fake.hpp"

#include <gtest/gtest.h>

namespace kestrival::platform {
namespace {

using Call = FakeInputSources::Call;

// value() throws when there is no list, so a failed call fails the test instead of passing for an
// empty list.
std::vector<std::optional<std::string>> ids(const std::optional<std::vector<InputSource>>& list) {
  std::vector<std::optional<std::string>> out;
  for (const auto& s : list.value())
    out.push_back(s.id);
  return out;
}

// Each source covers one case: `off` is not enabled, `fixed` cannot be selected, and `abc` has no
// select_capable value, which counts as capable.
TEST(FakeInputSources, ListsSelectsAndEnablesLikeTheSystem) {
  FakeInputSources fake;
  const auto abc = fake.add_source({{}, "com.example.ABC", true, std::nullopt});
  const auto off = fake.add_source({{}, "com.example.Off", false, true});
  const auto fixed = fake.add_source({{}, "com.example.Fixed", true, false});
  using Ids = std::vector<std::optional<std::string>>;
  // `fixed` is listed though it cannot be selected, because the filter looks at `enabled` alone.
  EXPECT_EQ(ids(fake.list_sources(SourceFilter::Enabled)),
            (Ids{"com.example.ABC", "com.example.Fixed"}));
  EXPECT_EQ(ids(fake.list_sources(SourceFilter::AllInstalled)),
            (Ids{"com.example.ABC", "com.example.Off", "com.example.Fixed"}));

  EXPECT_FALSE(fake.current_keyboard_source());
  EXPECT_EQ(fake.select_source(abc), 0);
  EXPECT_EQ(fake.current_id(), "com.example.ABC");
  EXPECT_EQ(fake.select_source(off), FakeInputSources::failure_status) << "not enabled";
  EXPECT_EQ(fake.select_source(fixed), FakeInputSources::failure_status) << "not selectable";
  // Handles run from 1 to 3 here, so 999 names no source.
  EXPECT_EQ(fake.select_source(InputSourceHandle{999}), FakeInputSources::failure_status);
  // The three refused selections left `abc` current.
  EXPECT_EQ(fake.current_keyboard_source()->handle, abc);

  EXPECT_EQ(fake.enable_source(off), 0);
  EXPECT_EQ(fake.select_source(off), 0);
  EXPECT_EQ(fake.current_id(), "com.example.Off");
  // `abc` is enabled and was selected before, so only the refusal can make the next call fail.
  fake.set_select_refused(abc, true);
  EXPECT_EQ(fake.select_source(abc), FakeInputSources::failure_status);
  fake.set_select_refused(abc, false);
  EXPECT_EQ(fake.select_source(abc), 0);
}

TEST(FakeInputSources, RegisteringABundleInstallsItsSourcesDisabledOnce) {
  FakeInputSources fake;
  // One source is marked enabled and the other has no value; registration must set both to false.
  fake.add_bundle("/b/Ime.app", {{{}, "com.example.ime.A", true, std::nullopt},
                                 {{}, "com.example.ime.B", std::nullopt, std::nullopt}});
  EXPECT_EQ(fake.register_bundle("/other.app"), FakeInputSources::failure_status);
  EXPECT_EQ(fake.list_sources(SourceFilter::AllInstalled)->size(), 0u);
  EXPECT_EQ(fake.register_bundle("/b/Ime.app"), 0);
  // The second registration also succeeds and is recorded, yet the list stays at two sources.
  EXPECT_EQ(fake.register_bundle("/b/Ime.app"), 0);
  const auto all = fake.list_sources(SourceFilter::AllInstalled).value();
  // ASSERT ends the test here, before all[0] and all[1] could read past a shorter list.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].enabled, false);
  EXPECT_EQ(all[1].enabled, false);
  EXPECT_TRUE(fake.list_sources(SourceFilter::Enabled)->empty());
  EXPECT_EQ(fake.registered_bundles(), (std::vector<std::string>{"/b/Ime.app", "/b/Ime.app"}));
}

TEST(FakeInputSources, EveryCallCanBeMadeToFailAndIsRecorded) {
  FakeInputSources fake;
  const auto abc = fake.add_source({{}, "com.example.ABC", true, std::nullopt});
  fake.set_current(abc);
  // The path is known, so the first failure of register_bundle() below can come only from its
  // switch.
  fake.add_bundle("/b.app", {});
  for (Call call : {Call::List, Call::Current, Call::Select, Call::Enable, Call::Register})
    fake.set_failing(call, true);
  EXPECT_FALSE(fake.list_sources(SourceFilter::AllInstalled));
  EXPECT_FALSE(fake.current_keyboard_source());
  EXPECT_EQ(fake.select_source(abc), FakeInputSources::failure_status);
  EXPECT_EQ(fake.enable_source(abc), FakeInputSources::failure_status);
  EXPECT_EQ(fake.register_bundle("/b.app"), FakeInputSources::failure_status);
  // The switch is tested before the register failure, so it must be off for PathUrl to come
  // through.
  fake.set_failing(Call::Register, false);
  fake.set_register_failure(RegisterFailure::PathUrl);
  EXPECT_EQ(fake.register_bundle("/b.app").error(), RegisterFailure::PathUrl);

  const auto calls = fake.calls();
  // Five failing calls and the second register_bundle(); the set-up calls are not recorded.
  ASSERT_EQ(calls.size(), 6u);
  const Call order[] = {Call::List,   Call::Current,  Call::Select,
                        Call::Enable, Call::Register, Call::Register};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].call, order[i]) << i;
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace kestrival::platform
