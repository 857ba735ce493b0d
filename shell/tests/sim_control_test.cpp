// The sim-control lines on a simulated mouse: what each answers, and the socket's round trip.
#include "kestrival/shell/sim_control.hpp"

#include <gtest/gtest.h>

#include "kestrival/platform/corebluetooth/sim_radio.hpp"
#include "kestrival/testkit/temp_home.hpp"
#include "kestrival/testkit/wav.hpp"

namespace kestrival::shell {
namespace {

namespace cb = platform::corebluetooth;

TEST(SimControl, EachLineIsAnsweredOkOrWithWhatIsWrong) {
  testkit::TempDir dir;
  const auto wav = dir.path() / "a.wav";
  testkit::write_wav(wav, std::vector<std::int16_t>(1600, 500));
  auto radio = *cb::SimRadio::create(sync::system_clock());
  auto mouse = sim::SimMouse::create(*radio, {});
  const std::string usage = "error: usage: hold sw1|sw2 <wav> [drop <first> <count>]...";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "error: empty command"},
      {"jump", "error: unknown command jump"},
      {"reboot now", "error: unknown command reboot"},
      {"hold", usage},
      {"hold sw3 " + wav.string(), usage},
      {"hold sw1 " + wav.string() + " drop 1", "error: expected drop <first> <count>"},
      {"hold sw1 " + wav.string() + " drop x 2", "error: expected drop <first> <count>"},
      {"hold sw1 " + wav.string(), "ok"},
      {"hold sw2 " + wav.string() + " drop 2 3 drop 7 1", "ok"},
      {"reboot", "ok"},
  };
  for (const auto& [line, answer] : cases)
    EXPECT_EQ(run_sim_command(*mouse, line), answer) << line;
  EXPECT_TRUE(run_sim_command(*mouse, "hold sw1 " + (dir.path() / "none.wav").string())
                  .starts_with("error: "));
}

TEST(SimControl, TheSocketAnswersItsOwnerAndIsGoneWithTheServer) {
  testkit::TempDir dir;
  auto radio = *cb::SimRadio::create(sync::system_clock());
  auto mouse = sim::SimMouse::create(*radio, {});
  const auto socket = dir.path() / "ctl" / "sim.sock";
  {
    auto server = SimControlServer::start(socket, mouse);
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(send_sim_command(socket, "reboot"), 0);
    EXPECT_EQ(send_sim_command(socket, "jump"), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(send_sim_command(socket, "reboot"), 2);
}

}  // namespace
}  // namespace kestrival::shell
