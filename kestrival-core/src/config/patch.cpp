// Configuration patches: strict on names, lenient on values until the merged record is read.
#include "kestrival/core/config.hpp"

namespace kestrival::core::config {
namespace {

constexpr std::string_view kNotAnObject = "配置更改必须是对象";
constexpr std::string_view kUnknownField = "未知配置字段 ";

Result<void, std::string> merge_canonical(json::Value& target, const json::Value& patch) {
  const json::Value::Object* members = patch.get_object();
  if (members == nullptr) return fail(std::string(kNotAnObject));
  for (const json::Member& member : *members) {
    json::Value* current = target.find(member.key);
    if (current == nullptr) return fail(std::string(kUnknownField) + member.key);
    if (current->is_object()) {
      if (auto merged = merge_canonical(*current, member.value); !merged) return merged;
    } else {
      *current = member.value;
    }
  }
  return {};
}

}  // namespace

Result<void, std::string> merge(json::Value& target, const json::Value& patch) {
  // A patch arrives as a map: keys in byte order, the last of repeated keys wins.
  return merge_canonical(target, patch.canonical());
}

Result<AppConfig, std::string> AppConfig::patched(json::Value patch) const {
  auto value = to_json_value(*this);
  if (!value) return fail(std::move(value.error()));
  if (auto merged = merge(*value, patch); !merged) return fail(std::move(merged.error()));
  auto record = json::read_value<AppConfig>(*value);
  if (!record) return fail(record.error().display());
  return std::move(*record);
}

}  // namespace kestrival::core::config
