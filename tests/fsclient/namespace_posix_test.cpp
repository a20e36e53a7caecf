// Namespace scenarios run against the simulated file server and, step for
// step, against a local temporary directory: both must give the same
// errno and the same kind of object.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

// Runs short scripts of file operations on the simulated server and on a real temporary directory,
// and demands the same errno from both after each step. The scripts are tables of Step; Sim passes
// a step to the client and Local makes the matching system call. Both put the scenario's own top
// directory in front of the paths, so absolute names in the tables stay inside it. Many steps are
// meant to fail, and the local file system decides with which error. Where a stat succeeds on both
// sides, the kind of object is compared as well.
enum class Op { kMkdir, kCreate, kUnlink, kRmdir, kRename, kSymlink, kLink, kStat, kLstat };

struct Step {
  Op op;
  std::string a;  // a path inside the scenario; kSymlink: the target
  std::string b{};
};

struct Scenario {
  const char *name;
  std::vector<Step> steps;
};

// The steps of a scenario share one tree, so their order matters and inserting one can change the
// outcome of those after it. In the rename rules, for example, "/f" replaces "/g" first, which is
// why the stat of "/f" that follows fails.
const std::vector<Scenario> &Scenarios() {
  static const std::vector<Scenario> table = {
      {"exists",
       {{Op::kMkdir, "/d"}, {Op::kMkdir, "/d"}, {Op::kCreate, "/d/f"}, {Op::kCreate, "/d/f"},
        {Op::kMkdir, "/d/f"}, {Op::kStat, "/d/f"}, {Op::kStat, "/d"}}},
      {"missing parents",
       {{Op::kMkdir, "/x/y"}, {Op::kCreate, "/x/f"}, {Op::kUnlink, "/x"}, {Op::kRmdir, "/x"},
        {Op::kStat, "/x/y"}}},
      {"not a directory",
       {{Op::kCreate, "/f"}, {Op::kMkdir, "/f/x"}, {Op::kStat, "/f/x"}, {Op::kUnlink, "/f/x"},
        {Op::kRmdir, "/f"}, {Op::kCreate, "/f/y"}}},
      {"remove kinds",
       {{Op::kMkdir, "/d"}, {Op::kCreate, "/d/f"}, {Op::kUnlink, "/d"}, {Op::kRmdir, "/d"},
        {Op::kUnlink, "/d/f"}, {Op::kStat, "/d/f"}, {Op::kRmdir, "/d"}, {Op::kStat, "/d"},
        {Op::kUnlink, "/d"}}},
      {"rename replace rules",
       {{Op::kMkdir, "/a"}, {Op::kMkdir, "/b"}, {Op::kCreate, "/f"}, {Op::kCreate, "/g"},
        {Op::kRename, "/f", "/g"}, {Op::kStat, "/f"}, {Op::kStat, "/g"},
        {Op::kRename, "/a", "/g"}, {Op::kRename, "/g", "/a"}, {Op::kCreate, "/b/x"},
        {Op::kRename, "/a", "/b"}, {Op::kRename, "/b", "/a"}, {Op::kStat, "/a/x"},
        {Op::kStat, "/b"}, {Op::kMkdir, "/a/sub"}, {Op::kRename, "/a", "/a/sub/in"},
        {Op::kRename, "/missing", "/z"}, {Op::kRename, "/a/x", "/nodir/x"}}},
      {"rename onto another name of the same file",
       {{Op::kCreate, "/f"}, {Op::kLink, "/f", "/h"}, {Op::kRename, "/f", "/h"},
        {Op::kStat, "/f"}, {Op::kStat, "/h"}}},
      {"hard links",
       {{Op::kCreate, "/f"}, {Op::kLink, "/f", "/f2"}, {Op::kLink, "/f", "/f2"},
        {Op::kMkdir, "/d"}, {Op::kLink, "/d", "/d2"}, {Op::kUnlink, "/f"}, {Op::kStat, "/f2"},
        {Op::kLink, "/gone", "/g"}}},
      {"symbolic links",
       {{Op::kMkdir, "/d"}, {Op::kCreate, "/d/f"}, {Op::kSymlink, "d/f", "/rel"},
        {Op::kSymlink, "/d", "/abs"}, {Op::kSymlink, "../d/f", "/d/up"},
        {Op::kStat, "/rel"}, {Op::kLstat, "/rel"}, {Op::kStat, "/abs/f"}, {Op::kStat, "/abs"},
        {Op::kLstat, "/abs"}, {Op::kStat, "/d/up"}, {Op::kStat, "/abs/../d/f"},
        {Op::kSymlink, "nowhere", "/dangling"}, {Op::kStat, "/dangling"},
        {Op::kLstat, "/dangling"}, {Op::kSymlink, "loop", "/loop"}, {Op::kStat, "/loop"},
        {Op::kSymlink, "x", "/rel"}, {Op::kMkdir, "/abs/e"}, {Op::kStat, "/d/e"},
        {Op::kUnlink, "/abs"}, {Op::kStat, "/d/f"}}},
  };
  return table;
}

