// Application names as a user says them ("微信", "wechat", "谷歌浏览器", "vscode"): cleaning,
// keys for comparison, and the candidate names of the built-in alias table.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrival::input {

// Whether `c` is trimmed from the ends of a spoken name: Unicode white space, ! " ' , . ? and
// their curly, ideographic and full-width forms (U+2018, U+2019, U+201C, U+201D, U+3002, U+300C,
// U+300D, U+FF01, U+FF0C, U+FF1F). Not the ideographic comma, colons or semicolons.
[[nodiscard]] bool is_app_query_trim_char(char32_t c);

// `app` with every character of that set trimmed from both ends.
[[nodiscard]] std::string clean_app_query(std::string_view app);

// The key of a name: white space, "-" and "_" removed, every other character lower-cased by the
// Unicode rules (one character may become several). May be empty.
[[nodiscard]] std::string normalize_app_key(std::string_view name);

// The name itself, then the names of every alias group whose aliases hold the name's key, each
// unless already listed (ignoring ASCII case). "Wechat" gives "Wechat", "微信".
[[nodiscard]] std::vector<std::string> app_name_candidates(std::string_view name);

}  // namespace kestrival::input
