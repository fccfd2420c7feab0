#include "shell/log.h"

#include <gtest/gtest.h>

namespace vornic::log {

TEST(Log, NothingIsRecordedWithoutASink) {
  EXPECT_FALSE(enabled());
  info("vornic", "dropped {}", 1);
  CaptureSink capture;
  EXPECT_TRUE(enabled());
  info("vornic", "kept {}", 2);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, "kept 2");
  EXPECT_EQ(capture.records()[0].target, "vornic");
}

}  // namespace vornic::log
