// The export-information program that the referral monitor hands the
// cluster group's referrals to: started directly (no shell) from the
// installation, with checked arguments, writing into a private folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk {

struct Referral {
  std::string text;
  std::string list;  // comma-separated; its first item is passed
};

constexpr int kMaxReferralsPassed = 16;
constexpr size_t kMaxReferralItem = 128;
constexpr size_t kMaxReferralArgument = 1024;

// The export file of this host: "extnfs<host id>" in a folder only this
// user can reach, created on first use. Empty when it cannot be created.
std::string ExportFilePath(uint64_t hostId);

// The referral argument: the first 16 referrals as "text,first-item" joined
// by commas. A referral is left out when an item passes 128 bytes, holds a
// comma or a NUL (which would shift or cut the list), or its text would
// begin the argument with '-' (which the program would read as an option),
// and so is one that would take the argument past 1024 bytes.
std::string BuildReferralArgument(const std::vector<Referral> &referrals);

// Runs "<install>/server/getexportsinfo" with (export file, "30", argument)
// and waits for it: its exit status, or an errno value when it could not
// be started (logged with `referralCount`).
int RunExportInfoProgram(const std::string &exportFile, const std::string &argument,
                         int referralCount);

}  // namespace tesk
