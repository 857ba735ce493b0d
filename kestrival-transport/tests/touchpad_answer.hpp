// The answer a touch-pad requester got; a reply channel that closed unanswered fails the test.
#pragma once

#include <gtest/gtest.h>

#include "kestrival/testkit/threads.hpp"
#include "kestrival/transport/transport_event.hpp"

namespace kestrival::transport::testing {

inline TouchpadRequest::Answer answer_of(sync::oneshot::Receiver<TouchpadRequest::Answer>& rx) {
  auto got = rx.recv(testkit::real_time_limit());
  if (!got) {
    ADD_FAILURE() << "no answer: " << sync::display(got.error());
    return fail(std::string("none"));
  }
  return std::move(*got);
}

}  // namespace kestrival::transport::testing
