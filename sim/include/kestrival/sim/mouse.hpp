// The simulated mouse: a device on the simulated radio with the mouse's identity, advertising,
// its system-level (HID) link and the HID device the host sees through it, and the audio,
// battery and touch-pad services with their exact UUIDs and value layouts, plus a script API
// (speak, press buttons, scroll, move, change the battery, power off, reboot) and scripted faults.
//
//   auto radio = cb::SimRadio::create(clock).value();
//   auto mouse = sim::SimMouse::create(*radio, {});
//   mouse->hold(sim::VoiceKey::Sw1, 50);     // START, 50 FRAMEs 10 ms apart, END
//   mouse->press_voice_key(sim::VoiceKey::Sw1);  // START, FRAMEs 10 ms apart ...
//   mouse->release_voice_key();                  // ... END
//
// Everything runs in the radio's Clock time. The script API may be called from any thread; it
// takes effect at the clock's current time. Dropping the mouse takes it off the air.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrival/platform/hid/scripted_fake.hpp"
#include "kestrival/sim/audio_source.hpp"
#include "kestrival/sim/image_slots.hpp"
#include "kestrival/sim/mouse_service.hpp"

namespace kestrival::sim {

using namespace std::chrono_literals;

// The identifier the mouse has on the host unless configured otherwise.
cb::PeripheralIdentifier default_mouse_identifier();

struct MouseIdentity {
  cb::PeripheralIdentifier identifier = default_mouse_identifier();
  std::optional<std::string> name = "Kestrival Mouse";        // the peripheral's name
  std::optional<std::string> local_name = "Kestrival Mouse";  // advertised
  bool advertise_audio_service = true;
  bool known_to_system = true;  // paired with the host
  bool system_link = true;      // connected to the host as a HID mouse while powered
};

// Switches of one mouse's firmware.
struct MouseFeatures {
  bool audio_info = true;    // the audio format characteristic
  bool audio_stream = true;  // the audio stream characteristic
  bool battery = true;       // the battery level characteristic
  bool battery_notify = true;
  bool touchpad = true;  // the touch-pad gain characteristic
  bool smp = true;       // the SMP service (firmware with MCUboot); off: "old firmware"
};

struct MouseTimings {
  sync::Clock::duration advertising_interval = 100ms;
  sync::Clock::duration frame_interval = 10ms;
  sync::Clock::duration boot_time = 2s;       // from a reboot until it advertises again
  sync::Clock::duration swap_time = 5s;       // added to a boot that swaps images
  sync::Clock::duration reset_delay = 100ms;  // from a reset request to the reset
  sync::Clock::duration confirm_delay = 10s;  // a healthy test image confirms itself
  sync::Clock::duration fail_delay = 10s;     // an unhealthy test image resets itself
  sync::Clock::duration late_answer = 6s;     // how late a late SMP answer comes

