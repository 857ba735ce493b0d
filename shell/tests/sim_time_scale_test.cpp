// The simulated link's time scale: a factor in [0.01, 1], anything else refused with its value.
#include "kestrival/shell/sim_time_scale.hpp"

#include <gtest/gtest.h>

#include "kestrival/transport/timings.hpp"

namespace kestrival::shell {
namespace {

TEST(SimTimeScale, TakesAFactorInTheUnitIntervalAndRefusesTheRest) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<double> factor;  // when taken
    bool refused = false;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0.1", 0.1},
      {"1", 1.0},
      {"0.01", 0.01},
      {"0", std::nullopt, true},
      {"0.0099", std::nullopt, true},
      {"1e-9", std::nullopt, true},
      {"1e-300", std::nullopt, true},
      {"-0.5", std::nullopt, true},
      {"1.5", std::nullopt, true},
      {"nan", std::nullopt, true},
      {"inf", std::nullopt, true},
      {"0.1x", std::nullopt, true},
      {" 0.1", std::nullopt, true},
      {"fast", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("<unset>")));
    const auto parsed = parse_sim_time_scale(c.value);
    ASSERT_EQ(!parsed.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(parsed.error(),
                "KESTRIVAL_SIM_TIME_SCALE=\"" + std::string(*c.value) +
                    "\" is not a factor in [0.01, 1]; the simulated link keeps its real timings");
    } else {
      EXPECT_EQ(*parsed, c.factor);
    }
  }
}

// The shortest wait the factor scales, the transport's worker tick, is a ticker's period: it must
// not round to nothing.
TEST(SimTimeScale, AtTheFloorThePacedTransportWaitsStayAboveZero) {
  const transport::Timings paced = transport::Timings{}.paced(kSimTimeScaleFloor);
  for (auto wait :
       {paced.worker_tick, paced.retry_pause, paced.reset_wait_step, paced.readback_pause}) {
    EXPECT_GT(wait, transport::Timings::duration::zero());
  }
}

}  // namespace
}  // namespace kestrival::shell
