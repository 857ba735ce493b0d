// Dictation (SW1) from LC3 packets to delivered text: live partial texts, the final text through
// the input method or the injection modes, the transcript beside the recording, and the HUD.
#include <gtest/gtest.h>

#include <mutex>

#include "engine_stream_fixture.hpp"
#include "kestrival/base/json.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/platform/keyboard/x11_xtest.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/http_server.hpp"
#include "kestrival/testkit/xvfb.hpp"

namespace kestrival::core::engine {
namespace {

using input::InjectionMode;

// A failed read turns into a text that no protocol line equals, so a comparison fails with a
// readable message and loops over lines can notice the end.
std::string line_of(testkit::UnixLineClient& client) {
  return client.read_line().value_or("<nothing>");
}

// The keys of a JSON object text in their written order.
std::vector<std::string> key_order(const std::string& text) {
  // Comparing names in written order needs the parsed object to keep its members in that order.
  // Text that is not a JSON object gives an empty list, which then fails the comparison.
  std::vector<std::string> keys;
  auto value = json::parse(text);
  if (!value || !value->is_object()) return keys;
  for (const auto& member : *value->get_object())
    keys.push_back(member.key);
  return keys;
}

TEST(DictationFlow, InputMethodGetsPartialsAndCommitsTheFinalText) {
  StreamRig rig;
  // The scripted texts are handed out one per decoding: punctuation alone, then the partial, then
  // the final text after the release.
  rig.speech.configure(json::parse(R"({"texts": ["。", "你好", "你好世界"]})").value());
  rig.start();
  rig.connect_ime();
  auto& ime = *rig.ime_client;

  rig.press(7, 0);
  EXPECT_EQ(line_of(ime), R"({"session":7,"type":"session_start"})");
  rig.speak(7, 16, /*loud=*/false);  // before the speech onset: nothing is decoded
  rig.speak(7, 16);                  // the onset: decoded as punctuation only
  // Waiting for the first decoding keeps the two batches of speech apart. If both reached the
  // worker as one, the scripted texts would shift and "你好" would no longer be the partial.
  ASSERT_TRUE(testkit::eventually([&] { return rig.speech.calls("decode_stream").size() == 1; }));
  rig.speak(7, 16);
  EXPECT_EQ(line_of(ime), R"({"session":7,"text":"你好","type":"partial"})");
  auto partial = rig.hud_where([](const HudState& h) { return h.text == "你好"; });
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->phase, HudPhase::Recording);

  rig.release(7);
  EXPECT_EQ(line_of(ime), R"({"session":7,"text":"你好世界","type":"commit"})");
  // The commit counts as delivered only once the input method confirms it; without this line the
  // text would go on to the injection mode.
  ASSERT_TRUE(ime.send_line(R"({"type":"committed","session":7,"ok":true})"));
  auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "你好世界");
  EXPECT_EQ(done->note, SharedText("已通过原生输入法上屏"));
  EXPECT_EQ(done->mode, HudMode::Voice);
  rig.expect_hidden_after(850ms);

  EXPECT_TRUE(rig.keyboard->posted_events().empty());  // nothing typed besides the commit
  // The keys are checked on the raw text, since reading it into a record would lose their order.
  // There is no "error" key after a success.
  const auto wav = rig.only_wav();
  EXPECT_EQ(
      key_order(rig.sidecar_text(wav)),
      (std::vector<std::string>{"text", "seconds", "elapsed_ms", "status", "model", "updated"}));
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(wav));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "你好世界");
  EXPECT_EQ(record->status, "done");
  EXPECT_EQ(record->model, "SenseVoiceSmall INT8 (Streaming)");
  // Three batches of 16 frames make 48 frames, and at 10 ms each that is 0.48 s. The quiet batch
  // before the onset counts as well.
  EXPECT_DOUBLE_EQ(record->seconds, 0.48);
  rig.read([&](const EngineInner& s) {
    // Two decodings took place during the recording, but the one that gave only punctuation is not
    // counted as a partial.
    EXPECT_EQ(s.asr_diagnostics.stream_partial_count, 1u);
    EXPECT_EQ(s.asr_diagnostics.last_partial_text, "你好");
    EXPECT_EQ(s.asr_diagnostics.last_injection_method, "NativeIME");
    EXPECT_EQ(s.asr_diagnostics.last_injection_note, "已通过原生输入法上屏");
    EXPECT_EQ(s.asr_diagnostics.last_asr_status, "done");
    // The cache must hold the same record as the file, so that readers of either see one
    // transcript.
    EXPECT_EQ(s.transcript_cache.at(wav.filename().string()), *record);
    return 0;
  });
}

