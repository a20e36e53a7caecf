// The switchboard hands out scripted outcomes in order, per (program,
// procedure), and logs every request in arrival order.
#include "testcluster/switchboard.h"

#include <gtest/gtest.h>

#include <thread>

namespace tesk {
namespace testcluster {
namespace {

RequestRecord Request(int32_t program, uint16_t procedure, const std::string &message = "") {
  RequestRecord record;
  record.program = program;
  record.procedure = procedure;
  record.message = message;
  return record;
}

// The two Script calls append to one queue, 2 + 1 = 3 outcomes, and each Take removes the front
// one.
TEST(SwitchboardTest, ScriptedOutcomesComeInOrderThenAnswersResume) {
  Switchboard board;
  board.Script(10, 1, {Outcome::Delay(5), Outcome::Of(Fault::kNoAnswer)});
  board.Script(10, 1, {Outcome::ControlReply(3)});
  EXPECT_EQ(board.Pending(10, 1), 3u);

  const Outcome first = board.Take(Request(10, 1));
  EXPECT_EQ(first.fault, Fault::kDelay);
  EXPECT_EQ(first.delay_ms, 5u);
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kNoAnswer);
  const Outcome third = board.Take(Request(10, 1));
  EXPECT_EQ(third.fault, Fault::kControlReply);
  EXPECT_EQ(third.value, 3);
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kAnswer);
  EXPECT_EQ(board.Pending(10, 1), 0u);
}

// The outcomes are taken in the reverse of the order they were scripted in, so one queue shared by
// all keys would hand kWrongCallId to the first Take. Program 12 has no script and gets a plain
// answer.
TEST(SwitchboardTest, QueuesAreKeptPerProgramAndProcedure) {
  Switchboard board;
  board.Script(10, 1, {Outcome::Of(Fault::kWrongCallId)});
  board.Script(10, 2, {Outcome::Of(Fault::kWrongSeqNo)});
  board.Script(11, 1, {Outcome::Of(Fault::kOldEpoch)});
  EXPECT_EQ(board.Take(Request(11, 1)).fault, Fault::kOldEpoch);
  EXPECT_EQ(board.Take(Request(10, 2)).fault, Fault::kWrongSeqNo);
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kWrongCallId);
  EXPECT_EQ(board.Take(Request(12, 1)).fault, Fault::kAnswer);
}

TEST(SwitchboardTest, StandingOutcomeAppliesOnceTheQueueIsEmpty) {
  Switchboard board;
  // Set before the script yet applied after it, so the order of the two calls does not decide
  // which goes first. The last two Takes show that a standing outcome is not used up.
  board.SetStanding(10, 1, Outcome::Of(Fault::kCloseConnection));
  board.Script(10, 1, {Outcome::Answer()});
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kAnswer);
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kCloseConnection);
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kCloseConnection);
}

TEST(SwitchboardTest, ANodesOutcomeComesBeforeScriptsUntilCleared) {
  Switchboard board;
  board.Script(10, 1, {Outcome::Of(Fault::kGarbledBody)});
  board.SetNodeOutcome("node1", Outcome::Of(Fault::kNoAnswer));
  RequestRecord atNode1 = Request(10, 1);
  atNode1.node = "node1";
  // Procedure 2 keeps this request away from the script of (10, 1), so its kAnswer shows that
  // node1's outcome does not reach node2.
  RequestRecord atNode2 = Request(10, 2);
  atNode2.node = "node2";
  EXPECT_EQ(board.Take(atNode1).fault, Fault::kNoAnswer);
  EXPECT_EQ(board.Take(atNode2).fault, Fault::kAnswer);
  EXPECT_EQ(board.Pending(10, 1), 1u) << "the script waits";
  board.ClearNode("node1");
  EXPECT_EQ(board.Take(atNode1).fault, Fault::kGarbledBody);
  // The script is used up by now, so kNoAnswer after Reset could come only from a node outcome
  // that Reset had kept.
  board.SetNodeOutcome("node1", Outcome::Of(Fault::kNoAnswer));
  board.Reset();
  EXPECT_EQ(board.Take(atNode1).fault, Fault::kAnswer);
}

TEST(SwitchboardTest, LogKeepsArrivalOrderAndTheAppliedOutcome) {
  Switchboard board;
  board.Script(10, 2, {Outcome::Of(Fault::kGarbledBody)});
  board.Take(Request(10, 1, "a"));
  board.Take(Request(10, 2, "b"));
  board.Take(Request(10, 1, "c"));

  const auto all = board.Requests();
  ASSERT_EQ(all.size(), 3u);
  // The order counts from 0 across all programs and procedures: "b" of (10, 2) takes 1 and "c" of
  // (10, 1) takes 2.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].order, i);
  EXPECT_EQ(all[1].message, "b");
  EXPECT_EQ(all[1].fault, Fault::kGarbledBody);

  const auto ones = board.Requests(10, 1);
  ASSERT_EQ(ones.size(), 2u);
  EXPECT_EQ(ones[0].message, "a");
  EXPECT_EQ(ones[1].message, "c");
  EXPECT_EQ(board.Count(10, 1), 2u);
  EXPECT_EQ(board.Count(10, 3), 0u);
}

TEST(SwitchboardTest, SeededScriptsRepeatForTheSameSeedOnly) {
  const std::vector<Outcome> choices = {Outcome::Answer(), Outcome::Of(Fault::kNoAnswer),
                                        Outcome::Of(Fault::kCutFrame)};
  auto draw = [&](uint32_t seed) {
    Switchboard board;
    board.ScriptSeeded(10, 1, seed, 64, choices);
    std::vector<Fault> faults;
    for (int i = 0; i < 64; ++i) faults.push_back(board.Take(Request(10, 1)).fault);
    return faults;
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7), draw(8));
  const auto faults = draw(7);
  // Two sequences can differ and still both leave a choice out, so each of the three is looked for
  // among the 64 draws.
  for (Fault fault : {Fault::kAnswer, Fault::kNoAnswer, Fault::kCutFrame}) {
    EXPECT_NE(std::find(faults.begin(), faults.end(), fault), faults.end()) << FaultName(fault);
  }
}

TEST(SwitchboardTest, ResetForgetsScriptsStandingOutcomesAndLog) {
  Switchboard board;
  board.Script(10, 1, {Outcome::Of(Fault::kNoAnswer)});
  board.SetStanding(10, 1, Outcome::Of(Fault::kCutFrame));
  // Procedure 2 fills the log while the script of (10, 1) stays queued. After Reset, kNoAnswer
  // would betray a kept script and kCutFrame a kept standing outcome.
  board.Take(Request(10, 2));
  board.Reset();
  EXPECT_EQ(board.Requests().size(), 0u);
  EXPECT_EQ(board.Take(Request(10, 1)).fault, Fault::kAnswer);
}

TEST(SwitchboardTest, WaitForRequestsSeesRequestsOfOtherThreads) {
  Switchboard board;
  std::thread server([&] {
    for (int i = 0; i < 3; ++i) board.Take(Request(10, 1));
  });
  // A non-fatal check, so the join is reached even if the wait times out; leaving with the thread
  // still joinable would call std::terminate. Requests logged before the wait began must count
  // too, as the thread may finish first.
  EXPECT_TRUE(board.WaitForRequests(10, 1, 3, std::chrono::seconds(30)));
  server.join();
  // After the join the count is fixed at 3, so a wait for a fourth can only time out.
  EXPECT_FALSE(board.WaitForRequests(10, 1, 4, std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
