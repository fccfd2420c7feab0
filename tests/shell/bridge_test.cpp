#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vornic::shell {
namespace {

TEST(Responder, RacingAnswersDeliverExactlyOne) {
  std::atomic<int> delivered{0};
  std::atomic<int> accepted{0};
  {
    Responder r("run_script", [&](Reply) { ++delivered; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([r, i, &accepted] {
        if (r.answer(i % 2 ? Reply::success(Json(i)) : Reply::failure(Json("e")))) ++accepted;
      });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(accepted, 1);
}

TEST(Responder, TheLastCopyDroppedUnansweredAnswersAnError) {
  std::vector<Reply> replies;
  {
    Responder r("stop_script", [&](Reply reply) { replies.push_back(std::move(reply)); });
    Responder copy = r;
    (void)copy;
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], Reply::failure(Json("Command stop_script was dropped without an answer")));
}

TEST(Responder, AnAnsweredChannelSendsNothingMoreWhenDropped) {
  std::vector<Reply> replies;
  {
    Responder r("x", [&](Reply reply) { replies.push_back(std::move(reply)); });
    EXPECT_TRUE(r.resolve(nullptr));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_FALSE(Responder().resolve(1));  // a channel to nowhere
}

TEST(Payload, HoldsJsonOrBytes) {
  Payload none;
  EXPECT_TRUE(none.is_json());
  EXPECT_TRUE(none.json().is_null());
  Payload bytes(Bytes{7});
  EXPECT_TRUE(bytes.is_bytes());
  EXPECT_TRUE(bytes.json().is_null());
  EXPECT_EQ(bytes.bytes(), Bytes{7});
  EXPECT_TRUE(Payload(Json::object()).bytes().empty());
}

TEST(ToText, ReplacesInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(to_text(Json{{"a", 1}}), R"({"a":1})");
  EXPECT_EQ(to_text(Json(std::string("a\xc3"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vornic::shell