// A key held in silence: nothing is delivered, the input method's session is cancelled.
TEST(DictationFlow, SilenceCancelsTheInputMethodSession) {
  StreamRig rig;
  rig.start();
  rig.connect_ime();
  auto& ime = *rig.ime_client;
  rig.press(6, 0);
  EXPECT_EQ(line_of(ime), R"({"session":6,"type":"session_start"})");
  // Forty quiet frames are more than the loud stretch that led to a decoding in the test above, so
  // the missing decoding comes from the silence and not from a short recording.
  rig.speak(6, 40, /*loud=*/false);
  rig.release(6);
  EXPECT_EQ(line_of(ime), R"({"session":6,"type":"cancel"})");
  ASSERT_TRUE(ime.send_line(R"({"type":"cancelled","session":6})"));
  auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "");
  EXPECT_EQ(done->note, SharedText("未检测到有效语音"));
  rig.expect_hidden_after(850ms);
  rig.read([](const EngineInner& s) {
    EXPECT_EQ(s.logs[s.logs.size() - 1].message, "录音为静音，已跳过输入");
    EXPECT_EQ(s.asr_diagnostics.last_asr_status, "empty");
    // "Skipped" records that delivery was decided against, unlike an unset method, which means
    // that it was not reached.
    EXPECT_EQ(s.asr_diagnostics.last_injection_method, "Skipped");
    EXPECT_EQ(s.asr_diagnostics.stream_partial_count, 0u);
    return 0;
  });
  EXPECT_TRUE(rig.keyboard->posted_events().empty());
  EXPECT_TRUE(rig.speech.calls("decode_stream").empty());
}

// A recording that cannot take its ".wav" name (a folder is in the way) is recognised by nobody:
// its Finish left before the rename, and the worker drops it once it hears the save failed.
TEST(DictationFlow, ARecordingThatCannotBeSavedIsNotDelivered) {
  struct Case {
    const char* name;
    asr::AsrProvider provider;
  };
  const Case cases[] = {
      {"streaming: its stream is cancelled", asr::AsrProvider::LocalSenseVoice},
      {"whole file: the file is never read", asr::AsrProvider::OpenAiCompatible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name depends on the wall clock, so the clock is frozen at one instant; this lets
    // the test work out the name beforehand and put the folder there.
    const auto at = std::chrono::system_clock::now();
    StreamRig rig;
    rig.config.asr.provider = c.provider;
    // Nothing listens at this address. A whole-file request sent by mistake would fail with a
    // connection error and replace the expected note about saving.
    rig.config.asr.cloud_base_url = testkit::unused_loopback_url("/v1");
    rig.adjust = [at](EngineSetup& setup) { setup.wall_clock = [at] { return at; }; };
    const auto partial = rig.config.recordings_dir / partial_recording_name(at, 7);
    const auto wav = rig.config.recordings_dir / final_recording_name(partial.filename().string());
    // The folder has to exist before the engine starts, under the exact final name derived from
    // the partial one for session 7.
    std::filesystem::create_directory(wav);
    rig.start();
    rig.connect_ime();
    auto& ime = *rig.ime_client;
    rig.press(7, 0);
    ASSERT_EQ(line_of(ime), R"({"session":7,"type":"session_start"})");
    rig.speak(7, 20);
    rig.release(7);
    auto failed = rig.hud_phase(HudPhase::Error);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->note, SharedText("保存录音文件失败"));
    // Partials may have been sent before the release and are skipped, as their number is not the
    // point here. The loop ends even if the connection goes quiet, because "<nothing>" does not
    // match; what follows must be the cancel.
    std::string line = line_of(ime);
    while (line.find(R"("type":"partial")") != std::string::npos)
      line = line_of(ime);
    EXPECT_EQ(line, R"({"session":7,"type":"cancel"})") << "no commit";
    ASSERT_TRUE(ime.send_line(R"({"type":"cancelled","session":7})"));
    // The audio itself is kept: the partial file stays on disk although no transcript is made for
    // it.
    EXPECT_TRUE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(transcript_sidecar_path(wav)));
    EXPECT_TRUE(rig.keyboard->posted_events().empty());
    rig.read([&](const EngineInner& s) {
      EXPECT_EQ(s.last_error, "保存最终 WAV 文件失败");
      EXPECT_EQ(s.logs[s.logs.size() - 1].message, "重命名 .partial.wav 至最终 WAV 失败");
      EXPECT_FALSE(s.transcript_cache.contains(wav.filename().string()));
      // No method at all is recorded, since the dictation ended before any delivery was chosen,
      // and the session is not counted as completed.
      EXPECT_EQ(s.asr_diagnostics.last_injection_method, std::nullopt);
      EXPECT_EQ(s.completed_sessions, 0u);
      return 0;
    });
  }
}

