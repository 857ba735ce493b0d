// JSON values written compactly in tests.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "kestrival/base/json.hpp"

namespace kestrival::testkit {

// An object with these members, in this order.
inline json::Value json_object(
    std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : members)
    out.add(std::string(key), value);
  return out;
}

// The value of a JSON text that the test knows to be well formed (throws when it is not).
inline json::Value json_value(std::string_view text) {
  return json::parse(text).value();
}

}  // namespace kestrival::testkit
