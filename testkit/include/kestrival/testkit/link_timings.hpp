// Transport limits for tests of the simulated mouse on the steady clock. Header-only; its users
// link kestrival-transport.
#pragma once

#include "kestrival/transport/timings.hpp"

namespace kestrival::testkit {

// Every limit multiplied by `factor`, except the set-up waits no case runs out: the radio's
// readiness and the connection keep the product's figures. A loaded machine can take longer than
// a fraction of those to schedule the radio's threads, where the product's figure holds, and a
// case would then fail at a step it does not check. Passing runs are not slowed: both end as soon
// as the simulated radio answers.
inline transport::Timings shortened_link_timings(double factor) {
  const transport::Timings product;
  transport::Timings timings = product.scaled(factor);
  timings.ready = product.ready;
  timings.connect = product.connect;
  return timings;
}

}  // namespace kestrival::testkit