// The text typed as Unicode key events, as UTF-16.
std::u16string typed(const platform::RecordingKeyboard& keyboard) {
  // Only key-down events add text; a release that carries the same characters would otherwise
  // double them.
  std::u16string out;
  for (const auto& event : keyboard.posted_events()) {
    if (event.type == platform::KeyEventType::KeyDown) out += event.unicode;
  }
  return out;
}

// A typed character also arrives as a key-down event, so the empty unicode text is what sets a
// shortcut's key apart from it.
std::size_t cmd_v_presses(const platform::RecordingKeyboard& keyboard) {
  std::size_t presses = 0;
  for (const auto& event : keyboard.posted_events()) {
    presses += event.type == platform::KeyEventType::KeyDown && event.key_code == 9 &&
               event.unicode.empty();
  }
  return presses;
}

// Level and message are joined into one string, so that a single comparison covers both and the
// order of the entries.
std::vector<std::string> log_messages(const EngineInner& state) {
  std::vector<std::string> out;
  for (const auto& entry : state.logs.to_vector())
    out.push_back(std::string(json_name(entry.level)) + " " + entry.message);
  return out;
}

// One dictation of the scripted text without the input method taking it.
TEST(DictationFlow, FallbackDeliveryInEachMode) {
  const std::string text = "你好，世界 ok";
  struct Case {
    const char* name;
    InjectionMode mode;
    bool ime_connected;  // connected, but never confirming the commit
    std::string method;
    std::optional<std::string> note;
    bool typed, pasted;
    std::string hud_note;
  };
  // The chosen mode decides, not the connection: with AutoPasteRestore the text is typed even
  // though an input method is connected. In NativeIme mode an absent input method and one that
  // does not confirm both end in typed keys, recorded with the same method.
  const Case cases[] = {
      {"input method absent", InjectionMode::NativeIme, false,
       "NativeIme (pasted=true, clip=false)", std::nullopt, true, false, "已输入到当前应用"},
      {"commit never confirmed", InjectionMode::NativeIme, true,
       "NativeIme (pasted=true, clip=false)", std::nullopt, true, false, "已输入到当前应用"},
      {"typed", InjectionMode::AutoPasteRestore, true, "AutoPasteRestore (pasted=true, clip=false)",
       std::nullopt, true, false, "已输入到当前应用"},
      {"pasted", InjectionMode::AutoPasteKeepClipboard, false,
       "AutoPasteKeepClipboard (pasted=true, clip=true)", std::nullopt, false, true,
       "已输入到当前应用"},
      {"clipboard only", InjectionMode::ClipboardOnly, false,
       "ClipboardOnly (pasted=false, clip=true)", "已复制到剪贴板", false, false, "已复制到剪贴板"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The system clock lets the wait for a confirmation that does not come run out by itself, as
    // nobody here advances a manual clock.
    StreamRig rig(ClockKind::System);
    json::Value settings = json::Value::object();
    settings.set("text", json::Value(text));
    rig.speech.configure(settings);
    rig.config.injection_mode = c.mode;
    rig.start();
    if (c.ime_connected) rig.connect_ime();
    rig.press(3, 0);
    rig.speak(3, 20);
    rig.release(3);
    auto done = rig.hud_phase(HudPhase::Done);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, text);
    EXPECT_EQ(done->note, SharedText(c.hud_note));

    // The full text is compared, so typing it twice or in part fails as well as typing it in a
    // mode that should not type.
    EXPECT_EQ(typed(*rig.keyboard), c.typed ? input::to_utf16(text) : u"");
    EXPECT_EQ(cmd_v_presses(*rig.keyboard), c.pasted ? 1u : 0u);
    // Only these two modes leave the text in the clipboard; in the others it must still be
    // untouched, not merely restored to something.
    const bool copied =
        c.mode == InjectionMode::AutoPasteKeepClipboard || c.mode == InjectionMode::ClipboardOnly;
    EXPECT_EQ(rig.clipboard.content(), copied ? std::optional<std::string>(text) : std::nullopt);
    // The lines were buffered by the connection and are read after the fact. They show that the
    // commit was offered to the input method before the keys took over.
    if (c.mode == InjectionMode::NativeIme && c.ime_connected) {
      EXPECT_EQ(rig.ime_client->read_line(), R"({"session":3,"type":"session_start"})");
      EXPECT_EQ(rig.ime_client->read_line(),
                R"({"session":3,"text":")" + text + R"(","type":"commit"})");
    }
    rig.read([&](const EngineInner& s) {
      EXPECT_EQ(s.asr_diagnostics.last_injection_method, c.method);
      EXPECT_EQ(s.asr_diagnostics.last_injection_note, c.note);
      auto logs = log_messages(s);
      // A note adds a warning before the success entry, so the last two entries are compared
      // instead of the last one. The latency is real time and cannot be known in advance, so it is
      // taken from the diagnostics.
      std::vector<std::string> tail(logs.end() - (c.note ? 2 : 1), logs.end());
      std::vector<std::string> expected;
      if (c.note) expected.push_back("warn 语音转写完成但未直接上屏: " + *c.note);
      expected.push_back("success 流式定稿 (" +
                         std::to_string(s.asr_diagnostics.last_final_latency_ms.value_or(0)) +
                         " ms): " + text);
      EXPECT_EQ(tail, expected);
      return 0;
    });
  }
}

