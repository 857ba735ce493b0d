#pragma once
// One contract table run on every backend of a port: a typed test whose fixture starts the backend
// first and fails the case with the backend's reason when it cannot (no Xvfb, no xclip).
//
//   using Backends = ::testing::Types<FakeBackend, X11Backend>;
//   TYPED_TEST_SUITE(testkit::BackendContract, Backends, testkit::BackendNames);
//
// A backend has `bool start(std::string& why)` and a `static constexpr const char* kName`.
#include <gtest/gtest.h>

#include <string>

namespace kestrival::testkit {

template <class Backend>
class BackendContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(backend_.start(why)) << why;
  }
  Backend backend_;
};

// Names each typed case after its backend, so a failure says which backend broke the contract.
struct BackendNames {
  template <class Backend>
  static std::string GetName(int) {
    return Backend::kName;
  }
};

}  // namespace kestrival::testkit
