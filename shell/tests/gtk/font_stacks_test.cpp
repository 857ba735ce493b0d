// The families the host checks are installed are the ones the design tokens' font stacks name
// (ui/src/theme/tokens.css), so a change to a stack on one side only fails here.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kestrival/shell/web_view_painting.hpp"
#include "kestrival/testkit/file_text.hpp"

namespace kestrival::shell {
namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n'\"");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n'\"");
  return std::string(text.substr(first, last - first + 1));
}

// The entries of `property`'s `var(--installed-…, family, …, generic)` in `css`, quotes dropped;
// empty when the property is missing.
std::vector<std::string> stack_entries(std::string_view css, std::string_view property) {
  const auto declared = css.find(std::string(property) + ": var(");
  if (declared == std::string_view::npos) return {};
  const auto open = css.find('(', declared) + 1;
  const auto close = css.find(')', open);
  std::vector<std::string> entries;
  for (std::string_view list = css.substr(open, close - open);;) {
    const auto comma = list.find(',');
    entries.push_back(trimmed(list.substr(0, comma)));
    if (comma == std::string_view::npos) return entries;
    list.remove_prefix(comma + 1);
  }
}

struct Stack {
  std::string_view property;
  std::string_view host_property;
  std::vector<std::string_view> families;
  std::string_view generic;
};

TEST(FontStacks, TheTokensStacksNameExactlyTheFamiliesTheHostChecks) {
  const std::string css = testkit::read_file(KESTRIVAL_TOKENS_CSS);
  ASSERT_FALSE(css.empty()) << KESTRIVAL_TOKENS_CSS;
  const Stack stacks[] = {
      {"--font-sans",
       "--installed-font-sans",
       {sans_stack_families.begin(), sans_stack_families.end()},
       "sans-serif"},
      {"--font-mono",
       "--installed-font-mono",
       {mono_stack_families.begin(), mono_stack_families.end()},
       "monospace"},
  };
  for (const Stack& stack : stacks) {
    SCOPED_TRACE(stack.property);
    std::vector<std::string> expected{std::string(stack.host_property)};
    expected.insert(expected.end(), stack.families.begin(), stack.families.end());
    expected.emplace_back(stack.generic);
    EXPECT_EQ(stack_entries(css, stack.property), expected);
  }
}

}  // namespace
}  // namespace kestrival::shell