// Whether a transcript sidecar is in the folder.
bool has_sidecar(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(".transcript.json")) return true;
  }
  return false;
}

// Keyboard and clipboard ports that note, when the first key or text reaches them, whether the
// recording's transcript is on disk already.
struct SidecarWitness {
  // Only the first arrival looks at the folder; later ones leave the answer alone, so a transcript
  // written between two keys cannot hide that the first key was too early. The mutex is needed
  // because the engine's threads and the test both get here.
  void arrived() {
    std::lock_guard lock(mutex);
    if (!on_disk_at_first) on_disk_at_first = has_sidecar(folder);
  }
  std::optional<bool> seen() {
    std::lock_guard lock(mutex);
    return on_disk_at_first;
  }

  std::mutex mutex;
  std::filesystem::path folder;          // set before the engine starts
  std::optional<bool> on_disk_at_first;  // none while nothing has arrived
};

// Passes everything on to another keyboard and reports to the witness only when an event is
// posted. Creating an event or asking for permission sends nothing out and does not count. Both
// objects are held by reference and have to outlive this one.
class WitnessKeyboard final : public platform::Keyboard {
 public:
  WitnessKeyboard(platform::Keyboard& keys, SidecarWitness& witness)
      : keys_(keys), witness_(witness) {}
  bool is_trusted() override { return keys_.is_trusted(); }
  std::optional<bool> is_trusted_with_prompt() override { return keys_.is_trusted_with_prompt(); }
  platform::ListenAccess listen_access() override { return keys_.listen_access(); }
  std::optional<platform::KeyEvent> create_event(std::uint16_t key_code, bool down) override {
    return keys_.create_event(key_code, down);
  }
  Result<void, std::string> post(const platform::KeyEvent& event) override {
    witness_.arrived();
    return keys_.post(event);
  }

 private:
  platform::Keyboard& keys_;
  SidecarWitness& witness_;
};

// Keeps its own clipboard in memory and reports both kinds of write, the normal clipboard and the
// primary selection, before carrying them out. Reads are not reported, since they deliver nothing.
// The witness is held by reference.
class WitnessClipboard final : public platform::Clipboard {
 public:
  explicit WitnessClipboard(SidecarWitness& witness) : witness_(witness) {}
  Result<void, std::string> set_text(std::string_view text) override {
    witness_.arrived();
    return clipboard_.set_text(text);
  }
  Result<void, std::string> set_primary_selection(std::string_view text) override {
    witness_.arrived();
    return clipboard_.set_primary_selection(text);
  }
  Result<std::string, std::string> text() override { return clipboard_.text(); }
  Result<std::string, std::string> primary_selection_text() override {
    return clipboard_.primary_selection_text();
  }

 private:
  platform::InMemoryClipboard clipboard_;
  SidecarWitness& witness_;
};

