// A file with holes, written through `hdfs*` past its end to teskcluster
// on a data folder: after a SIGKILL the program starts again on the folder,
// the file reads back its bytes and zeros in its holes, and the holes were
// kept as holes, not as pages of zeros. A page of the file lost by the
// store (its row gone, the manifest agreeing) is refused at the next start
// with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/own_process.h"
#include "support/program_runner.h"
#include "support/reserved_port.h"
#include "support/scratch_folder.h"
#include "tesk/hdfs.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace {

using testing::LaunchTeskcluster;
using testing::RunningCluster;
using testing::StopTeskcluster;

constexpr size_t kPage = 8192;

// What the file holds: a head, a tail 1 MiB + 3 bytes on, then a last
// piece written 5 MiB past the start; zeros between.
struct Piece {
  size_t at;
  std::string bytes;
};
const std::vector<Piece> &Pieces() {
  static const std::vector<Piece> pieces = {
      {0, std::string(kPage + 10, 'h')},
      {(1 << 20) + 3, "middle"},
      {5u << 20, std::string(2 * kPage, 't')},
  };
  return pieces;
}

std::string Expected() {
  std::string contents;
  for (const Piece &piece : Pieces()) {
    contents.resize(piece.at, '\0');
    contents += piece.bytes;
  }
  return contents;
}

std::string ReadAll(hdfsFS fs, const char *path) {
  hdfsFile file = hdfsOpenFile(fs, path, O_RDONLY, 0, 0, 0);
  if (file == nullptr) return "<cannot open: " + std::to_string(errno) + ">";
  std::string out;
  std::vector<char> buffer(1 << 20);
  tSize n = 0;
  while ((n = hdfsPread(fs, file, static_cast<tOffset>(out.size()), buffer.data(),
                        static_cast<tSize>(buffer.size()))) > 0) {
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  hdfsCloseFile(fs, file);
  return out;
}

// One query's first column, as an integer (-1: none).
int64_t QueryInt(const std::string &db, const std::string &sql) {
  sqlite3 *handle = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return value;
}

// Whether the program refuses to start on `args` (exit 1); what it wrote
// on stderr goes to `said`.
bool Refused(const std::vector<std::string> &args, std::string *said) {
  const std::string path = testing::ScratchPattern("said") + std::to_string(getpid());
  fflush(stderr);
  const int saved = dup(2);
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 2);
  close(out);
  RunningCluster run;
  const bool ready = LaunchTeskcluster(args, &run);
  const int status = StopTeskcluster(&run, ready ? SIGTERM : 0);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(path);
  said->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  return !ready && status == 1;
}

void WriteKillAndRestart() {
  std::string dir = testing::ScratchPattern("holes");
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  testing::ReservedPort reserved;
  const std::vector<std::string> args = {"--fs", "--name", "holes.test", "--data", dir};
  std::vector<std::string> first_args = args;
  first_args.insert(first_args.end(), {"--ports", std::to_string(reserved.port())});
  RunningCluster run;
  ASSERT_TRUE(LaunchTeskcluster(first_args, &run));
  setenv("TESK_HOME", run.After("TESK_HOME=").c_str(), 1);
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  hdfsFile file = hdfsOpenFile(fs, "/sparse", O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  for (const Piece &piece : Pieces()) {
    ASSERT_EQ(hdfsPwrite(fs, file, static_cast<tOffset>(piece.at), piece.bytes.data(),
                         static_cast<tSize>(piece.bytes.size())),
              static_cast<tSize>(piece.bytes.size()));
  }
  ASSERT_EQ(hdfsCloseFile(fs, file), 0) << errno;
  const std::string expected = Expected();
  ASSERT_EQ(ReadAll(fs, "/sparse"), expected);
  EXPECT_EQ(hdfsDisconnect(fs), 0);

  // Killed, started again on its folder and port: the file as written.
  EXPECT_EQ(StopTeskcluster(&run, SIGKILL), -1);
  ASSERT_TRUE(LaunchTeskcluster(args, &run));
  hdfsFS fresh = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fresh, nullptr) << errno;
  EXPECT_TRUE(ReadAll(fresh, "/sparse") == expected) << "the file does not read back";
  EXPECT_EQ(hdfsDisconnect(fresh), 0);
  EXPECT_EQ(StopTeskcluster(&run, SIGTERM), 0);

  // The holes are no pages: the pieces take 2, 1 and 2 pages.
  const std::string db = dir + "/cluster.db";
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM file_pages"), 5);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM file_holes"), 2);

  // A page row gone as a fault of the store would leave it: deleted by
  // the store itself, which counts it out of its manifest.
  {
    std::string error;
    std::unique_ptr<testcluster::SimStore> store = testcluster::SimStore::Open(dir, &error);
    ASSERT_NE(store, nullptr) << error;
    store->Run("DELETE FROM file_pages WHERE idx = 1");
  }
  std::string said;
  EXPECT_TRUE(Refused(args, &said)) << "a file that lost a page was served";
  EXPECT_NE(said.find(" bytes holds 4 of the 5 pages its size needs outside its holes"),
            std::string::npos)
      << said;
}

TEST(KeptFileHolesTest, AFileWrittenPastItsEndKeepsItsHolesAndALostPageIsRefused) {
  testing::InOwnProcess(WriteKillAndRestart);
}

}  // namespace
}  // namespace tesk
