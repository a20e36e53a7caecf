// A kept cluster refuses a folder it cannot trust, with a line that says
// why, and serves nothing of it: a database gone or emptied from a folder
// that held one, bytes changed behind the store's back (its checksums, or
// SQLite's own checks), counters behind the ids in use, malformed replica
// lists, a file's pages lost below its size. A folder or database open
// to others is made the owner's alone, and the cluster says so.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kept_cluster_state.h"
#include "support/own_process.h"
#include "testcluster/cluster.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {
namespace {

using testing_kept::ChangeEverything;
using testing_kept::Describe;
using testing_kept::kCid;
using testing_kept::kOwner;
using testing_kept::kRoot;
using testing_kept::NewFolder;
using testing_kept::OptionsOn;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The owner's alone, as the store makes its files.
void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  chmod(path.c_str(), 0600);
}

// A folder whose cluster changed every kind of state, a table among it,
// and ended: its database then holds everything (the log is gone).
std::string KeptFolder() {
  const std::string dir = NewFolder();
  Cluster first(OptionsOn(dir));
  ChangeEverything(first);
  const SimFid table = first.tables().CreateTable(kRoot, "t", kCid);
  EXPECT_EQ(first.tables().Announce(table, kOwner), 0);
  EXPECT_TRUE(first.tables().WithTable(table, [](SimTable &t) {
    t.SetFamily("r1", 1, "one");
    t.SetFamily("r2", 1, "two");
  }));
  return dir;
}

void ExpectRefused(const std::string &dir, const std::string &told) {
  Cluster cluster(OptionsOn(dir));
  EXPECT_EQ(cluster.Start(), EINVAL);
  EXPECT_NE(cluster.store_error().find(told), std::string::npos) << cluster.store_error();
  EXPECT_EQ(cluster.store(), nullptr);
}