// The transcript is written before anything is delivered, on every way out: a client that dies
// right after the delivery leaves no delivered dictation without its transcript.
TEST(DictationFlow, TheTranscriptIsOnDiskBeforeTheTextOrTheFirstKeyLeaves) {
  struct Case {
    const char* name;
    InjectionMode mode;
    std::uint8_t trigger;
    std::string said;
  };
  const Case cases[] = {
      {"committed by the input method", InjectionMode::NativeIme, 0, "测试文本"},
      {"typed as key events", InjectionMode::AutoPasteRestore, 0, "测试文本"},
      {"copied to the clipboard", InjectionMode::ClipboardOnly, 0, "测试文本"},
      {"a voice macro's first key", InjectionMode::ClipboardOnly, 1, "全选"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keyboards, the witness and the clipboard are declared before the rig because locals are
    // destroyed in reverse order: the rig, whose engine uses them, goes first.
    platform::RecordingKeyboard keys(sync::system_clock());
    SidecarWitness witness;
    WitnessKeyboard keyboard(keys, witness);
    WitnessClipboard clipboard(witness);
    StreamRig rig(ClockKind::System, &keyboard);
    // The folder belongs to the rig and is known only now, and it must be set before the start,
    // after which an arrival may read it from another thread.
    witness.folder = rig.config.recordings_dir;
    rig.adjust = [&](EngineSetup& setup) { setup.ports.clipboard = &clipboard; };
    json::Value settings = json::Value::object();
    settings.set("text", json::Value(c.said));
    rig.speech.configure(settings);
    rig.config.injection_mode = c.mode;
    rig.start();
    const bool by_ime = c.mode == InjectionMode::NativeIme;
    if (by_ime) rig.connect_ime();
    rig.press(3, c.trigger);
    rig.speak(3, 20);
    rig.release(3);
    if (by_ime) {
      std::string line = line_of(*rig.ime_client);
      // Skips the session start and any partials up to the commit, and stops at "<nothing>" so
      // that a missing commit fails the test instead of looping on.
      while (line.find(R"("type":"commit")") == std::string::npos && line != "<nothing>")
        line = line_of(*rig.ime_client);
      ASSERT_NE(line, "<nothing>");
      // A commit passes neither the keyboard nor the clipboard, so the test reports it itself. It
      // does so before confirming, at the moment the text has left the engine.
      witness.arrived();
      ASSERT_TRUE(rig.ime_client->send_line(R"({"type":"committed","session":3,"ok":true})"));
    }
    ASSERT_TRUE(rig.hud_phase(HudPhase::Done));
    // An empty optional would mean that nothing was delivered, and false that the delivery came
    // before the transcript; only true passes.
    EXPECT_EQ(witness.seen(), std::optional<bool>(true));
  }
}

// The fallback into a real window: the X11 key-event backend under Xvfb.
TEST(DictationFlow, TypedIntoAFocusedX11Window) {
  std::string why;
  auto server = testkit::Xvfb::start(why);
  // A display server that cannot start fails the test, with the reason given, rather than skipping
  // it.
  ASSERT_TRUE(server) << why;
  auto window = testkit::FocusedWindow::open(server->display());
  ASSERT_TRUE(window);
  auto keyboard = platform::X11Keyboard::open(server->display());
  ASSERT_TRUE(keyboard) << platform::display(keyboard.error());

  const std::string text = "语音输入：你好，世界！Hello";
  // The rig is given the keyboard as a plain pointer, so the keyboard, and the display server
  // behind it, are declared earlier and outlive it.
  StreamRig rig(ClockKind::System, keyboard->get());
  json::Value settings = json::Value::object();
  settings.set("text", json::Value(text));
  rig.speech.configure(settings);
  rig.config.injection_mode = InjectionMode::AutoPasteRestore;
  rig.start();
  rig.press(9, 0);
  rig.speak(9, 20);
  rig.release(9);
  ASSERT_TRUE(rig.hud_phase(HudPhase::Done));
  // Waiting for enough bytes proves only that the text arrived. Catching up afterwards takes in
  // whatever else was sent, so a text typed twice would show in the comparison.
  EXPECT_TRUE(window->read_until([&] { return window->text().size() >= text.size(); }));
  window->catch_up();
  EXPECT_EQ(window->text(), text);  // once, whole
  rig.read([](const EngineInner& s) {
    EXPECT_EQ(s.asr_diagnostics.last_injection_method,
              "AutoPasteRestore (pasted=true, clip=false)");
    return 0;
  });
}

// The cloud provider recognises the finished recording; nothing goes to the local worker.
TEST(DictationFlow, CloudProviderGivesTheFinalText) {
  testkit::ScopedEnv no_proxy;
  // The server is on the loopback, and a proxy set in the environment would swallow the request.
  // Both spellings are set because HTTP clients differ in which one they read.
  no_proxy.set("no_proxy", "*").set("NO_PROXY", "*");
  testkit::HttpServer server;
  testkit::Reply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  // The blanks around the text must be gone from the HUD, the clipboard and the sidecar alike.
  reply.body = R"({"text": " 云端识别的文字 "})";
  server.enqueue(reply);

  StreamRig rig(ClockKind::System);
  rig.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
  rig.config.asr.cloud_base_url = server.url("/v1");
  rig.config.asr.cloud_api_key = "sk-test";
  rig.config.asr.cloud_model = "whisper-1";
  rig.config.injection_mode = InjectionMode::ClipboardOnly;
  rig.start();
  rig.press(5, 0);
  rig.speak(5, 60);
  rig.release(5);
  auto done = rig.hud_phase(HudPhase::Done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, "云端识别的文字");
  EXPECT_EQ(rig.clipboard.content(), "云端识别的文字");
  // Exactly one request: the finished recording is sent once, with no partial uploads and no
  // repeats. The path is the base address plus the transcription endpoint.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path(), "/v1/audio/transcriptions");
  EXPECT_TRUE(rig.speech.calls("import").empty());
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "云端识别的文字");
  EXPECT_EQ(record->status, "done");
}

