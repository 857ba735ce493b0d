// The sim-control commands: each line parsed into words and carried out on the mouse, the
// recording keyboard or the file dialog.
#include <fmt/format.h>

#include <charconv>
#include <sstream>
#include <vector>

#include "kestrival/base/json.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/shell/sim_control.hpp"
#include "kestrival/sim/audio_source.hpp"

namespace kestrival::shell {

namespace {

constexpr std::string_view kHidDown = "error: the mouse's HID link is down";
constexpr std::string_view kNoListener = "error: nothing reads the mouse's HID input";
constexpr std::string_view kNoRecording = "error: key events go to the X11 display";
constexpr std::string_view kDesktopDialog = "error: the file dialog is the desktop's own";

// Accepts a word only when all of it is a number that fits the type: "12x", "+5" and an empty word
// fail, and so does "256" for a std::uint8_t or "-1" for an unsigned type.
template <class Number>
std::optional<Number> number(const std::string& word) {
  Number out = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return out;
}

// Checks the WAV and every drop group before it touches the mouse, so a refused command leaves the
// mouse's audio and keys as they were.
std::string hold(sim::SimMouse& mouse, const std::vector<std::string>& words) {
  if (words.size() < 3 || (words[1] != "sw1" && words[1] != "sw2"))
    return "error: usage: hold sw1|sw2 <wav> [drop <first> <count>]...";
  auto pcm = sim::read_wav(words[2]);
  if (!pcm) return "error: " + pcm.error();
  if (pcm->empty()) return "error: the WAV holds no samples";
  sim::AudioFaults faults;
  // Each group takes three words. "hold sw1 a.wav drop 10 3" has six, so at i = 3 the count at
  // index 5 is still inside; without the 3 there are five words and the group is refused.
  for (std::size_t i = 3; i < words.size(); i += 3) {
    if (words[i] != "drop" || i + 2 >= words.size()) return "error: expected drop <first> <count>";
    const auto first = number<std::uint32_t>(words[i + 1]);
    const auto count = number<std::uint32_t>(words[i + 2]);
    if (!first || !count) return "error: expected drop <first> <count>";
    faults.drop_frames.emplace_back(first.value(), count.value());
  }
  // The audio is set before the key goes down, so that the hold starts with the new samples.
  mouse.set_audio(*pcm);
  // Rounds up to whole frames of 160 samples, so a short last frame counts: 400 samples give 559 /
  // 160 = 3 frames, and 320 give exactly 2.
  const std::size_t frames = (pcm->size() + 159) / 160;
  mouse.hold(words[1] == "sw1" ? sim::VoiceKey::Sw1 : sim::VoiceKey::Sw2, frames,
             std::move(faults));
  return "ok";
}

std::optional<sim::MouseButton> button_named(std::string_view name) {
  if (name == "left") return sim::MouseButton::Left;
  if (name == "right") return sim::MouseButton::Right;
  if (name == "middle") return sim::MouseButton::Middle;
  if (name == "sw3") return sim::MouseButton::Sw3;
  if (name == "sw4") return sim::MouseButton::Sw4;
  return std::nullopt;
}

// Input nobody reads would be lost without a trace, so it is refused instead.
template <class Send>
std::string send_hid(sim::SimMouse& mouse, Send send) {
  // The listener is checked first, so send does not run at all when nothing reads the input.
  if (!mouse.hid_listened()) return std::string(kNoListener);
  return send() ? "ok" : std::string(kHidDown);
}

std::string button(sim::SimMouse& mouse, const std::vector<std::string>& words) {
  // The word count is tested before words[1] is read; a wrong count and an unknown name both end
  // in the usage text.
  const auto which = words.size() == 3 ? button_named(words[1]) : std::nullopt;
  if (!which || (words[2] != "down" && words[2] != "up"))
    return "error: usage: button left|right|middle|sw3|sw4 down|up";
  return send_hid(mouse, [&] { return mouse.press(*which, words[2] == "down"); });
}

std::string wheel(sim::SimMouse& mouse, const std::vector<std::string>& words) {
  const auto steps = words.size() == 2 ? number<std::int32_t>(words[1]) : std::nullopt;
  // Zero steps would move nothing, so they are refused like a word that is not a number.
  if (!steps || *steps == 0) return "error: usage: wheel <steps>";
  return send_hid(mouse, [&] { return mouse.scroll(*steps); });
}

std::string move(sim::SimMouse& mouse, const std::vector<std::string>& words) {
  const auto dx = words.size() == 3 ? number<std::int32_t>(words[1]) : std::nullopt;
  const auto dy = words.size() == 3 ? number<std::int32_t>(words[2]) : std::nullopt;
  // One axis may be zero, but not both: "move 0 5" is sent and "move 0 0" is refused.
  if (!dx || !dy || (*dx == 0 && *dy == 0)) return "error: usage: move <dx> <dy>";
  return send_hid(mouse, [&] { return mouse.move(*dx, *dy); });
}

std::string battery(sim::SimMouse& mouse, const std::vector<std::string>& words) {
  // The 0..255 range comes from the type itself, as number fails on what a std::uint8_t cannot
  // hold.
  const auto level = words.size() == 2 ? number<std::uint8_t>(words[1]) : std::nullopt;
  if (!level) return "error: usage: battery <level 0..255>";
  mouse.set_battery_level(*level);
  return "ok";
}

// Off: the mouse is not there (switched off or out of range) until it is switched on again.
std::string power(sim::SimMouse& mouse, const std::vector<std::string>& words) {
  if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
    return "error: usage: power on|off";
  if (words[1] == "on")
    mouse.power_on();
  else
    mouse.power_off();
  return "ok";
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
}

std::string_view type_name(platform::KeyEventType type) {
  switch (type) {
    case platform::KeyEventType::KeyDown:
      return "down";
    case platform::KeyEventType::KeyUp:
      return "up";
    case platform::KeyEventType::FlagsChanged:
      return "flags";
  }
  // Reached only by a value outside the enumerators; the process ends rather than report a wrong
  // name.
  std::abort();
}

void write_events(json::Writer& w, std::span<const platform::RecordingKeyboard::Posted> posted) {
  w.begin_array();
  for (const auto& [event, at] : posted) {
    w.begin_object()
        .key("type")
        .string(type_name(event.type))
        .key("key")
        .unsigned_integer(event.key_code)
        .key("flags")
        .unsigned_integer(event.flags)
        .key("text")
        .string(utf8_of(event.unicode))
        .end_object();
  }
  w.end_array();
}

}  // namespace

// The mouse is shared, but the keyboard is only borrowed and must outlive this object. It is null
// when key events are not recorded, and keys then answers with an error.
SimControl::SimControl(std::shared_ptr<sim::SimMouse> mouse, platform::RecordingKeyboard* keyboard)
    : mouse_(std::move(mouse)), keyboard_(keyboard) {}

// Carries out one line and returns its answer without a line end. Answers start with "ok" or
// "error: ", and send_sim_command takes its exit status from that, so new commands must keep to
// it. reboot and keys take no arguments: "reboot now" is answered as an unknown command.
std::string SimControl::run(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  if (words.empty()) return "error: empty command";
  const std::string& command = words[0];
  if (command == "hold") return hold(*mouse_, words);
  if (command == "reboot" && words.size() == 1) {
    mouse_->reboot();
    return "ok";
  }
  if (command == "button") return button(*mouse_, words);
  if (command == "wheel") return wheel(*mouse_, words);
  if (command == "move") return move(*mouse_, words);
  if (command == "battery") return battery(*mouse_, words);
  if (command == "power") return power(*mouse_, words);
  if (command == "keys" && words.size() == 1) return keys();
  if (command == "pick-file") {
    // Cut from the line itself, because the split words have lost their spacing. Leading blanks go
    // first so that the cut falls right after the command; "pick-file /a/My File.wav" leaves
    // "/a/My File.wav".
    const auto rest = text::trim(text::trim_start(line).substr(command.size()));
    return pick_file(rest);
  }
  return fmt::format("error: unknown command {}", command);
}

void SimControl::set_file_dialog(FileDialogAnswer answer) {
  // pick_file holds the same lock while it calls the handler, so once this returns the old handler
  // is no longer running there.
  std::lock_guard lock(mutex_);
  file_dialog_ = std::move(answer);
}

std::string SimControl::keys() {
  if (keyboard_ == nullptr) return std::string(kNoRecording);
  // Answered events are forgotten: the record holds only what no `keys` has answered yet.
  const auto posted = keyboard_->take_posted();
  std::string answer = "ok ";
  json::Writer w(answer);
  write_events(w, posted);
  return answer;
}

// The path is the rest of the line as it stands, so it may hold spaces.
std::string SimControl::pick_file(std::string_view rest) {
  std::lock_guard lock(mutex_);
  if (!file_dialog_) return std::string(kDesktopDialog);
  // With nothing after the command the handler gets no path at all, rather than an empty one.
  if (rest.empty()) {
    file_dialog_(std::nullopt);
    return "ok";
  }
  // A relative path would be resolved against this process's working folder, which need not be the
  // sender's.
  if (!std::filesystem::path(rest).is_absolute()) return "error: the path must be absolute";
  file_dialog_(std::string(rest));
  return "ok";
}

}  // namespace kestrival::shell
