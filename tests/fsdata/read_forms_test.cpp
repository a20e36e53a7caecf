// Every form of the data path's full read, on its own road and handed to
// the asynchronous layer: by inode into page vectors (data placed at its
// in-page offset, compressed blocks), by the inode's own fid, by fid and
// by parent and name (the inode made from the reply), with VCD attributes
// bounded by the caller's array, and the refusals. Both roads must give
// the same bytes, lengths and outputs, and the bytes the file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "fs/data/read_vector.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kPage = 8192;

enum class By { kInode, kOwnFid, kFid, kName };

struct FormCase {
  const char *name;
  const char *file;  // "plain", "lz4", "tiered" or "primary" (data in its own fid)
  By by;
  uint64_t offset;
  uint32_t length;
  int32_t entries;  // entries of the page vector; 0: as many as the range needs
  bool placeInPage = false;
  int32_t vcdCapacity = -1;  // -1: no VCD attributes asked for
  const char *fileName = "primary";
};

struct FormResult {
  int64_t result = 0;
  bool eof = false;
  std::string bytes;  // gathered from the entries the result covers
  std::vector<size_t> lengths;
  int32_t vcdCount = -1;
  std::vector<uint32_t> vcdNums;
  bool madeInode = false;
  uint32_t madeCinum = 0;
  uint64_t madeSize = 0;
  std::vector<uint32_t> readCinums;  // of the fid (or parent) of every read sent
  bool named = false;                // a read went by name
};

const FormCase kCases[] = {
    {"pages", "plain", By::kInode, 5000, 20000, 0},
    {"across a chunk end", "plain", By::kInode, kChunk - 100, 300, 0},
    {"placed in page", "plain", By::kInode, kChunk - kPage - 7, 40000, 0, true},
    {"compressed", "lz4", By::kInode, kPage * 9 + 3, 3 * kPage, 0},
    {"compressed placed in page", "lz4", By::kInode, 123, 50000, 0, true},
    {"past the end", "plain", By::kInode, 2 * kChunk + 777 - 10, 5000, 0},
    {"own fid", "plain", By::kOwnFid, 1000, 30000, 0},
    {"by fid", "primary", By::kFid, 3000, 20000, 0},
    {"by name", "primary", By::kName, 3000, 20000, 0},
    {"vcd in the array", "plain", By::kInode, kChunk - 5000, 10000, 0, false, 8},
    {"vcd beyond the array", "plain", By::kInode, kChunk - 5000, 10000, 0, false, 3},
    {"vcd compressed", "lz4", By::kInode, kChunk - 5000, 10000, 0, false, 8},
    {"vcd in one long piece", "plain", By::kInode, 1000, 200000, 0, false, 8},
    {"vector too short", "plain", By::kInode, 100, 3 * kPage, 2},
    {"no entries", "plain", By::kInode, 100, 100, -1},
    {"absent name", "primary", By::kName, 0, 100, 0, false, -1, "absent"},
    // Told "tiered file", the read goes to the tiered read, which finds no
    // gateway here.
    {"tiered", "tiered", By::kInode, 0, 100, 0},
};

fs::FidMsg FidMsgOf(const testcluster::SimFid &fid) {
  fs::FidMsg msg;
  msg.set_cid(fid.cid);
  msg.set_cinum(fid.cinum);
  msg.set_uniq(fid.uniq);
  return msg;
}

struct Files {
  std::string plain = Pattern(2 * kChunk + 777, 51);
  std::string lz4 = Pattern(2 * kChunk + 100, 52);
  std::string primary = Pattern(50000, 53);
  Inode *plainInode = nullptr;
  Inode *lz4Inode = nullptr;
  Inode *tieredInode = nullptr;
  uint32_t plainCinum = 0;
  testcluster::SimFid primaryFid;

  const std::string &Bytes(const char *file) const {
    return strcmp(file, "plain") == 0 ? plain : strcmp(file, "lz4") == 0 ? lz4 : primary;
  }
  Inode *InodeOf(const char *file) const {
    return strcmp(file, "plain") == 0 ? plainInode
           : strcmp(file, "lz4") == 0 ? lz4Inode
                                      : tieredInode;
  }
};

