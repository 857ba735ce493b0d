/*
 * Takes the fake device and host through scripting, building, playing, rendering and destroying.
 * Streams come from build_i16(), whose callbacks note their calls in a Calls object, so a test can
 * check what reached the stream as well as what the device answered. Each Calls is declared before
 * its stream and so outlives it, which the callbacks need because they hold a reference to it.
 */
#include "kestrival/platform/audio_out/fake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrival::platform::audio_out {
namespace {

using namespace std::chrono_literals;

const OutputConfig kStereo48k{2, 48000, SampleFormat::I16, "i16"};

struct Calls {
  std::vector<OutputTimestamp> renders;
  std::vector<std::string> errors;
};

Result<std::unique_ptr<Stream>, std::string> build_i16(FakeDevice& device, Calls& calls) {
  return device.build_output_stream(
      {2, 48000},
      DataCallback<std::int16_t>([&calls](std::span<std::int16_t> out, const OutputTimestamp& ts) {
        calls.renders.push_back(ts);
        // Numbers the samples from 1, so a filled buffer differs from the zeros it started with:
        // four samples become 1, 2, 3, 4.
        for (std::size_t i = 0; i < out.size(); ++i)
          out[i] = static_cast<std::int16_t>(i + 1);
      }),
      [&calls](const std::string& message) { calls.errors.push_back(message); });
}

TEST(FakeAudioOut, HostListsDevicesInOrderOrFailsAsScripted) {
  FakeHost host;
  auto first = std::make_shared<FakeDevice>("A", kStereo48k);
  auto second = std::make_shared<FakeDevice>("B", kStereo48k);
  host.add(first);
  host.add(second);
  auto listed = host.devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], first);
  EXPECT_EQ((*listed)[1], second);

  // Both devices are still in the list; the scripted error is answered instead of them.
  host.set_listing_error("no host");
  EXPECT_EQ(host.devices().error(), "no host");
}

TEST(FakeAudioOut, ScriptedStepFailures) {
  auto device = std::make_shared<FakeDevice>("A", kStereo48k);
  EXPECT_EQ(*device->name(), "A");
  EXPECT_EQ(*device->default_output_config(), kStereo48k);
  device->set_name_error("name gone");
  device->set_config_error("no config");
  device->set_supports_output(false);
  EXPECT_EQ(device->name().error(), "name gone");
  EXPECT_EQ(device->default_output_config().error(), "no config");
  EXPECT_FALSE(device->supports_output());

  Calls calls;
  device->set_build_error("cannot build");
  EXPECT_EQ(build_i16(*device, calls).error(), "cannot build");
  // The build error is tested before the count goes up, so the failed attempt is not counted.
  EXPECT_EQ(device->streams_built(), 0u);

  device->set_build_error(std::nullopt);
  device->set_play_error("cannot play");
  auto stream = build_i16(*device, calls);
  ASSERT_TRUE(stream);
  EXPECT_EQ((*stream)->play().error(), "cannot play");
  std::vector<std::int16_t> buffer(4);
  // The failed play() left the stream built but not playing, so no callback runs.
  EXPECT_FALSE(device->render(std::span(buffer), {}));
}

TEST(FakeAudioOut, RendersOnlyWhilePlayingAndOnlyItsSampleType) {
  auto device = std::make_shared<FakeDevice>("A", kStereo48k);
  Calls calls;
  auto stream = build_i16(*device, calls);
  ASSERT_TRUE(stream);
  EXPECT_EQ(device->last_stream_config(), (StreamConfig{2, 48000}));
  std::vector<std::int16_t> buffer(4, 0);
  EXPECT_FALSE(device->render(std::span(buffer), {})) << "not started";

  ASSERT_TRUE((*stream)->play());
  EXPECT_TRUE(device->render(std::span(buffer), {1ms, 11ms}));
  EXPECT_EQ(buffer, (std::vector<std::int16_t>{1, 2, 3, 4}));
  ASSERT_EQ(calls.renders.size(), 1u);
  EXPECT_EQ(calls.renders[0].playback - calls.renders[0].callback, 10ms);

  // The stream still plays, but its callback is the int16_t alternative, so a float buffer finds
  // none to run.
  std::vector<float> floats(4);
  EXPECT_FALSE(device->render(std::span(floats), {})) << "another sample type";

  // Resets the unique_ptr inside the Result, which runs the stream's destructor and so clears the
  // live stream.
  stream->reset();
  EXPECT_FALSE(device->stream_alive());
  EXPECT_TRUE(device->wait_stream_gone(0ms));
  EXPECT_FALSE(device->render(std::span(buffer), {}));
}

TEST(FakeAudioOut, UnplugPausesThenReportsAndErrorsReachTheLiveStreamOnly) {
  auto device = std::make_shared<FakeDevice>("A", kStereo48k);
  Calls calls;
  // No stream is live yet, so this text reaches no callback and is absent from the errors compared
  // at the end.
  device->report_error("before any stream");
  auto stream = build_i16(*device, calls);
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  device->report_error("time stamp");
  EXPECT_TRUE(device->playing()) << "a time stamp failure does not pause";
  device->unplug("device gone");
  EXPECT_FALSE(device->playing());
  std::vector<std::int16_t> buffer(2);
  EXPECT_FALSE(device->render(std::span(buffer), {}));
  EXPECT_EQ(calls.errors, (std::vector<std::string>{"time stamp", "device gone"}));
}

}  // namespace
}  // namespace kestrival::platform::audio_out
