// The caller values of a buffered write: data given as page entries from
// memory that is not contiguous, the Java write entry's compression and
// block flag choices, field 18 of a new buffer, and the values a prebuf
// keeps for the block it becomes. Checked on the requests the server
// received and byte for byte on its model (which decodes compressed blocks
// with its own codecs).
#include <gtest/gtest.h>

#include <algorithm>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "jni/java_write_values.h"
#include "platform/compression/compression_type.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kPage = 8192;
constexpr uint64_t kFirst = 65536;  // never compressed in a chunk

std::vector<std::pair<uint16_t, fs::WriteFileRequest>> WritesSent(
    testcluster::Switchboard &board) {
  std::vector<std::pair<uint16_t, fs::WriteFileRequest>> requests;
  for (const auto &record : WriteRecordsSent(board)) {
    fs::WriteFileRequest request;
    EXPECT_TRUE(request.ParseFromString(record.message));
    requests.emplace_back(record.procedure, request);
  }
  return requests;
}

// `bytes` at file offset `at` as the Java side holds it: every page of the
// write in its own allocation, one entry each.
struct ScatteredPages {
  ScatteredPages(const std::string &bytes, uint64_t at) {
    for (size_t done = 0; done < bytes.size();) {
      const size_t take = std::min<size_t>(bytes.size() - done, kPage - (at + done) % kPage);
      pages.push_back(bytes.substr(done, take));
      done += take;
    }
    for (std::string &page : pages) entries.push_back({page.data(), page.size()});
  }
  int count() const { return static_cast<int>(entries.size()); }
  std::vector<std::string> pages;
  std::vector<iovec> entries;
};

int64_t JavaWrite(DataPath &data, Inode *inode, uint64_t at, const std::string &bytes,
                  int32_t javaFlags, uint32_t type) {
  ScatteredPages pages(bytes, at);
  return data.WriteBuffered(inode, at, static_cast<uint32_t>(bytes.size()), pages.count(),
                            pages.entries.data(), jni::JavaWriteValues(javaFlags, type, false));
}

TEST(CallerValues, JavaFlagsAreTwoBitsOfOneValue) {
  const struct {
    int32_t flags;
    bool compress;
    bool block;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
               {~3, false, false}};
  for (const auto &c : cases) {
    const WriteCallerValues values = jni::JavaWriteValues(c.flags, 2, true);
    EXPECT_TRUE(values.given) << c.flags;
    EXPECT_EQ(values.compress, c.compress) << c.flags;
    EXPECT_EQ(values.blockFlag, c.block) << c.flags;
    EXPECT_EQ(values.compressionType, 2u);
    EXPECT_TRUE(values.inlineFlush);
  }
}

