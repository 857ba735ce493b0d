/*
 * Checks the pauses an AcceptBackoff asks for after failed accepts, by replaying scripted outcomes
 * from a table. Each row is a list of steps run in order against one backoff, so an expected pause
 * depends on the steps before it as well as on the errno. Shortages and unexpected errors double
 * the pause from 5 ms up to 1000 ms, failures of a single connection give 0, and a success starts
 * the sequence over.
 */
#include "kestrival/base/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <variant>
#include <vector>

namespace kestrival {
namespace {

using std::chrono::milliseconds;

struct Accepted {};
// One accept's outcome: a connection, or a failure with its errno and the pause it must give.
using Step = std::variant<Accepted, std::pair<int, milliseconds>>;

TEST(AcceptBackoff, PausesDoubleUpToASecondOnShortagesAndResetOnSuccess) {
  const auto fail = [](int error, int pause_ms) {
    return Step{std::pair{error, milliseconds(pause_ms)}};
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"out of descriptors, until a second",
       {fail(EMFILE, 5), fail(EMFILE, 10), fail(EMFILE, 20), fail(EMFILE, 40), fail(EMFILE, 80),
        fail(EMFILE, 160), fail(EMFILE, 320), fail(EMFILE, 640), fail(EMFILE, 1000),
        fail(EMFILE, 1000)}},
      {"the system's table and the process's count as one shortage",
       {fail(ENFILE, 5), fail(EMFILE, 10), fail(ENFILE, 20)}},
      {"buffers and memory", {fail(ENOBUFS, 5), fail(ENOMEM, 10)}},
      {"a connection resets the pause",
       {fail(EMFILE, 5), fail(EMFILE, 10), fail(EMFILE, 20), Accepted{}, fail(EMFILE, 5)}},
      {"a failure of the one connection is retried at once and keeps the pause",
       {fail(EMFILE, 5), fail(ECONNABORTED, 0), fail(EINTR, 0), fail(EAGAIN, 0), fail(EPROTO, 0),
        fail(EPERM, 0), fail(ENETDOWN, 0), fail(EHOSTUNREACH, 0), fail(EMFILE, 10)}},
      {"an error nobody expects is no reason to spin", {fail(EBADF, 5), fail(EINVAL, 10)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backoff for each row, since pauses carry over from step to step and every row starts
    // counting at 5 ms.
    AcceptBackoff backoff;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      if (std::holds_alternative<Accepted>(c.steps[i])) {
        backoff.succeeded();
        continue;
      }
      const auto [error, pause] = std::get<1>(c.steps[i]);
      EXPECT_EQ(backoff.failed(error), pause);
    }
  }
}

}  // namespace
}  // namespace kestrival