void MakeFiles(DataFixture &f, Files *files) {
  files->plainInode = f.NewFile("plain");
  WriteAll(f.data(), files->plainInode, files->plain);
  files->plainCinum = files->plainInode->primaryFid().cinum;
  FileLayout compressed;
  compressed.compressionType = 2;
  files->lz4Inode = f.NewFile("lz4", compressed);
  WriteAll(f.data(), files->lz4Inode, files->lz4);
  files->tieredInode = f.NewFile("tiered");
  WriteAll(f.data(), files->tieredInode, files->plain.substr(0, 20000));
  f.Offload(files->tieredInode, 7);
  FileLayout own;
  own.dataInPrimaryFid = true;
  Inode *primary = f.NewFile("primary", own);
  WriteAll(f.data(), primary, files->primary);
  files->primaryFid = f.SimFidOf(primary);
  // Read without inode, it is made again from what the server says.
  ASSERT_EQ(f.data().CloseInode(primary, true), 0);
  ScriptVcdAttrs(f, {11, 12});
}

FormResult RunCase(DataFixture &f, const Files &files, const FormCase &c) {
  f.store().readScript().SetPlaceAtInPageOffset(c.placeInPage);
  f.board().Reset();
  const fs::FidMsg parent = FidMsgOf(testcluster::SimFid{kCid, 16, 2});
  const fs::FidMsg self = FidMsgOf(files.primaryFid);
  const bool withInode = c.by == By::kInode || c.by == By::kOwnFid;
  Inode *inode = withInode ? files.InodeOf(c.file) : nullptr;
  const fs::FidMsg *fid = c.by == By::kFid ? &self : c.by == By::kName ? &parent : nullptr;
  const char *name = c.by == By::kName ? c.fileName : nullptr;
  const int32_t needed = PagesOfRange(c.offset, c.length);
  Pages pages(c.entries > 0 ? c.entries : needed);
  const int32_t count = c.entries < 0 ? 0 : static_cast<int32_t>(pages.iov.size());
  std::vector<fs::VcdAttr> vcd(8);
  int32_t vcdCount = c.vcdCapacity;
  FormResult r;
  uint64_t local = 9;
  Inode *made = nullptr;
  r.result = f.data().ReadRPCWithRetry(
      inode, c.offset, c.length, c.offset + c.length, count, pages.iov.data(), &r.eof, nullptr,
      &local, fid, name, kChunk, withInode ? nullptr : &made,
      c.vcdCapacity >= 0 ? vcd.data() : nullptr, c.vcdCapacity >= 0 ? &vcdCount : nullptr,
      c.by == By::kOwnFid, 77);
  if (r.result > 0) {
    EXPECT_EQ(local, 0u);
    for (int32_t i = 0; i < PagesOfRange(c.offset, static_cast<uint64_t>(r.result)); ++i) {
      r.bytes.append(static_cast<const char *>(pages.iov[i].iov_base), pages.iov[i].iov_len);
      r.lengths.push_back(pages.iov[i].iov_len);
    }
  }
  if (c.vcdCapacity >= 0) {
    r.vcdCount = vcdCount;
    for (const fs::VcdAttr &attr : vcd) r.vcdNums.push_back(attr.num2());
  }
  if (made != nullptr) {
    r.madeInode = true;
    r.madeCinum = made->primaryFid().cinum;
    r.madeSize = made->CachedAttr().fileSize;
    EXPECT_EQ(f.data().CloseInode(made, false), 0);
  }
  for (uint32_t procedure : {fs::FileReadMCProc, fs::FileReadProc}) {
    for (const auto &record : f.board().Requests(28, procedure)) {
      fs::ReadFileRequest request;
      EXPECT_TRUE(request.ParseFromString(record.message));
      r.named = r.named || request.has_name();
      r.readCinums.push_back(request.has_name() ? request.dirfid().cinum()
                                                : request.fid().cinum());
      EXPECT_EQ(request.needattr(), !withInode);
      EXPECT_EQ(request.needvcdattr(), c.vcdCapacity >= 0);
    }
  }
  return r;
}