  // The firmware's own delays (reset, boot, swap, confirmation, late answers) multiplied by
  // `factor`; the advertising and audio frame rates stay those of the link.
  [[nodiscard]] MouseTimings paced(double factor) const;
};

// The SMP server's link and image set-up.
struct SmpConfig {
  std::size_t mtu = 247;                         // answers go out in notifications of mtu - 3
  std::optional<std::size_t> max_write{};        // longer writes are dropped
  sync::Clock::duration notification_latency{};  // each notification of an answer takes this
  // The MCUboot image running in slot 0; none: an image of version `running_version`.
  std::optional<Bytes> running_image{};
  std::string running_version = "1.0.0";
};

// Faults of the SMP server. "Chunk k" is the k-th upload request (from 0) since the faults
// were set.
struct SmpFaults {
  std::optional<std::uint64_t> stall_at{};         // from this offset on nothing more is taken
  std::optional<std::size_t> take_per_chunk{};     // at most this many bytes of each are taken
  std::optional<std::uint32_t> rewind_at_chunk{};  // answers `rewind_to` and expects it
  std::uint64_t rewind_to = 0;
  std::optional<std::uint32_t> beyond_len_at_chunk{};  // answers an offset past the length
  std::optional<std::uint32_t> rc_at_chunk{};
  std::uint32_t rc = 10;
  std::optional<std::uint32_t> silent_at_chunk{};     // never answered
  std::optional<std::uint32_t> late_at_chunk{};       // answered after MouseTimings::late_answer
  std::optional<std::uint32_t> wrong_seq_at_chunk{};  // an answer with another seq first
  std::optional<std::uint32_t> corrupt_at_chunk{};    // a body that is not CBOR
  bool omit_rc = false;                               // upload answers without "rc"
  bool omit_off = false;                              // upload answers without "off"
  // Image state answers.
  bool state_rc_zero = false;               // carry "rc": 0
  bool hash_as_array = false;               // hashes as arrays of integers
  bool hash_in_chunks = false;              // hashes as indefinite byte strings of two chunks
  std::optional<std::uint32_t> state_rc{};  // image state reads fail with this code
  bool wrong_slot_hash = false;             // slot 1's hash reported with its first byte changed
  // State write (test mark).
  bool test_without_pending = false;
  std::optional<std::uint32_t> test_rc{};
  bool test_answer_other_hash = false;
  // Reset and boot.
  bool answer_reset = true;
  bool ignore_reset = false;
  bool bad_signature = false;  // MCUboot refuses the marked image
  enum class Health {
    Healthy,        // confirms itself after the confirm delay
    Unhealthy,      // resets itself after the fail delay (and is reverted)
    NeverConfirms,  // stays unconfirmed
  };
  Health health = Health::Healthy;
  bool never_back = false;  // after a reset the mouse never advertises again
};

struct MouseConfig {
  MouseIdentity identity{};
  MouseFeatures features{};
  MouseTimings timings{};
  std::uint8_t battery_level = 80;
  std::uint8_t touchpad_gain = 2;
  SmpConfig smp{};
};

enum class VoiceKey : std::uint8_t {
  Sw1 = 0,  // dictation
  Sw2 = 1,  // voice macro
};

// Faults of one held key. Frame numbers are the FRAME packets' seq values.
struct AudioFaults {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> drop_frames{};  // (first, count) unsent
  std::vector<std::uint32_t> duplicate_frames{};                       // sent twice in a row
  std::vector<std::pair<std::uint32_t, std::uint32_t>> late_frames{};  // (frame, k) sent k later
  std::optional<std::uint32_t> wrong_session_at{};  // this frame carries another session
  // A new START (the next session) in place of this frame; the rest counts from 0 in it.
  std::optional<std::uint32_t> restart_at{};
  std::uint8_t end_reason = 0;
  bool omit_end = false;
  std::optional<Bytes> start_descriptor{};  // in place of 01 01 80 3E 10 27 28 00
  std::optional<std::uint8_t> trigger{};    // in place of the key's trigger byte
  bool start_without_trigger = false;       // the 16-byte START
};

// The mouse's buttons and keys as its HID reports carry them: buttons 1 to 3 of the button page,
// SW3 as the keyboard's Return and SW4 as its Backspace.
enum class MouseButton : std::uint8_t { Left, Right, Middle, Sw3, Sw4 };

struct BatteryFaults {
  bool empty_value = false;                 // reads and notifications carry no byte
  std::optional<cb::CBError> read_error{};  // reads fail
};

struct TouchpadFaults {
  enum class Write {
    Store,         // the gain written
    Clamp,         // the gain clamped to 1..8
    Ignore,        // answered, nothing stored
    StoreOther,    // `other` stored instead
    NeverRespond,  // stored, never answered
  };
  Write write = Write::Store;
  std::uint8_t other = 0;
  std::optional<Bytes> read_back{};  // answered to reads in place of the gain
};

// Faults of the mouse's GATT discovery, for every link.
struct DiscoveryFaults {
  bool services_silent = false;                 // a service discovery never reports back
  std::optional<cb::CBError> services_error{};  // service discoveries fail
  // Characteristic discoveries of this service fail with `characteristics_error`.
  std::optional<cb::CBUUID> characteristics_failing{};
  cb::CBError characteristics_error{};
};

class SimMouse final : private MouseContext {
 public:
  // On the air at once: powered, advertising, its system link up when configured.
  [[nodiscard]] static std::shared_ptr<SimMouse> create(cb::SimRadio& radio, MouseConfig config);
  ~SimMouse() override;
  SimMouse(const SimMouse&) = delete;
  SimMouse& operator=(const SimMouse&) = delete;

  cb::SimDevice& device() { return *device_; }
  cb::PeripheralIdentifier identifier() const { return device_->identifier(); }
  const MouseConfig& config() const { return config_; }