// The caller's choices rule over the file's: compression past the first
// 64 KiB with the caller's codec, field 18 the caller's type, and plain
// blocks marked with the caller's block flag; the data lands as written.
TEST(CallerValues, JavaWritesCompressAndMarkAsTheCallerSays) {
  const struct Case {
    const char *what;
    uint32_t fileType;  // 0: the file does not compress
    int32_t javaFlags;
    uint32_t callerType;
    bool compressed;  // blocks past the first 64 KiB
    bool blockFlag;   // on plain blocks
  } cases[] = {
      {"lz4 asked on a plain file", 0, jni::kJavaWriteCompressBit, fs::FCT_LZ4, true, false},
      {"zlib asked, blocks marked", 0, 3, fs::FCT_ZLIB, true, true},
      {"no compression on a compressing file", fs::FCT_LZ4, 2, fs::FCT_ZLIB, false, true},
      {"lzf asked on a zlib file", fs::FCT_ZLIB, 1, fs::FCT_LZF, true, false},
  };
  DataFixture f("caller.java");
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FileLayout layout;
    layout.compressionType = c.fileType;
    Inode *inode = f.NewFile("j" + std::to_string(index), layout);
    const size_t before = WritesSent(f.board()).size();
    const std::string bytes = Pattern(200000, static_cast<uint32_t>(300 + index++));
    ASSERT_EQ(JavaWrite(f.data(), inode, 0, bytes, c.javaFlags, c.callerType), 200000);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    const auto sent = WritesSent(f.board());
    ASSERT_GT(sent.size(), before);
    int compressedBlocks = 0;
    for (size_t r = before; r < sent.size(); ++r) {
      const auto &[procedure, request] = sent[r];
      EXPECT_EQ(request.compressiontype(), c.callerType);
      EXPECT_EQ(procedure, fs::FileWriteMCProc);
      uint64_t at = request.offset();
      for (const fs::WriteRequestBlockInfo &block : request.blockinfo()) {
        // The partial last page waited in the prebuf: plain, and marked by
        // whether the caller named a compression type.
        const bool tail = at == bytes.size() / kPage * kPage;
        EXPECT_EQ(block.compressed(), c.compressed && at >= kFirst && !tail) << "block at " << at;
        if (block.compressed()) {
          ++compressedBlocks;
          EXPECT_FALSE(block.has_flag2());
        } else {
          EXPECT_EQ(block.flag2(), tail ? c.callerType != 0 : c.blockFlag) << "block at " << at;
        }
        at += block.compressed() ? kPage : block.len();
      }
    }
    EXPECT_EQ(compressedBlocks > 0, c.compressed);
    EXPECT_TRUE(f.ModelContents(inode) == bytes);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

// Field 18 of a new buffer: the caller's type when given (the older write
// procedure carries it only for LZF); else, while the client uses the
// newer procedures, the file's type when it names one, otherwise LZF; else
// none (the server takes LZF).
TEST(CallerValues, NewBufferCompressionType) {
  const struct Case {
    const char *what;
    bool mcOn;
    uint32_t fileType;
    bool given;
    uint32_t callerType;
    bool present;
    uint32_t field18;
    uint16_t procedure;
  } cases[] = {
      {"caller lz4", true, fs::FCT_ZLIB, true, fs::FCT_LZ4, true, fs::FCT_LZ4,
       fs::FileWriteMCProc},
      {"caller zlib, older procedures", false, 0, true, fs::FCT_ZLIB, true, fs::FCT_ZLIB,
       fs::FileWriteMCProc},
      {"caller lzf, older procedures", false, 0, true, fs::FCT_LZF, true, fs::FCT_LZF,
       fs::FileWriteProc},
      {"file zlib", true, fs::FCT_ZLIB, false, 0, true, fs::FCT_ZLIB, fs::FileWriteMCProc},
      {"plain file", true, 0, false, 0, true, fs::FCT_LZF, fs::FileWriteMCProc},
      {"file lz4, older procedures", false, fs::FCT_LZ4, false, 0, false, 0,
       fs::FileWriteProc},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DataFixture f("caller.type" + std::to_string(index));
    // A server that lacks the newer read turns the client to the older
    // procedures.
    if (!c.mcOn) {
      f.data().procedures().FallbackAfterRpcError(fs::FileReadMCProc, kRpcErrorNoSuchProcedure);
    }
    FileLayout layout;
    layout.compressionType = c.fileType;
    Inode *inode = f.NewFile("t" + std::to_string(index), layout);
    const std::string bytes = Pattern(3 * kFirst, static_cast<uint32_t>(400 + index++));
    if (c.given) {
      ASSERT_EQ(JavaWrite(f.data(), inode, 0, bytes, jni::kJavaWriteCompressBit, c.callerType),
                static_cast<int64_t>(bytes.size()));
    } else {
      ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), bytes.size()),
                static_cast<int64_t>(bytes.size()));
    }
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    const auto sent = WritesSent(f.board());
    ASSERT_FALSE(sent.empty());
    for (const auto &[procedure, request] : sent) {
      EXPECT_EQ(request.has_compressiontype(), c.present);
      EXPECT_EQ(request.compressiontype(), c.field18);
      EXPECT_EQ(procedure, c.procedure);
    }
    EXPECT_TRUE(f.ModelContents(inode) == bytes);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

