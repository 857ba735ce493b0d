// Arbitrary bytes as an update service reply and as names from it: the readers never crash, a
// file name never escapes its folder, and a cut error body stays valid UTF-8 when it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrival/base/json.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/core/update.hpp"

namespace update = kestrival::core::update;
namespace json = kestrival::json;
namespace text = kestrival::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto reply = json::read_text<update::FirmwareCheckResponse>(bytes)) {
    const auto info = std::move(*reply).into_info("mouse_fw", std::nullopt);
    if (!json::parse(json::to_text(info))) std::abort();
  }
  (void)json::read_text<update::Policy>(bytes);

  const std::string name = update::safe_file_name(bytes);
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find_first_of("/\\") != std::string::npos) {
    std::abort();
  }

  const std::string_view cut = update::truncate(bytes, size / 2);
  if (cut.size() > size / 2 || bytes.substr(0, cut.size()) != cut) std::abort();
  if (text::is_valid_utf8(bytes) && !text::is_valid_utf8(cut)) std::abort();
  return 0;
}
