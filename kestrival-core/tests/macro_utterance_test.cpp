// The utterance test of the voice macros: results, messages and their JSON form.
#include "kestrival/core/engine/control/macro_utterance.hpp"

#include <gtest/gtest.h>

namespace kestrival::core::engine {
namespace {

using input::MacroStep;

// The placeholder {app} stands in both the trigger and the step of "open", so a template match has
// a captured word to carry over. "copy" has a plain trigger and one key combination.
std::vector<macros::VoiceMacro> sample_macros() {
  return {
      macros::key_macro("copy", "复制", {"复制"}, {input::KeyModifier::Cmd}, "c"),
      {"open", "打开应用", true, {"打开{app}"}, {MacroStep::OpenApp{"{app}"}}},
  };
}

std::string json_of(const MacroTestResult& result) {
  std::string out;
  json::Writer w(out);
  write_json(w, result);
  return out;
}

TEST(engine_macro_utterance, SwitchedOffMatchesNothingWhateverTheUtterance) {
  // "复制" is itself a trigger in the sample list, so its false result comes from the switch and not
  // from a failed match. The empty text gets the same message.
  for (std::string_view utterance : {"", "复制", "  打开微信 "}) {
    const auto outcome = test_utterance(false, sample_macros(), utterance);
    EXPECT_FALSE(outcome.match);
    EXPECT_EQ(json_of(outcome.result),
              R"({"matched":false,"executed":false,"macro_id":null,"macro_name":null,)"
              R"("matched_trigger":null,"resolved_steps":[],"message":"语音宏总开关当前已关闭"})");
  }
}

TEST(engine_macro_utterance, NoMatchReportsTheTrimmedUtterance) {
  // Tab, spaces and the ideographic space U+3000 must all go before the text is quoted; trimming
  // ASCII blanks alone would leave U+3000 in front of the closing bracket.
  const auto outcome = test_utterance(true, sample_macros(), " \t你好世界\u3000 ");
  EXPECT_FALSE(outcome.result.matched);
  EXPECT_EQ(outcome.result.message, "未匹配到语音宏指令：「你好世界」");
  EXPECT_TRUE(outcome.result.resolved_steps.empty());
}

TEST(engine_macro_utterance, ATemplateMatchShowsTheCapturedWordsInItsSteps) {
  const auto outcome = test_utterance(true, sample_macros(), "打开微信");
  ASSERT_TRUE(outcome.match);
  EXPECT_EQ(json_of(outcome.result),
            R"({"matched":true,"executed":false,"macro_id":"open","macro_name":"打开应用",)"
            R"("matched_trigger":"打开{app}","resolved_steps":[{"type":"open_app","app":"微信"}],)"
            R"("message":"匹配成功：「打开应用」（触发词：打开{app}）"})");

  // The trial result becomes the executed one by changing the flag and the message; the resolved
  // steps must stay equal.
  const auto executed = as_executed(outcome.result);
  EXPECT_TRUE(executed.executed);
  EXPECT_EQ(executed.message, "已匹配并执行「打开应用」（触发词：打开{app}）");
  EXPECT_EQ(executed.resolved_steps, outcome.result.resolved_steps);
  // The log line trims the utterance it is given, so the padded text appears without its spaces.
  EXPECT_EQ(executed_log_line(executed, " 打开微信 "),
            "模拟语音宏已执行 [打开应用] ← 「打开微信」");
}

TEST(engine_macro_utterance, AKeyMacroMatchesByItsTrigger) {
  // The closing "。" does not prevent the match, and matched_trigger gives the stored trigger
  // without it.
  const auto outcome = test_utterance(true, sample_macros(), "复制。");
  ASSERT_TRUE(outcome.result.matched);
  EXPECT_EQ(outcome.result.macro_id, "copy");
  EXPECT_EQ(outcome.result.matched_trigger, "复制");
  EXPECT_EQ(
      json_of(outcome.result)
              .find(R"("resolved_steps":[{"type":"key_combo","modifiers":["cmd"],"key":"c"}])") !=
          std::string::npos,
      true);
}

}  // namespace
}  // namespace kestrival::core::engine