TEST(SimStoreTrustTest, AFolderThatHeldAClusterRefusesAMissingOrEmptyDatabase) {
  namespace fs = std::filesystem;
  struct Case {
    const char *what;
    void (*spoil)(const std::string &dir);
    const char *told;
  } cases[] = {
      {"the database removed", [](const std::string &dir) { fs::remove(dir + "/cluster.db"); },
       "no cluster.db"},
      {"the database emptied", [](const std::string &dir) { WriteFile(dir + "/cluster.db", ""); },
       "cluster.db is empty"},
      {"only the client folder left",
       [](const std::string &dir) {
         fs::remove(dir + "/cluster.db");
         fs::remove(dir + "/cluster.lock");
       },
       "no cluster.db"},
      {"only the lock left",
       [](const std::string &dir) {
         fs::remove(dir + "/cluster.db");
         fs::remove_all(dir + "/home");
       },
       "no cluster.db"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = NewFolder();
    {
      Cluster first(OptionsOn(dir));
      ChangeEverything(first);
      ASSERT_EQ(first.Start(), 0);  // which makes the client folder
    }
    ASSERT_TRUE(fs::is_directory(dir + "/home"));
    c.spoil(dir);
    ExpectRefused(dir, c.told);
    // Nothing was made in place of what is gone: refused again.
    ExpectRefused(dir, c.told);
  }
}

TEST(SimStoreTrustTest, ChangedBytesOfAStoredValueAreRefused) {
  const std::string dir = KeptFolder();
  const std::string path = dir + "/cluster.db";
  std::string bytes = ReadFile(path);
  // The file's page of 'c's (ChangeEverything), one byte of it changed.
  const size_t at = bytes.find(std::string(256, 'c'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'd';
  WriteFile(path, bytes);
  ExpectRefused(dir, "1 row of table file_pages does not match its checksum");
}

// What a cluster made on a damaged copy of a kept database does, in a
// child process (a store that fails later ends its process, exit 70).
enum class Outcome { kServedAsKept, kServedDamaged, kRefused, kStoreFailed, kOther };

Outcome OutcomeOn(const std::string &dir, const std::string &kept) {
  const pid_t child = fork();
  if (child == 0) {
    Cluster cluster(OptionsOn(dir));
    if (!cluster.store_error().empty()) _exit(10);
    _exit(Describe(cluster) == kept ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return Outcome::kOther;
  }
  switch (WEXITSTATUS(status)) {
    case 0: return Outcome::kServedAsKept;
    case 1: return Outcome::kServedDamaged;
    case 10: return Outcome::kRefused;
    case 70: return Outcome::kStoreFailed;
    default: return Outcome::kOther;
  }
}

// Seeded bytes of a kept database changed at random, 1 to 40 of them: a
// cluster made on the copy either holds exactly what was kept, or refuses
// it (a checksum, SQLite's own checks, or a store failure with SQLite's
// message), never serves something else.
void DamagedCopies() {
  const std::string dir = KeptFolder();
  std::string kept;
  {
    Cluster again(OptionsOn(dir));
    ASSERT_EQ(again.store_error(), "");
    kept = Describe(again);
  }
  const std::string pristine = ReadFile(dir + "/cluster.db");
  ASSERT_GT(pristine.size(), 4096u);
  std::mt19937 random(20261229);
  int refused = 0;
  for (int copy = 0; copy < 24; ++copy) {
    const int flips = copy % 4 == 0 ? 1 : copy % 4 == 1 ? 4 : copy % 4 == 2 ? 16 : 40;
    std::string bytes = pristine;
    std::ostringstream where;
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % bytes.size();
      bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
      where << " " << at;
    }
    const std::string damaged = NewFolder();
    WriteFile(damaged + "/cluster.db", bytes);
    const Outcome outcome = OutcomeOn(damaged, kept);
    EXPECT_TRUE(outcome == Outcome::kServedAsKept || outcome == Outcome::kRefused ||
                outcome == Outcome::kStoreFailed)
        << "copy " << copy << ", bytes changed at" << where.str() << ": outcome "
        << static_cast<int>(outcome);
    if (outcome != Outcome::kServedAsKept) ++refused;
  }
  EXPECT_GT(refused, 0) << "no damage was noticed";
}

// Rows and tables taken away behind the store's back (a plain SQLite
// connection, no checksum to contradict): what is gone is refused, never
// served as empty.
TEST(SimStoreTrustTest, ATableOrARowGoneIsRefused) {
  struct Case {
    const char *what;
    const char *sql;
    const char *told;
  } cases[] = {
      {"file_pages dropped", "DROP TABLE file_pages", "table file_pages is gone (it held "},
      {"table_rows dropped", "DROP TABLE table_rows", "table table_rows is gone (it held "},
      {"file_chunks dropped", "DROP TABLE file_chunks", "table file_chunks is gone (it held "},
      {"the manifest dropped", "DROP TABLE manifest", "the manifest of its tables is gone"},
      {"a page deleted",
       "DELETE FROM file_pages WHERE checksum = (SELECT min(checksum) FROM file_pages)",
       "table file_pages holds "},
      {"an inode deleted", "DELETE FROM inodes WHERE checksum = (SELECT max(checksum) FROM inodes)",
       "table inodes holds "},
      {"a table row deleted",
       "DELETE FROM table_rows WHERE checksum = (SELECT min(checksum) FROM table_rows)",
       "table table_rows holds "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = KeptFolder();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/cluster.db").c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, &message), SQLITE_OK) << message;
    sqlite3_free(message);
    sqlite3_close(db);
    ExpectRefused(dir, c.told);
  }
}

// In a process of its own, whose children fork from one thread.
TEST(SimStoreTrustTest, ADamagedDatabaseIsRefusedOrReadsAsKeptNeverOtherwise) {
  testing::InOwnProcess(DamagedCopies);
}

// Rows changed through the store itself (their checksums and the manifest
// agree) that no cluster could have written: refused when loaded.
TEST(SimStoreTrustTest, CountersBehindTheIdsInUseAndMalformedReplicaListsAreRefused) {
  struct Case {
    const char *what;
    const char *sql;
    std::string value;
    const char *told;
  } cases[] = {
      {"the table counter renamed", "UPDATE counters SET name = 'gone' WHERE name = ?",
       "tables.next_inode", "no counter tables.next_inode while ids up to"},
      {"the table counter null", "UPDATE counters SET value = NULL WHERE name = ?",
       "tables.next_inode", "counter tables.next_inode holds no number"},
      {"the table counter behind", "UPDATE counters SET value = 1000 WHERE name = ?",
       "tables.next_inode", "counter tables.next_inode is 1000, not beyond the id"},
      {"the inode counter behind", "UPDATE counters SET value = 256 WHERE name = ?",
       "namespace.next_cinum", "counter namespace.next_cinum is 256, not beyond the id"},
      {"the chunk counter gone", "DELETE FROM counters WHERE name = ?", "files.next_chunk_cinum",
       "no counter files.next_chunk_cinum"},
      {"a replica list garbled", "UPDATE containers SET replicas = ?", "1002,10\x01" "1",
       "a list of numbers reads '1002,10?1'"},
      {"a replica named twice", "UPDATE containers SET replicas = ?", "1002,1002",
       "container 2049 has replicas 1002,1002 and master 1002"},
      {"a master that is no replica", "UPDATE containers SET replicas = ?", "1001",
       "container 2049 has replicas 1001 and master 1002"},
      {"a replica no server", "UPDATE containers SET replicas = ?", "1002,1003",
       "container 2049 names server 1003, which is not known"},
      {"an entry's inode gone", "DELETE FROM inodes WHERE fid = "
       "(SELECT child FROM dir_entries WHERE name = ?)", "file",
       "the directory entry file names inode "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = KeptFolder();
    {
      std::string error;
      std::unique_ptr<SimStore> store = SimStore::Open(dir, &error);
      ASSERT_NE(store, nullptr) << error;
      store->Run(c.sql, {c.value});
    }
    ExpectRefused(dir, c.told);
  }
  // A container is left without replicas only by taking its servers out.
  {
    const std::string dir = KeptFolder();
    {
      std::string error;
      std::unique_ptr<SimStore> store = SimStore::Open(dir, &error);
      ASSERT_NE(store, nullptr) << error;
      store->Run("UPDATE containers SET replicas = ?, master = 0", {""});
      store->Run("DELETE FROM taken_out");
    }
    ExpectRefused(dir, "container 2049 has no replicas");
  }
  // Unchanged, the same folder serves.
  Cluster again(OptionsOn(KeptFolder()));
  EXPECT_EQ(again.store_error(), "");
}

// Statements run through the store itself: its checksums and manifest
// agree with what they leave, as after a fault of the store.
void RunInStore(const std::string &dir, const std::vector<const char *> &statements) {
  std::string error;
  std::unique_ptr<SimStore> store = SimStore::Open(dir, &error);
  ASSERT_NE(store, nullptr) << error;
  for (const char *sql : statements) store->Run(sql);
}

// A file with holes: written, punched, written past its end and extended.
// Pages 0, 2 and 10 of its 40 are held; 1, 3 to 9 and 11 to 39 are holes.
const SimFid kSparse{kCid, 900, 9};

std::string SparseFolder() {
  const std::string dir = NewFolder();
  Cluster first(OptionsOn(dir));
  EXPECT_EQ(first.store_error(), "");
  FileStore &files = first.file_store();
  files.AddFile(kSparse, 1 << 16, true);
  files.Write(kSparse, 0, std::string(3 * kSimPageSize, 'w'));
  files.Punch(kSparse, kSimPageSize, kSimPageSize);
  files.Write(kSparse, 10 * kSimPageSize, "tail");
  files.Truncate(kSparse, 40 * kSimPageSize);
  return dir;
}

// Holes read as zeros after a restart and are kept as holes, no pages. A
// page the store lost (its row gone, the manifest told), a hole it did not
// keep, a size beyond the pages, a page inside a hole or past the end are
// refused, also where the number of pages still agrees; so is a folder of
// the layout before holes were kept.
TEST(SimStoreTrustTest, APageLostBelowAFilesSizeIsRefusedAHoleIsNot) {
  {
    const std::string dir = SparseFolder();
    Cluster again(OptionsOn(dir));
    ASSERT_EQ(again.store_error(), "");
    bool eof = false;
    EXPECT_EQ(again.file_store().Read(kSparse, kSimPageSize - 2, 4, &eof),
              std::string("ww\0\0", 4));
    EXPECT_EQ(again.file_store().Read(kSparse, 3 * kSimPageSize - 1, 2, &eof),
              std::string("w\0", 2));
    EXPECT_EQ(again.file_store().Read(kSparse, 10 * kSimPageSize - 1, 6, &eof),
              std::string("\0tail\0", 6));
    EXPECT_EQ(again.file_store().Read(kSparse, 40 * kSimPageSize - 3, 8, &eof),
              std::string(3, '\0'));
    EXPECT_TRUE(eof);
    int64_t pages = -1;
    again.store()->Each("SELECT count(*) FROM file_pages WHERE fid = ?", {kSparse},
                        [&](const SimStoreRow &row) { pages = row.Int(0); });
    EXPECT_EQ(pages, 3) << "a hole was written as pages";
  }
  const std::string needs = "file 2049.900.9 of 327680 bytes holds ";
  const std::string stray = needs + "1 page in its holes or past its end";
  struct Case {
    const char *what;
    std::vector<const char *> statements;
    std::string told;
  } cases[] = {
      {"a page row gone",
       {"DELETE FROM file_pages WHERE idx = 2"},
       needs + "2 of the 3 pages its size needs outside its holes"},
      {"a page gone, another in a hole",
       {"DELETE FROM file_pages WHERE idx = 2",
        "INSERT INTO file_pages(fid, idx, bytes, compression_type, compressed) "
        "SELECT fid, 5, bytes, compression_type, compressed FROM file_pages WHERE idx = 0"},
       needs + "2 of the 3 pages its size needs outside its holes"},
      {"a hole gone", {"DELETE FROM file_holes WHERE first_page = 3"},
       needs + "3 of the 10 pages its size needs outside its holes"},
      {"the size beyond its pages", {"UPDATE files SET size = size + 1"},
       "file 2049.900.9 of 327681 bytes holds 3 of the 4 pages its size needs outside its holes"},
      {"a page in a hole",
       {"INSERT INTO file_pages(fid, idx, bytes, compression_type, compressed) "
        "SELECT fid, 1, bytes, compression_type, compressed FROM file_pages WHERE idx = 0"},
       stray},
      {"a page past the end",
       {"INSERT INTO file_pages(fid, idx, bytes, compression_type, compressed) "
        "SELECT fid, 40, bytes, compression_type, compressed FROM file_pages WHERE idx = 0"},
       stray},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = SparseFolder();
    RunInStore(dir, c.statements);
    ExpectRefused(dir, c.told);
  }
  const std::string earlier = SparseFolder();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((earlier + "/cluster.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ExpectRefused(earlier, "holds tables of layout 3, not 4");
}

// A link inside the folder would have the cluster read, lock or rewrite
// files elsewhere, with their own modes: refused, and nothing is written
// where it points.
TEST(SimStoreTrustTest, LinksInsideTheFolderAreRefused) {
  for (const char *name : {"cluster.db", "cluster.lock", "home", "cluster.db-wal"}) {
    SCOPED_TRACE(name);
    const std::string elsewhere = NewFolder();
    const std::string target = elsewhere + "/" + name;
    const std::string dir = std::string(name) == "cluster.db" ? KeptFolder() : NewFolder();
    const std::string link = dir + "/" + name;
    if (std::string(name) == "cluster.db") {
      std::filesystem::rename(link, target);
      chmod(target.c_str(), 0666);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << errno;
    ExpectRefused(dir, link + " is a symbolic link");
    struct stat info;
    if (std::string(name) == "cluster.db") {
      ASSERT_EQ(stat(target.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0666u) << "the linked database was changed";
    } else {
      EXPECT_NE(stat(target.c_str(), &info), 0) << "a file was made where the link points";
    }
  }
}

TEST(SimStoreTrustTest, AFolderOpenToOthersIsMadeTheOwnersAloneAndSaid) {
  const std::string dir = KeptFolder();
  const std::string db = dir + "/cluster.db";
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(db.c_str(), 0666), 0);
  ::testing::internal::CaptureStderr();
  std::string error;
  {
    Cluster again(OptionsOn(dir));
    error = again.store_error();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "");
  for (const auto &[path, mode] : {std::pair<std::string, unsigned>{dir, 0700}, {db, 0600}}) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  EXPECT_NE(said.find("teskcluster: " + dir + " was open to others (mode 777); now 700"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("teskcluster: " + db + " was open to others (mode 666); now 600"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