// The block a prebuf becomes carries the values of the write that started
// the prebuf, whatever the write that completed it passed: its block flag
// is whether that write named a compression type, and a whole page of it
// past the first 64 KiB is compressed as that write asked.
TEST(CallerValues, PrebufReplaysTheFirstWritesValues) {
  const struct Case {
    const char *what;
    uint64_t at;           // of the first write, 100 bytes
    bool firstFromJava;    // else through the plain entry
    int32_t firstFlags;
    uint32_t firstType;
    bool secondFromJava;
    int32_t secondFlags;
    bool blockFlag;    // of the prebuf's block when sent plain
    bool compressed;   // the prebuf's block
  } cases[] = {
      {"java with a type, then plain", kFirst + kPage + 10, true, 0, fs::FCT_LZ4, false, 0, true,
       false},
      {"java without a type, then java marking", kFirst + kPage + 10, true, 0, 0, true, 2, false,
       false},
      {"plain, then java marking", kFirst + kPage + 10, false, 0, 0, true, 2, false, false},
      {"java block flag alone is not replayed", kFirst + kPage + 10, true, 2, 0, false, 0, false,
       false},
      {"whole page: java compress, then plain", kFirst + kPage, true, 1, fs::FCT_ZLIB, false, 0,
       false, true},
  };
  DataFixture f("caller.prebuf");
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Inode *inode = f.NewFile("p" + std::to_string(index));
    const size_t before = WritesSent(f.board()).size();
    const uint64_t end = (c.at / kPage + 1) * kPage;
    const std::string bytes = Pattern(end, static_cast<uint32_t>(500 + index++));
    const std::string first = bytes.substr(c.at, 100);
    const std::string second = bytes.substr(c.at + 100);
    if (c.firstFromJava) {
      ASSERT_EQ(JavaWrite(f.data(), inode, c.at, first, c.firstFlags, c.firstType), 100);
    } else {
      ASSERT_EQ(f.data().WriteBuffered(inode, c.at, first.data(), 100), 100);
    }
    const uint32_t rest = static_cast<uint32_t>(second.size());
    if (c.secondFromJava) {
      ASSERT_EQ(JavaWrite(f.data(), inode, c.at + 100, second, c.secondFlags, fs::FCT_LZ4),
                rest);
    } else {
      ASSERT_EQ(f.data().WriteBuffered(inode, c.at + 100, second.data(), rest), rest);
    }
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    const auto sent = WritesSent(f.board());
    ASSERT_EQ(sent.size(), before + 1);
    const fs::WriteFileRequest &request = sent.back().second;
    ASSERT_EQ(request.blockinfo_size(), 1);
    EXPECT_EQ(request.offset(), c.at);
    EXPECT_EQ(request.blockinfo(0).compressed(), c.compressed);
    EXPECT_EQ(request.blockinfo(0).flag2(), c.blockFlag);
    EXPECT_TRUE(f.ModelContents(inode).substr(c.at) == bytes.substr(c.at));
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

// Entries that are not the page cut of the write are refused before
// anything is buffered.
TEST(CallerValues, EntriesMustBeThePageCut) {
  DataFixture f("caller.cut");
  Inode *inode = f.NewFile("c");
  std::string bytes = Pattern(3 * kPage, 600);
  char *p = bytes.data();
  const struct Case {
    const char *what;
    uint64_t at;
    uint32_t length;
    std::vector<iovec> entries;
  } cases[] = {
      {"an entry crossing a page", 100, 9000, {{p, 9000}}},
      {"a short entry before the page end", 0, 8192, {{p, 4096}, {p + 4096, 4096}}},
      {"entries shorter than the write", 0, 8192, {{p, 4096}}},
      {"entries longer than the write", 0, 100, {{p, 100}, {p + 100, 100}}},
      {"an empty entry", 0, 100, {{p, 0}, {p, 100}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.data().WriteBuffered(inode, c.at, c.length, static_cast<int32_t>(c.entries.size()),
                                     c.entries.data(), WriteCallerValues()),
              -22);
  }
  EXPECT_EQ(f.data().BufferCount(inode), 0);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
