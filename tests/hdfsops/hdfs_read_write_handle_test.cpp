// Reads through a handle open for reading and writing: what hdfsPwrite put
// beyond the end, with a hole before it, is read back whole by hdfsPread
// and hdfsRead, the hole as zeros, exactly as a read-only handle reads it.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

class HdfsReadWriteHandleTest : public HdfsTest {};

TEST_F(HdfsReadWriteHandleTest, AHoleLeftByAPwriteBeyondTheEndReadsAsZeros) {
  const std::string path = dir_ + "/holes";
  const struct {
    size_t head;    // bytes written first from offset 0
    size_t gap;     // hole between them and the pwrite
    size_t tail;    // bytes of the pwrite beyond the end
  } cases[] = {
      {18132, 1868, 129},     // hole and tail inside one page run of the first chunk
      {8192, 8192, 8192},     // page-aligned pieces
      {1000, 300000, 5000},   // a hole of many pages
      {100, kChunkSize, 700}, // the tail in the next chunk
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.head) + "+" + std::to_string(c.gap) + "+" +
                 std::to_string(c.tail));
    const std::string head = RandomBytes(c.head, 3);
    const std::string tail = RandomBytes(c.tail, 4);
    const std::string expected = head + std::string(c.gap, '\0') + tail;
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDWR | O_CREAT, 0, 0, 0);
    ASSERT_NE(file, nullptr) << errno;
    ASSERT_EQ(hdfsWrite(fs_, file, head.data(), static_cast<tSize>(head.size())),
              static_cast<tSize>(head.size()));
    ASSERT_EQ(hdfsPwrite(fs_, file, static_cast<tOffset>(c.head + c.gap), tail.data(),
                         static_cast<tSize>(tail.size())),
              static_cast<tSize>(tail.size()));
    // One positioned read gives all of it: no short read at the hole.
    std::string back(expected.size(), 'x');
    EXPECT_EQ(hdfsPread(fs_, file, 0, &back[0], static_cast<tSize>(back.size())),
              static_cast<tSize>(back.size()));
    EXPECT_TRUE(back == expected) << "hdfsPread through the read-write handle";
    std::string sequential(expected.size(), 'x');
    ASSERT_EQ(hdfsSeek(fs_, file, 0), 0);
    tSize got = 0;
    while (got < static_cast<tSize>(sequential.size())) {
      const tSize n =
          hdfsRead(fs_, file, &sequential[got], static_cast<tSize>(sequential.size()) - got);
      ASSERT_GT(n, 0) << "at " << got << " errno " << errno;
      got += n;
    }
    EXPECT_TRUE(sequential == expected) << "hdfsRead through the read-write handle";
    ASSERT_EQ(hdfsCloseFile(fs_, file), 0);

    hdfsFile reader = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(reader, nullptr) << errno;
    std::string again(expected.size(), 'x');
    EXPECT_EQ(hdfsPread(fs_, reader, 0, &again[0], static_cast<tSize>(again.size())),
              static_cast<tSize>(again.size()));
    EXPECT_TRUE(again == expected) << "a read-only handle";
    ASSERT_EQ(hdfsCloseFile(fs_, reader), 0);
    ASSERT_EQ(hdfsDelete(fs_, path.c_str(), 0), 0);
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
