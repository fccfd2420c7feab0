#include "shell/headless/harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vornic::shell {
namespace {

using ::testing::HasSubstr;

namespace fixture {
struct Counter {
  int value = 0;
};
struct NeverRegistered {};
}  // namespace fixture

TEST(ManagedState, ValuesAreFoundByTypeFromAnyThread) {
  Builder b;
  b.manage(fixture::Counter{5}).manage(std::string("text"));
  headless::Harness h(std::move(b));
  EXPECT_EQ(h.app().state<fixture::Counter>().value, 5);
  EXPECT_EQ(h.app().state<std::string>(), "text");
  int* seen = nullptr;
  std::thread([&] { seen = &h.app().state<fixture::Counter>().value; }).join();
  EXPECT_EQ(seen, &h.app().state<fixture::Counter>().value);  // one value, never copied
  EXPECT_EQ(h.app().try_state<fixture::NeverRegistered>(), nullptr);
}

TEST(ManagedState, RegisteringATypeTwiceBeforeTheRunIsUnrecoverable) {
  Builder b;
  b.manage(fixture::Counter{1});
  try {
    b.manage(fixture::Counter{2});
    ADD_FAILURE() << "second registration accepted";
  } catch (const Panic& p) {
    EXPECT_THAT(p.what(), HasSubstr("vornic::shell::(anonymous namespace)::fixture::Counter"));
  }
}

TEST(ManagedState, LookingUpATypeNeverRegisteredIsUnrecoverableAndNamesIt) {
  headless::Harness h{Builder{}};
  try {
    (void)h.app().state<fixture::NeverRegistered>();
    ADD_FAILURE() << "lookup succeeded";
  } catch (const Panic& p) {
    EXPECT_THAT(p.what(), HasSubstr("fixture::NeverRegistered"));
  }
}

TEST(ManagedState, DuringTheRunASecondValueOfATypeIsDropped) {
  Builder b;
  b.setup([](App& app) -> Status {
    EXPECT_TRUE(app.manage(fixture::Counter{1}));
    EXPECT_FALSE(app.manage(fixture::Counter{2}));
    return {};
  });
  headless::Harness h(std::move(b));
  h.start();
  ASSERT_TRUE(h.backend().sync());
  EXPECT_EQ(h.app().state<fixture::Counter>().value, 1);
}

}  // namespace
}  // namespace vornic::shell
