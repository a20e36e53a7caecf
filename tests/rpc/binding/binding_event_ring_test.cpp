/*
 * Checks the short history of steps a binding keeps, first on a bare ring and then on a real
 * binding that makes its first call. Steps are compared as numeric codes, oldest first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rpc/call_test_support.h"
#include "rpc/binding/binding_event_ring.h"

namespace tesk {
namespace testing_rpc {
namespace {

using Codes = std::vector<uint16_t>;

uint16_t Code(BindingEvent event) { return static_cast<uint16_t>(event); }

TEST(BindingEventRingTest, KeepsTheLastTenStepsOldestFirstWithoutRepeats) {
  BindingEventRing ring;
  ring.Note(BindingEvent::kConnecting);
  ring.Note(BindingEvent::kConnecting);
  ring.Note(BindingEvent::kConnected);
  // Only a step equal to the one just before it is dropped; kConnecting after kConnected is
  // recorded again.
  ring.Note(BindingEvent::kConnecting);
  EXPECT_EQ(ring.Codes(), (Codes{Code(BindingEvent::kConnecting), Code(BindingEvent::kConnected),
                                 Code(BindingEvent::kConnecting)}));
  // Twelve alternating steps: the ring holds the last ten.
  BindingEventRing full;
  Codes noted;
  // Alternating events keep the repeat rule out of play, so steps 2 to 11 must remain.
  for (int i = 0; i < 12; ++i) {
    const BindingEvent event = i % 2 ? BindingEvent::kClosed : BindingEvent::kCallSubmitted;
    full.Note(event);
    noted.push_back(Code(event));
  }
  EXPECT_EQ(full.Codes(), Codes(noted.end() - BindingEventRing::kSize, noted.end()));
}

TEST(BindingEventRingTest, ABindingNotesItsWayToTheFirstReply) {
  CallFixture calls;
  ASSERT_EQ(calls.Echo("steps", nullptr), 0);
  Codes codes;
  // The history is read on the slot the binding belongs to, and codes is filled by reference
  // before the comparison.
  RunOnSlot(calls.instance, calls.Binding()->rpc_cpu(),
            [&] { codes = calls.Binding()->RecentEvents(); });
  // The call waited for the connection and was submitted again on it.
  EXPECT_EQ(codes, (Codes{Code(BindingEvent::kMade), Code(BindingEvent::kCallSubmitted),
                          Code(BindingEvent::kConnecting), Code(BindingEvent::kConnected),
                          Code(BindingEvent::kResubmitted)}));
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
