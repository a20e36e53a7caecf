// Session key slots: order, adoption, rotation, and the decoder's switch to
// the next key.
#include <gtest/gtest.h>

#include "rpc/frame_test_support.h"
#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/session_keys.h"

namespace tesk {
namespace {

using testing::MakeKey;

// Keys from here differ in a single byte, so that byte decides their order; the others stay 0x10,
// 0x11 and so on.
fs::Key KeyWithByte(size_t at, uint8_t value) {
  fs::Key key = MakeKey(0x10);
  std::string bytes = key.key();
  bytes[at] = char(value);
  key.set_key(bytes);
  return key;
}

TEST(FrameSessionKeys, OrderIsLengthThenUnsignedBytes) {
  // Length decides before content: the 16-byte key comes first although its first byte, 1, is
  // above the other's 0.
  EXPECT_LT(CompareKeys(MakeKey(1, 16), MakeKey(0, 32)), 0);
  // As signed chars 0x80 would be -128 and sort below 0x7f; the comparison must treat the bytes as
  // unsigned.
  EXPECT_LT(CompareKeys(KeyWithByte(5, 0x7f), KeyWithByte(5, 0x80)), 0);
  EXPECT_GT(CompareKeys(KeyWithByte(5, 0xff), KeyWithByte(5, 0x01)), 0);
  EXPECT_EQ(CompareKeys(MakeKey(3), MakeKey(3)), 0);
  EXPECT_TRUE(KeysEqual(MakeKey(3), MakeKey(3)));
}

TEST(FrameSessionKeys, AdoptionKeepsTheKeyThatOrdersFirst) {
  // Both arrival orders must end with the same key. The second AdoptNext returns true only when it
  // replaces the held key, which happens when the high one came first.
  for (bool low_first : {true, false}) {
    SessionKeySlots slots;
    fs::Key low = KeyWithByte(5, 0x7f);
    fs::Key high = KeyWithByte(5, 0x80);
    EXPECT_TRUE(slots.AdoptNext(low_first ? low : high, 0));
    EXPECT_EQ(slots.AdoptNext(low_first ? high : low, 0), !low_first);
    ASSERT_NE(slots.Next(), nullptr);
    EXPECT_TRUE(KeysEqual(*slots.Next(), low));
  }
}

// The key of an authentication answer: taken when none is held; a held key
// gives way (becoming the previous one) only to a key that orders first.
TEST(FrameSessionKeys, AnAnsweredKeyReplacesAHeldOneOnlyWhenItOrdersFirst) {
  const fs::Key low = KeyWithByte(5, 0x7f);
  const fs::Key high = KeyWithByte(5, 0x80);
  SessionKeySlots slots;
  ASSERT_TRUE(slots.AgreeOn(high));
  EXPECT_TRUE(KeysEqual(*slots.Current(), high));
  EXPECT_EQ(slots.Previous(), nullptr);
  ASSERT_TRUE(slots.AgreeOn(low));
  EXPECT_TRUE(KeysEqual(*slots.Current(), low));
  ASSERT_NE(slots.Previous(), nullptr);
  EXPECT_TRUE(KeysEqual(*slots.Previous(), high));
  // True here means that a usable key is agreed, not that a slot changed: offering the high key
  // again leaves the low one current. Only the short key below yields false.
  ASSERT_TRUE(slots.AgreeOn(high));
  EXPECT_TRUE(KeysEqual(*slots.Current(), low)) << "the held key orders first: it stays";
  EXPECT_FALSE(slots.AgreeOn(MakeKey(1, 16)));
}

// Short keys would always win the order; they are refused as session keys.
TEST(FrameSessionKeys, KeysShorterThanThirtyTwoBytesAreRefused) {
  SessionKeySlots slots;
  EXPECT_TRUE(slots.AdoptNext(MakeKey(0x20), 0));
  EXPECT_FALSE(slots.AdoptNext(MakeKey(0x01, 16), 0));
  EXPECT_FALSE(slots.AdoptNext(MakeKey(0x01, 0), 0));
  EXPECT_TRUE(KeysEqual(*slots.Next(), MakeKey(0x20)));
  // A key of 31 bytes falls just under the limit of 32, and the refusal leaves the current slot
  // empty.
  EXPECT_FALSE(slots.SetCurrent(MakeKey(0x01, 31)));
  EXPECT_EQ(slots.Current(), nullptr);
}

TEST(FrameSessionKeys, GenerationBelowTheCounterIsIgnored) {
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(MakeKey(0x30)));
  ASSERT_TRUE(slots.AdoptNext(MakeKey(0x40), 0));
  ASSERT_TRUE(slots.Rotate(100));
  EXPECT_EQ(slots.RotationCounter(), 1u);
  // The second argument is the generation the key was offered for. After one rotation the counter
  // is 1, so an offer from generation 0 comes too late and one from generation 1 is taken.
  EXPECT_FALSE(slots.AdoptNext(MakeKey(0x50), 0));
  EXPECT_TRUE(slots.AdoptNext(MakeKey(0x50), 1));
}

TEST(FrameSessionKeys, RotationMovesKeysAlong) {
  SessionKeySlots slots;
  // With no next key there is nothing to move in, so the rotation fails and the counter stays at
  // 0.
  EXPECT_FALSE(slots.Rotate(5));
  EXPECT_EQ(slots.RotationCounter(), 0u);
  ASSERT_TRUE(slots.SetCurrent(MakeKey(0x30)));
  ASSERT_TRUE(slots.SetCurrent(MakeKey(0x31)));
  // Setting a new current key moves the replaced one to the superseded slot, not to the previous
  // one; the rotation below then empties that slot.
  EXPECT_TRUE(KeysEqual(*slots.Superseded(), MakeKey(0x30)));
  ASSERT_TRUE(slots.AdoptNext(MakeKey(0x40), 0));
  // The alternate is the next key while there is one. After the rotation that slot is empty, and
  // the alternate becomes the previous key, 0x31.
  EXPECT_TRUE(KeysEqual(*slots.Alternate(), MakeKey(0x40)));
  ASSERT_TRUE(slots.Rotate(1000));
  EXPECT_TRUE(KeysEqual(*slots.Current(), MakeKey(0x40)));
  EXPECT_TRUE(KeysEqual(*slots.Previous(), MakeKey(0x31)));
  EXPECT_EQ(slots.Next(), nullptr);
  EXPECT_EQ(slots.Superseded(), nullptr);
  EXPECT_EQ(slots.NextRotationTick(), 1000 + kSessionKeyRotationTicks);
  EXPECT_TRUE(KeysEqual(*slots.Alternate(), MakeKey(0x31)));
}

TEST(FrameSessionKeys, NextKeyOpensTheFrameAndTheBindingRotates) {
  fs::Key current = MakeKey(0x30);
  fs::Key next = MakeKey(0x40);
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(current));
  ASSERT_TRUE(slots.AdoptNext(next, 0));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  keys.now_tick = 77;
  // The frame is sealed with the next key while the slots still hold the old one as current, as
  // when the other side has rotated first.
  std::string wire = testing::SecureFrame(
      next, "", testing::RequestHeader(28, 1, 1).SerializeAsString(), "body");
  FrameDecoder decoder(FrameLayout::kSecure);
  ASSERT_EQ(testing::FeedUntilStop(&decoder, wire).last(), FrameStep::kHeaderReady);
  // Opening the header with the next key is what rotates the slots, stamped with now_tick, so the
  // next rotation falls due at 77 plus the interval. The message is decoded after the slots have
  // moved and must still open.
  ASSERT_EQ(decoder.DecodeHeader(keys), FrameError::kNone);
  EXPECT_TRUE(decoder.rotated_session_keys());
  EXPECT_TRUE(KeysEqual(*slots.Current(), next));
  EXPECT_TRUE(KeysEqual(*slots.Previous(), current));
  EXPECT_EQ(slots.NextRotationTick(), 77 + kSessionKeyRotationTicks);
  ASSERT_EQ(decoder.DecodeMessage(keys), FrameError::kNone);
  EXPECT_EQ(decoder.message(), "body");

  // A late frame still sealed with the previous key opens without rotating.
  std::string late = testing::SecureFrame(
      current, "", testing::RequestHeader(28, 1, 2).SerializeAsString(), "late");
  FrameDecoder again(FrameLayout::kSecure);
  ASSERT_EQ(testing::FeedUntilStop(&again, late).last(), FrameStep::kHeaderReady);
  ASSERT_EQ(again.DecodeHeader(keys), FrameError::kNone);
  ASSERT_EQ(again.DecodeMessage(keys), FrameError::kNone);
  EXPECT_FALSE(again.rotated_session_keys());
  // The counter is still at 1 from the first frame: opening with the previous key must not swap
  // the old key back in.
  EXPECT_EQ(slots.RotationCounter(), 1u);
}

}  // namespace
}  // namespace tesk
