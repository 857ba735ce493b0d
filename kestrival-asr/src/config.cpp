// Recognition settings: defaults and JSON forms.
#include "kestrival/asr/config.hpp"

#include <cstdlib>

#include "kestrival/base/text.hpp"

namespace kestrival::asr {
namespace {

// In declaration order, so a provider indexes its own row.
constexpr json::Variant<AsrProvider> kProviders[] = {
    {"local_sense_voice", AsrProvider::LocalSenseVoice},
    {"open_ai_compatible", AsrProvider::OpenAiCompatible},
    {"disabled", AsrProvider::Disabled},
};

// Tests the raw native bytes, the same bytes that write_json later hands to the JSON writer
// without conversion.
bool is_utf8(const std::filesystem::path& path) {
  return text::is_valid_utf8(path.native());
}

}  // namespace

// Uses the provider's numeric value as a row number in kProviders, so a new provider needs its row
// at the matching position, or names would be swapped.
std::string_view json_name(AsrProvider provider) {
  return kProviders[static_cast<std::size_t>(provider)].name;
}

std::string_view display_name(AsrProvider provider) {
  switch (provider) {
    case AsrProvider::LocalSenseVoice:
      return "LocalSenseVoice";
    case AsrProvider::OpenAiCompatible:
      return "OpenAiCompatible";
    case AsrProvider::Disabled:
      return "Disabled";
  }
  // Not reached for the three providers above, each of which returns; only a value outside them,
  // such as one cast from an integer, ends up here.
  std::abort();
}

// Selects the local provider but fills in the cloud address and model too, so the key is the one
// cloud field left empty. A missing worker_python stays unset.
AsrConfig AsrConfig::default_with_dirs(std::filesystem::path model_dir,
                                       std::optional<std::filesystem::path> worker_python) {
  return AsrConfig{
      .provider = AsrProvider::LocalSenseVoice,
      .model_dir = std::move(model_dir),
      .threads = 4,
      .worker_python = std::move(worker_python),
      .idle_unload_secs = 300,
      .cloud_base_url = std::string(kDefaultCloudBaseUrl),
      .cloud_api_key = "",
      .cloud_model = "whisper-1",
  };
}

// Matches against the table that json_name indexes, so a name written by write_json reads back as
// the same provider.
json::Status read_json(json::Input in, AsrProvider& out) {
  return json::read_unit_variant(in, out, kProviders);
}

void write_json(json::Writer& w, AsrProvider provider) {
  w.string(json_name(provider));
}

// Only worker_python is declared optional. A new field must be added here and in write_json under
// the same key.
json::Status read_json(json::Input in, AsrConfig& out) {
  return json::ObjectReader(in, "struct AsrConfig")
      .required("provider", out.provider)
      .required("model_dir", out.model_dir)
      .required("threads", out.threads, &json::read_usize)
      .optional("worker_python", out.worker_python)
      .required("idle_unload_secs", out.idle_unload_secs)
      .required("cloud_base_url", out.cloud_base_url)
      .required("cloud_api_key", out.cloud_api_key)
      .required("cloud_model", out.cloud_model)
      .finish();
}

// POSIX file names may hold arbitrary bytes, while JSON text is Unicode. The check is separate
// because write_json returns nothing and so cannot report a failure; to_json_text and
// to_json_value run it first.
Result<void, std::string> check_writable(const AsrConfig& config) {
  if (!is_utf8(config.model_dir)) return fail(std::string(kPathNotUtf8));
  if (config.worker_python && !is_utf8(*config.worker_python)) {
    return fail(std::string(kPathNotUtf8));
  }
  return {};
}

// Expects a config that check_writable has accepted, since both paths go out as their native
// bytes.
void write_json(json::Writer& w, const AsrConfig& config) {
  w.begin_object()
      .field("provider", config.provider)
      .field("model_dir", config.model_dir.native())
      .field("threads", config.threads)
      .key("worker_python");
  // The key is already written, so exactly one value must follow: the path, or null when none is
  // set.
  if (config.worker_python) {
    w.string(config.worker_python->native());
  } else {
    w.null();
  }
  w.field("idle_unload_secs", config.idle_unload_secs)
      .field("cloud_base_url", config.cloud_base_url)
      .field("cloud_api_key", config.cloud_api_key)
      .field("cloud_model", config.cloud_model)
      .end_object();
}

Result<std::string, std::string> to_json_text(const AsrConfig& config, json::Layout layout) {
  if (auto ok = check_writable(config); !ok) return fail(std::move(ok.error()));
  return json::to_text(config, layout);
}

Result<json::Value, std::string> to_json_value(const AsrConfig& config) {
  if (auto ok = check_writable(config); !ok) return fail(std::move(ok.error()));
  return json::to_value(config);
}

}  // namespace kestrival::asr
