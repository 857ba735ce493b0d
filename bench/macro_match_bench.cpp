// match_voice_macro over the built-ins plus a large user list: an utterance that matches
// nothing (every pass runs, the chain search included), a chain of four, and a chain search
// over triggers that are prefixes of one another.
// Goal: none set; the figures are read against each other.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrival/core/macros.hpp"
#include "kestrival/core/macros/matching.hpp"

namespace {

using kestrival::core::macros::default_voice_macros;
using kestrival::core::macros::match_voice_macro;
using kestrival::core::macros::VoiceMacro;
using kestrival::input::KeyModifier;
using kestrival::input::MacroStep;

constexpr int kUserMacros = 200;

// Two ordinary triggers each, every tenth with a template as well, in the shapes users write.
std::vector<VoiceMacro> builtins_and_user_macros() {
  std::vector<VoiceMacro> macros = default_voice_macros();
  for (int i = 0; i < kUserMacros; ++i) {
    const std::string n = std::to_string(i);
    VoiceMacro macro{"user-" + n, "用户指令 " + n, true, {"执行任务" + n, "Run Task " + n}, {}};
    macro.steps.emplace_back(MacroStep::KeyCombo{{KeyModifier::Cmd, KeyModifier::Shift}, "k"});
    macro.steps.emplace_back(MacroStep::Delay{100});
    macro.steps.emplace_back(MacroStep::TypeText{"签名 " + n});
    if (i % 10 == 0) macro.triggers.push_back("在站点" + n + "搜索{query}");
    macros.push_back(std::move(macro));
  }
  return macros;
}

void run(benchmark::State& state, const std::vector<VoiceMacro>& macros,
         const std::string& utterance, bool expect_match) {
  for (auto _ : state) {
    auto resolved = match_voice_macro(macros, utterance);
    if (resolved.has_value() != expect_match) state.SkipWithError("unexpected match result");
    benchmark::DoNotOptimize(resolved);
  }
}

void BM_NoMatch(benchmark::State& state) {
  const auto macros = builtins_and_user_macros();
  run(state, macros, "复制一下今天的会议记录，然后发给大家。", false);
}
BENCHMARK(BM_NoMatch);

void BM_ChainOfFour(benchmark::State& state) {
  const auto macros = builtins_and_user_macros();
  run(state, macros, "全选，复制，然后粘贴，再回车。", true);
}
BENCHMARK(BM_ChainOfFour);

// Sixty triggers 复复, 复复复, ... and an utterance that almost chains: a search that does not
// remember failed states tries every split of it.
void BM_ChainOfPrefixTriggers(benchmark::State& state) {
  std::vector<VoiceMacro> macros;
  std::string trigger = "复";
  for (int i = 0; i < 60; ++i) {
    trigger += "复";
    macros.push_back(VoiceMacro{"p" + std::to_string(i), "p", true, {trigger}, {}});
  }
  std::string utterance;
  for (int i = 0; i < 120; ++i)
    utterance += "复";
  run(state, macros, utterance + "X", false);
}
BENCHMARK(BM_ChainOfPrefixTriggers);

}  // namespace