  // --- power ---
  void power_on();
  // Links drop ("The specified device has disconnected from us."), advertising stops, the
  // system link goes down.
  void power_off();
  // Off, then on again after the boot time.
  void reboot();
  bool powered() const;

  // --- audio ---
  // START now, `frames` FRAMEs one frame interval apart, then END.
  void hold(VoiceKey key, std::size_t frames, AudioFaults faults = {});
  // START now, then FRAMEs one frame interval apart for as long as the key is down, and END at
  // release_voice_key(): a test that looks while the key is down finds it down, however slowly
  // the machine runs it.
  void press_voice_key(VoiceKey key);
  // The END after the frames sent so far; false when no key is down (none was pressed, or the
  // mouse went off since).
  bool release_voice_key();
  // One notification of the audio stream with exactly these bytes, now.
  void send_audio(Bytes packet);
  // What the mouse encodes from now on (the default is a 440 Hz tone); frames repeat it.
  void set_audio(std::span<const std::int16_t> pcm);
  [[nodiscard]] Result<void, std::string> set_audio_wav(const std::filesystem::path& path);
  // The LC3 frames a hold sends, in order (repeating the source).
  std::vector<Lc3Frame> audio_frames(std::size_t count) const;

  // --- HID input ---
  // The host's HID layer with this mouse in it: one device whose product is the mouse's name,
  // present while the system link is up (a reboot unplugs it, the boot plugs it in again), with
  // input-monitoring access granted. It lives as long as the mouse.
  platform::hid::System& hid() { return hid_; }
  // Whether a manager of that layer is scheduled, so that input values reach someone.
  bool hid_listened() const { return hid_.manager_scheduled(); }
  // One input report through the system link: a button or key down or up, wheel steps, relative
  // motion. False, with nothing sent, while the link is down.
  bool press(MouseButton button, bool down);
  bool scroll(std::int32_t steps);
  bool move(std::int32_t dx, std::int32_t dy);

  // --- battery ---
  // Stored; notified to subscribed links.
  void set_battery_level(std::uint8_t level);
  void set_battery_faults(BatteryFaults faults);

  // --- touch-pad ---
  void set_touchpad_faults(TouchpadFaults faults);
  std::uint8_t touchpad_gain() const;

  // --- discovery ---
  void set_discovery_faults(DiscoveryFaults faults);

  // --- firmware ---
  void set_smp_faults(SmpFaults faults);
  // The image slots as an image state answer lists them.
  std::vector<SlotRecord> image_slots() const;
  // (group, id, op) of every SMP request taken, in order.
  struct SmpRequest {
    std::uint16_t group;
    std::uint8_t id;
    std::uint8_t op;
    std::uint8_t seq = 0;  // not compared: a request is told by what it asks
    bool operator==(const SmpRequest& other) const {
      return group == other.group && id == other.id && op == other.op;
    }
  };
  std::vector<SmpRequest> smp_requests() const;

 private:
  class Server;
  struct Services;

  SimMouse(MouseConfig config);
  cb::AdvertisementData advertisement() const;
  void power_on_locked();
  void power_off_locked();
  MouseService* owner_locked(const cb::CBUUID& characteristic);

  // MouseContext
  void notify(const cb::CBUUID& characteristic, Bytes value) override;
  void notify(cb::LinkId link, const cb::CBUUID& characteristic, Bytes value) override;
  std::uint64_t schedule(sync::Clock::duration delay, sync::UniqueFunction<void()> job) override;
  bool cancel(std::uint64_t job) override;
  sync::Clock& clock() override { return *clock_; }
  void reset() override { reboot_locked(); }
  void reboot_locked();
  void set_system_link_locked(bool up);
  bool send_hid_locked(std::uint32_t usage_page, std::uint32_t usage, std::int64_t value);

  const MouseConfig config_;
  sync::Clock* clock_ = nullptr;
  mutable std::mutex mutex_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<cb::SimDevice> device_;
  std::unique_ptr<Services> services_;
  bool powered_ = false;
  std::uint64_t boot_job_ = 0;
  DiscoveryFaults discovery_faults_;
  platform::hid::ScriptedHid hid_;
  std::optional<platform::hid::DeviceRef> hid_device_;  // while the system link is up
};

}  // namespace kestrival::sim
