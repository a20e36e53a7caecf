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
// by commas. 22 when an item is empty, too long or holds anything but
// letters, digits and ".-_:[]" (or starts with '-'), or the whole argument
// passes 1024 bytes.
int BuildReferralArgument(const std::vector<Referral> &referrals, std::string *argument);

// Runs "<install>/server/getexportsinfo" with (export file, "30", argument)
// and waits for it: its exit status, or an errno value when it could not
// be started.
int RunExportInfoProgram(const std::string &exportFile, const std::string &argument);

}  // namespace tesk
