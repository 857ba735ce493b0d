// The stream worker's task state and its handlers: sessions and live recognition
// (stream_worker.cpp), and the end of a recording (delivery_finish.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/state/state.hpp"
#include "kestrival/asr/config.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/base/sync/mpsc.hpp"
#include "kestrival/core/engine/state/handle.hpp"
#include "kestrival/core/engine/state/stream_cmd.hpp"
#include "kestrival/core/engine/stream/delivery.hpp"
#include "kestrival/core/wechat/session.hpp"

namespace kestrival::core::engine {

// The ports of text delivery and macro steps, from the engine's setup.
[[nodiscard]] DeliveryPorts delivery_ports(const KestrivalEngine& engine);

class StreamWorker {
 public:
  StreamWorker(KestrivalEngine engine, sync::mpsc::Receiver<StreamCmd> commands,
               const sync::Context& ctx);

  // Handles commands until the channel is closed and empty (or the context is stopped).
  void run();

 private:
  // The WeChat session of the latest WeChat-mode Start, or the failure text of its start or of a
  // push.
  struct WechatHold {
    std::uint64_t session = 0;
    std::variant<wechat::WechatSession, std::string> outcome;
  };

  std::optional<StreamCmd> next_command();
  std::optional<StreamCmd> waiting_command();
  void handle(StreamCmd command);

  void on_start(StreamCmd::Start& start);
  [[nodiscard]] bool drops_audio_of(std::uint64_t session) const;
  void on_audio(StreamCmd::Audio& audio);
  void on_cancel(const StreamCmd::Cancel& cancel);
  void push_to_recogniser(std::uint64_t session, const std::vector<std::int16_t>& pcm);
  void show_partial(std::uint64_t session, std::string text, std::uint64_t latency_ms);

  // The configuration's delivery settings a Finish is handled with (the macros for SW2 only).
  struct DeliverySettings {
    input::InjectionMode injection_mode = input::InjectionMode::NativeIme;
    bool voice_macros_enabled = false;
    std::vector<macros::VoiceMacro> voice_macros;
  };

  void on_finish(StreamCmd::Finish& finish);
  // Waits until the Finish's recording is saved under its ".wav" name, or has failed to be; one
  // that was not saved ends as a Cancel would end it.
  [[nodiscard]] bool saved(StreamCmd::Finish& finish);
  [[nodiscard]] DeliverySettings delivery_settings(bool macro) const;
  void finish_wechat(WechatHold hold, StreamCmd::Finish& finish);
  // Nothing when a whole-file recognition's recording was not saved.
  [[nodiscard]] std::optional<asr::TranscriptRecord> final_record(StreamCmd::Finish& finish);
  // `written` says what became of the sidecar: a recording deleted meanwhile gets no cache entry.
  void dictation_end(const StreamCmd::Finish& finish, const asr::TranscriptRecord& record,
                     SidecarStore::Written written, input::InjectionMode mode);
  void macro_end(const StreamCmd::Finish& finish, const asr::TranscriptRecord& record,
                 SidecarStore::Written written, const DeliverySettings& settings);
  [[nodiscard]] DictationDelivery deliver(std::uint64_t session, const std::string& text,
                                          input::InjectionMode mode);
  void close_ime_session(std::uint64_t session);
  // How an outcome shows on the HUD: the change (the mode too when given), whether it moves the
  // HUD generation on, and the hide's delay.
  struct OutcomeHud {
    HudOutcome hud;
    std::optional<HudMode> mode = std::nullopt;
    bool advances_generation = true;
    sync::Clock::duration hide_after{};
  };
  // The one way an ended recording reaches the front-end: `note` records the outcome in the
  // state; the HUD changes only while its generation is still `finish_generation`; then the
  // recordings list, the snapshot and, when the HUD changed, its hide.
  void publish_outcome(std::uint64_t finish_generation,
                       const std::function<void(EngineInner&)>& note, const OutcomeHud& shown);

  KestrivalEngine engine_;
  sync::mpsc::Receiver<StreamCmd> commands_;
  sync::Context ctx_;
  std::optional<StreamCmd> pending_cmd_;
  asr::AsrConfig asr_config_;
  std::optional<std::uint64_t> ime_session_;
  std::optional<WechatHold> wechat_session_;
  std::shared_ptr<ChunkPool> chunks_;  // where the Audio buffers go back
};

}  // namespace kestrival::core::engine