// Translates to the client's type numbers so that both sides can be compared directly; other kinds
// of file give 0.
int TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return fs::FTRegular;
  if (S_ISDIR(mode)) return fs::FTDirectory;
  if (S_ISLNK(mode)) return fs::FTSymlink;
  return 0;
}

// The same steps on the local file system, below `top`.
int Local(const std::string &top, const Step &step, int *type) {
  const std::string a = top + step.a, b = top + step.b;
  int r = 0;
  // Starts as zeros, so a step that does not call stat ends with type 0 instead of reading an
  // unset mode.
  struct stat st {};
  switch (step.op) {
    case Op::kMkdir: r = mkdir(a.c_str(), 0755); break;
    case Op::kCreate: {
      // O_EXCL makes a second create of the same name fail, as the "exists" scenario needs.
      const int fd = open(a.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      // Runs after a successful open only, so the errno of a failed one is still intact when it is
      // returned below.
      if (fd >= 0) close(fd);
      r = fd >= 0 ? 0 : -1;
      break;
    }
    case Op::kUnlink: r = unlink(a.c_str()); break;
    case Op::kRmdir: r = rmdir(a.c_str()); break;
    case Op::kRename: r = rename(a.c_str(), b.c_str()); break;
    case Op::kSymlink: {
      // An absolute target gets the top directory in front: "/d" becomes top + "/d". A relative
      // one such as "../d/f" is stored as it is, because it already resolves from the link's
      // place. Sim must apply the same rule.
      const std::string target = !step.a.empty() && step.a[0] == '/' ? a : step.a;
      r = symlink(target.c_str(), b.c_str());
      break;
    }
    case Op::kLink: r = link(a.c_str(), b.c_str()); break;
    case Op::kStat: r = stat(a.c_str(), &st); break;
    case Op::kLstat: r = lstat(a.c_str(), &st); break;
  }
  // Nothing may come between the failing call and this line that could change errno.
  if (r != 0) return errno;
  *type = TypeOf(st.st_mode);
  return 0;
}

class NamespacePosixTest : public NamespaceTest {
 protected:
  // Sets type for the two stat operations alone; for the others the caller's value stays as it
  // was.
  int Sim(const std::string &top, const Step &step, int *type) {
    const std::string a = top + step.a, b = top + step.b;
    switch (step.op) {
      case Op::kMkdir: return MkdirP(a);
      case Op::kCreate: return CreateP(a);
      case Op::kUnlink: return UnlinkP(a);
      case Op::kRmdir: return RmdirP(a);
      case Op::kRename: return RenameP(a, b);
      case Op::kSymlink:
        return SymlinkP(!step.a.empty() && step.a[0] == '/' ? a : step.a, b);
      case Op::kLink: return LinkP(a, b);
      case Op::kStat: return TypeP(a, true, type);
      case Op::kLstat: return TypeP(a, false, type);
    }
    return -1;
  }
};

// The client's own number for too many links is 114; the kernel's ELOOP.
int AsLocal(int err) { return err == 114 ? ELOOP : err; }

TEST_F(NamespacePosixTest, ScenariosMatchTheLocalFileSystem) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/nsops-posix-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string local = pattern;
  int index = 0;
  for (const Scenario &scenario : Scenarios()) {
    // Each scenario starts in a new empty directory, "/s0", "/s1" and so on, on both sides, so
    // what one leaves behind cannot affect the next.
    const std::string top = "/s" + std::to_string(index++);
    ASSERT_EQ(MkdirP(top), 0);
    ASSERT_EQ(mkdir((local + top).c_str(), 0755), 0);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step &step = scenario.steps[i];
      int simType = -1, localType = -1;
      const int simErr = Sim(top, step, &simType);
      const int localErr = Local(local + top, step, &localType);
      // A mismatch does not end the scenario, but the two trees may differ from then on. The first
      // failing step is the one to look at.
      EXPECT_EQ(AsLocal(simErr), localErr)
          << scenario.name << " step " << i << " (" << step.a << " " << step.b << ")";
      // Other steps have no type to compare: after a successful mkdir Local has set 0 while the
      // simulated side still has -1.
      if (simErr == 0 && localErr == 0 && (step.op == Op::kStat || step.op == Op::kLstat)) {
        EXPECT_EQ(simType, localType) << scenario.name << " step " << i << " " << step.a;
      }
    }
  }
  const std::string cleanup = "rm -rf '" + local + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
