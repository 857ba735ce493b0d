// A loopback update service for the update client's tests.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kestrival/base/sync/clock.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/core/update/client.hpp"
#include "kestrival/testkit/env.hpp"
#include "kestrival/testkit/http_server.hpp"

namespace kestrival::core::update {

class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateServiceTest() { env_.set("no_proxy", "*").set("NO_PROXY", "*"); }

  static UpdateClient client_for(const std::string& base, UpdateTimings timings = {}) {
    auto client = UpdateClient::create(base, timings);
    if (!client) throw std::runtime_error(client.error());
    return std::move(*client);
  }
  UpdateClient client(UpdateTimings timings = {}) const {
    return client_for(server_.url(""), timings);
  }

  testkit::ScopedEnv env_;  // loopback requests never go through a proxy of the host
  testkit::HttpServer server_;
  sync::Context ctx_{sync::system_clock()};
};

}  // namespace kestrival::core::update
