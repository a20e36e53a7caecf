#include "fs/client/referral_runner.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "config/client_services.h"
#include "platform/trace.h"

extern char **environ;

namespace tesk {

namespace {

bool PassableItem(const std::string &item) {
  return item.size() <= kMaxReferralItem && item.find_first_of(std::string(",\0", 2)) ==
                                                 std::string::npos;
}

std::string FirstItem(const std::string &list) { return list.substr(0, list.find(',')); }

}  // namespace

std::string ExportFilePath(uint64_t hostId) {
  static std::once_flag once;
  static std::string folder;
  std::call_once(once, [] {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/extnfs.XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) folder = pattern;
  });
  if (folder.empty()) return "";
  char name[32];
  snprintf(name, sizeof name, "/extnfs%llx", static_cast<unsigned long long>(hostId));
  return folder + name;
}

std::string BuildReferralArgument(const std::vector<Referral> &referrals) {
  std::string joined;
  const size_t count = referrals.size() < size_t(kMaxReferralsPassed) ? referrals.size()
                                                                      : size_t(kMaxReferralsPassed);
  for (size_t i = 0; i < count; ++i) {
    const std::string &text = referrals[i].text;
    const std::string first = FirstItem(referrals[i].list);
    const std::string pair = (joined.empty() ? "" : ",") + text + "," + first;
    const bool readsAsOption = joined.empty() && !text.empty() && text[0] == '-';
    if (!PassableItem(text) || !PassableItem(first) || readsAsOption ||
        joined.size() + pair.size() > kMaxReferralArgument) {
      TESK_TRACE(Cidcache, Error, "Referral %s left out of the export information program",
                 text.c_str());
      continue;
    }
    joined += pair;
  }
  return joined;
}

int RunExportInfoProgram(const std::string &exportFile, const std::string &argument,
                         int referralCount) {
  std::string program = std::string(GetTeskHome()) + "/server/getexportsinfo";
  std::string interval = "30";
  std::string file = exportFile;
  std::string refs = argument;
  char *argv[] = {&program[0], &file[0], &interval[0], &refs[0],
                  nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Error executing %s numRefs %d", program.c_str(), referralCount);
    return error;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
}

}  // namespace tesk
