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

// `timings` with an SMP exchange's limits (the whole answer, each notification) at the product's
// figures: for tests whose mouse answers, which a loaded machine would otherwise cut off.
inline transport::Timings with_product_answer_limits(transport::Timings timings) {
  const transport::Timings product;
  timings.smp_request = product.smp_request;
  timings.smp_notification = product.smp_notification;
  return timings;
}

}  // namespace kestrival::testkit