std::vector<FormResult> RunOnRoad(bool async, Files *files) {
  Settings().asyncDataPath = async;
  std::vector<FormResult> results;
  {
    DataFixture f(async ? "forms.async" : "forms.own");
    EXPECT_EQ(f.data().AsyncTwin() != nullptr, async);
    MakeFiles(f, files);
    for (const FormCase &c : kCases) {
      SCOPED_TRACE(c.name);
      results.push_back(RunCase(f, *files, c));
    }
    EXPECT_EQ(f.data().CloseInode(files->plainInode, true), 0);
    EXPECT_EQ(f.data().CloseInode(files->lz4Inode, true), 0);
    EXPECT_EQ(f.data().CloseInode(files->tieredInode, true), 0);
  }
  Settings().asyncDataPath = false;
  return results;
}

TEST(ReadForms, BothRoadsGiveTheSameBytesAndOutputs) {
  Files own, async;
  const std::vector<FormResult> a = RunOnRoad(false, &own);
  const std::vector<FormResult> b = RunOnRoad(true, &async);
  ASSERT_EQ(a.size(), std::size(kCases));
  ASSERT_EQ(b.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const FormCase &c = kCases[i];
    SCOPED_TRACE(c.name);
    const FormResult &x = a[i], &y = b[i];
    EXPECT_EQ(x.result, y.result);
    EXPECT_EQ(x.eof, y.eof);
    EXPECT_TRUE(x.bytes == y.bytes);
    EXPECT_EQ(x.lengths, y.lengths);
    EXPECT_EQ(x.vcdCount, y.vcdCount);
    EXPECT_EQ(x.vcdNums, y.vcdNums);
    EXPECT_EQ(x.madeInode, y.madeInode);
    EXPECT_EQ(x.madeCinum, y.madeCinum);
    EXPECT_EQ(x.madeSize, y.madeSize);
    EXPECT_EQ(x.named, y.named);
    EXPECT_EQ(x.readCinums.size(), y.readCinums.size());
    // And both hold what the file holds.
    const std::string &file = own.Bytes(c.file);
    if (x.result > 0 && c.vcdCapacity < 0) {
      EXPECT_TRUE(x.bytes == file.substr(c.offset, static_cast<size_t>(x.result)));
    }
  }
  // What each case must give, whichever road.
  auto at = [&](const char *name) -> const FormResult & {
    for (size_t i = 0; i < std::size(kCases); ++i) {
      if (strcmp(kCases[i].name, name) == 0) return b[i];
    }
    ADD_FAILURE() << name;
    return b[0];
  };
  EXPECT_EQ(at("pages").result, 20000);
  EXPECT_FALSE(at("pages").eof);
  EXPECT_EQ(at("past the end").result, 10);
  EXPECT_TRUE(at("past the end").eof);
  EXPECT_EQ(at("vector too short").result, -22);
  EXPECT_EQ(at("no entries").result, 0);
  EXPECT_EQ(at("absent name").result, -2);
  EXPECT_FALSE(at("absent name").madeInode);
  for (const char *name : {"by fid", "by name"}) {
    const FormResult &r = at(name);
    EXPECT_EQ(r.result, 20000) << name;
    EXPECT_TRUE(r.madeInode) << name;
    EXPECT_EQ(r.madeCinum, async.primaryFid.cinum) << name;
    EXPECT_EQ(r.madeSize, async.primary.size()) << name;
  }
  EXPECT_TRUE(at("by name").named);
  EXPECT_FALSE(at("by fid").named);
  // The inode's own fid: every request goes to the file's primary fid.
  ASSERT_FALSE(at("own fid").readCinums.empty());
  for (uint32_t cinum : at("own fid").readCinums) EXPECT_EQ(cinum, async.plainCinum);
  // Two pieces, two attributes each: all counted, at most the array's
  // capacity copied; compressed blocks are handed over as they came.
  EXPECT_EQ(at("vcd in the array").vcdCount, 4);
  EXPECT_EQ(at("vcd in the array").vcdNums, (std::vector<uint32_t>{11, 12, 11, 12, 0, 0, 0, 0}));
  EXPECT_EQ(at("vcd beyond the array").vcdCount, 4);
  EXPECT_EQ(at("vcd beyond the array").vcdNums,
            (std::vector<uint32_t>{11, 12, 11, 0, 0, 0, 0, 0}));
  EXPECT_EQ(at("vcd compressed").result, 10000);
  EXPECT_EQ(at("vcd in one long piece").vcdCount, 2);
  EXPECT_LT(at("tiered").result, 0);
  EXPECT_EQ(at("tiered").readCinums.size(), 1u);  // told "tiered file" once

}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