// A long cloud reply (here an error body just under the reply limit) is kept whole in the
// sidecar; the log entry and the HUD note that show it keep a few KiB of it.
TEST(DictationFlow, ALongCloudErrorIsWholeOnlyInTheSidecar) {
  testkit::ScopedEnv no_proxy;
  no_proxy.set("no_proxy", "*").set("NO_PROXY", "*");
  testkit::HttpServer server;
  // Each repeat adds 12 bytes, four characters of three bytes, so the loop stops at exactly
  // 921600. With no ASCII in the body, a cut at an arbitrary byte would usually fall inside a
  // character.
  std::string body;
  while (body.size() < 900 * 1024)
    body += "服务出错";
  server.enqueue(testkit::Reply::text(500, body));

  StreamRig rig(ClockKind::System);
  rig.config.asr.provider = asr::AsrProvider::OpenAiCompatible;
  rig.config.asr.cloud_base_url = server.url("/v1");
  rig.config.asr.cloud_api_key = "sk-test";
  rig.start();
  rig.press(5, 0);
  rig.speak(5, 60);
  rig.release(5);
  auto failed = rig.hud_phase(HudPhase::Error);
  ASSERT_TRUE(failed);
  const std::string error = "cloud ASR failed: HTTP 500 Internal Server Error: " + body;
  auto record = json::read_text<asr::TranscriptRecord>(rig.sidecar_text(rig.only_wav()));
  ASSERT_TRUE(record);
  // The sidecar's error has to equal the full text, the status line in front included, before the
  // shortened copies are compared with it.
  EXPECT_EQ(record->error, error);

  // Checks one shortened text: the limit includes the ellipsis, the rest must be valid UTF-8, so
  // no character was split, and it must be an unchanged beginning of the whole.
  auto expect_cut = [](std::string_view shown, std::string_view whole) {
    EXPECT_LE(shown.size(), kNoteBytes);
    ASSERT_TRUE(shown.ends_with("…"));
    shown.remove_suffix(std::string_view("…").size());
    EXPECT_TRUE(text::is_valid_utf8(shown));
    EXPECT_TRUE(whole.starts_with(shown));
  };
  // The note is optional, and the dereference on the following line needs it to be there.
  ASSERT_TRUE(failed->note);
  expect_cut(failed->note->str(), error);
  // The lambda returns a copy of the newest entry, which can be examined after the access to the
  // state has ended.
  const auto logs = rig.read([](const EngineInner& s) { return s.logs[s.logs.size() - 1]; });
  EXPECT_EQ(logs.level, LogLevel::Error);
  // The log entry is cut after its prefix is added, so the prefix counts towards the limit and
  // less of the error fits than in the HUD note.
  expect_cut(logs.message, "转写失败: " + error);
}

}  // namespace
}  // namespace kestrival::core::engine
