/*
 * Tests two ways of handling scattered memory: a growing array of address and length pairs, and a
 * handle that treats such a list as one continuous range of bytes. The handle tests compare its
 * copies with a flat buffer or known pattern, so expected results follow from plain offsets. They
 * also cover the cursor that copies leave behind, and the checks that end the process on a range
 * outside the data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "platform/inline_iov_array.h"
#include "platform/iov_handle.h"

namespace tesk {
namespace {

TEST(InlineIovArray, GrowsByEightAndKeepsPieces) {
  InlineIovArray array(false);
  std::vector<char> data(32);
  struct Expect {
    uint32_t count;
    uint32_t capacity;
    bool inline_storage;
  };
  // The first eight entries live inside the array. The ninth moves them out and makes the capacity
  // 16, the seventeenth makes it 24.
  const Expect after[] = {{8, 8, true}, {9, 16, false}, {16, 16, false}, {17, 24, false}};
  size_t next = 0;
  for (const Expect &e : after) {
    while (array.count() < e.count) {
      // Each piece gets its own address and a length one above its index, so an entry lost or
      // swapped while growing shows up below.
      ASSERT_TRUE(array.Append(&data[next], next + 1));
      ++next;
    }
    EXPECT_EQ(array.capacity(), e.capacity) << "count " << e.count;
    EXPECT_EQ(array.is_inline(), e.inline_storage) << "count " << e.count;
  }
  for (uint32_t i = 0; i < array.count(); ++i) {
    EXPECT_EQ(array.entries()[i].iov_base, &data[i]);
    EXPECT_EQ(array.entries()[i].iov_len, i + 1);
  }
  // Clearing empties the entries but keeps their count, unlike FreeBuffers in the next test, which
  // brings it to zero.
  array.ClearEntry(3);
  EXPECT_EQ(array.entries()[3].iov_base, nullptr);
  EXPECT_EQ(array.entries()[3].iov_len, 0u);
  array.ClearEntries();
  EXPECT_EQ(array.count(), 17u);
  EXPECT_EQ(array.entries()[16].iov_base, nullptr);
}

TEST(InlineIovArray, OwnedBuffersAreFreed) {
  InlineIovArray array(true);
  for (size_t i = 0; i < 10; ++i) {
    void *buffer = array.AddBuffer(100 + i);
    ASSERT_NE(buffer, nullptr);
    // Writes the whole requested length, since each buffer must be usable to its last byte.
    std::memset(buffer, 0x5a, 100 + i);
  }
  EXPECT_EQ(array.count(), 10u);
  EXPECT_EQ(array.entries()[9].iov_len, 109u);
  array.FreeBuffers();
  EXPECT_EQ(array.count(), 0u);
  array.AddBuffer(5);  // freed by the destructor
}

// Pieces of uneven sizes (one empty) over one flat reference buffer.
class IovHandleOverPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    flat_.resize(0);
    // The pieces start at flat offsets 0, 7, 7, 20 and 21 and end at 41.
    for (size_t length : {7u, 0u, 13u, 1u, 20u}) {
      storage_.emplace_back(length);
      for (char &c : storage_.back())
        c = static_cast<char>('a' + flat_.size() % 26), flat_.push_back(c);
    }
    // These entries point into storage_, so its buffers must stay as they are while a handle uses
    // them.
    for (auto &s : storage_) pieces_.push_back({s.data(), s.size()});
  }
  std::vector<std::vector<char>> storage_;
  std::vector<struct iovec> pieces_;
  std::vector<char> flat_;
};

TEST_F(IovHandleOverPieces, CopiesByOffsetMatchTheFlatBuffer) {
  IovHandle handle(pieces_.data(), static_cast<uint32_t>(pieces_.size()));
  ASSERT_EQ(handle.total_length(), 41u);
  struct Range {
    uint32_t offset, count;
  };
  // Among these, 5+4 and 6+2 cross the empty piece, 7+13 is exactly one piece, and 41+0 is an
  // empty range at the very end, which is allowed.
  const Range ranges[] = {{0, 41}, {5, 4},  {7, 13}, {6, 2}, {20, 1},
                          {40, 1}, {41, 0}, {0, 0},  {3, 30}};
  for (const Range &r : ranges) {
    std::vector<char> out(r.count + 1, '#');
    handle.CopyOut(out.data(), r.count, r.offset);
    EXPECT_EQ(std::string(out.data(), r.count), std::string(&flat_[r.offset], r.count))
        << r.offset << "+" << r.count;
    EXPECT_EQ(out[r.count], '#');
    // A copy with an explicit offset also moves the cursor, to the end of the range it copied.
    EXPECT_EQ(handle.position(), r.offset + r.count);
  }
  const char update[] = "0123456789";
  // Three bytes land at the end of the first piece and seven at the start of the third.
  handle.CopyIn(update, 10, 4);
  std::memcpy(&flat_[4], update, 10);
  std::vector<char> all(41);
  handle.CopyOut(all.data(), 41, 0);
  EXPECT_EQ(all, flat_);
}

TEST_F(IovHandleOverPieces, CopyOutToIovFillsEachDestinationFromItsStart) {
  IovHandle handle(pieces_.data(), static_cast<uint32_t>(pieces_.size()));
  std::vector<char> a(3), b(5), c(100, '#');
  const struct iovec destination[] = {
      {a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
  // Starting at source offset 2, the destinations take 3, 5 and the remaining 22 bytes, so the
  // last one is only partly filled.
  EXPECT_EQ(handle.CopyOutToIov(destination, 3, 2, 30), 30u);
  EXPECT_EQ(std::string(a.begin(), a.end()), std::string(&flat_[2], 3));
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string(&flat_[5], 5));
  EXPECT_EQ(std::string(c.data(), 22), std::string(&flat_[10], 22));
  EXPECT_EQ(c[22], '#');
}

TEST_F(IovHandleOverPieces, SliceSharesMemoryOrReportsTooSmallList) {
  IovHandle handle(pieces_.data(), static_cast<uint32_t>(pieces_.size()));
  struct iovec out[4];
  uint32_t count = 99;
  // [5, 25) covers pieces 0 (2 bytes), 2 (13 bytes) and 3 (1 byte) and 4 (4 bytes).
  EXPECT_EQ(handle.GetIovSlice(5, 20, out, 2, &count), 7);
  // The count is written on failure too: it holds the 2 entries the list has room for, not the 4
  // needed.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(handle.GetIovSlice(5, 20, out, 4, &count), 0);
  ASSERT_EQ(count, 4u);
  // The empty piece gets no entry, so the second entry is already the third piece.
  EXPECT_EQ(out[0].iov_base, storage_[0].data() + 5);
  EXPECT_EQ(out[0].iov_len, 2u);
  EXPECT_EQ(out[1].iov_base, storage_[2].data());
  EXPECT_EQ(out[1].iov_len, 13u);
  EXPECT_EQ(out[2].iov_len, 1u);
  EXPECT_EQ(out[3].iov_base, storage_[4].data());
  EXPECT_EQ(out[3].iov_len, 4u);
}

TEST(IovHandle, AllocatesPagesAndKeepsItsCursor) {
  IovHandle handle;
  ASSERT_EQ(handle.Allocate(20000), 0);
  ASSERT_EQ(handle.piece_count(), 3u);
  // 20000 bytes make two full pages of 8192 and a last piece of 3616.
  EXPECT_EQ(handle.pieces()[0].iov_len, 8192u);
  EXPECT_EQ(handle.pieces()[1].iov_len, 8192u);
  EXPECT_EQ(handle.pieces()[2].iov_len, 3616u);

  std::vector<char> pattern(20000);
  std::iota(pattern.begin(), pattern.end(), 0);
  handle.CopyIn(pattern.data(), 20000, 0);

  char out[10];
  // Five bytes come from the first page and five from the second, which leaves the cursor 5 bytes
  // into piece 1.
  handle.CopyOut(out, 10, 8187);
  EXPECT_EQ(std::memcmp(out, &pattern[8187], 10), 0);
  EXPECT_EQ(handle.position(), 8197u);
  EXPECT_EQ(handle.current_index(), 1u);
  EXPECT_EQ(handle.offset_in_piece(), 5u);

  handle.Seek(0);
  char first[100], second[100];
  handle.CopyOut(first, 100, 0);
  EXPECT_EQ(handle.position(), 100u);
  handle.CopyOut(second, 100, 100);
  EXPECT_EQ(std::memcmp(second, &pattern[100], 100), 0);
  handle.Free();
  EXPECT_EQ(handle.total_length(), 0u);
}

TEST(IovHandleDeathTest, RangeBeyondTheEndStopsTheProcess) {
  IovHandle handle;
  ASSERT_EQ(handle.Allocate(100), 0);
  char out[8];
  EXPECT_DEATH(handle.CopyOut(out, 8, 96), "offset \\+ byteCount <= totalLen_");
  // Seek needs a byte to stand on, so the total length itself is refused, while an empty copy may
  // start there.
  EXPECT_DEATH(handle.Seek(100), "offset < totalLen_");
  // A range whose end passes 2^32 must not wrap around and pass the check.
  EXPECT_DEATH(handle.CopyIn(out, 0xfffffff0u, 0x20), "offset \\+ byteCount <= totalLen_");
}

}  // namespace
}  // namespace tesk
