/*
 * Splits paths into components, maps a path-walk reply to the client's next step, and copies link
 * targets into fixed buffers; the functions are independent and keep no state.
 */
#include "fs/path_walk_rules.h"

#include <cerrno>
#include <cstring>

#include "wire/unknown_field_scan.h"

namespace tesk {

std::vector<std::string> SplitPathComponents(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  // Ends because `start` moves past each "/" and finally past the end. "/a//b/" gives a and b: the
  // empty pieces at 0, 3 and 6 are skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (components.empty()) components.emplace_back(".");
  return components;
}

WalkReading ReadPathWalkReply(const fs::PathWalkPlusResponse &reply) {
  if (reply.status() != 0) return {WalkOutcome::kFailed, reply.status()};
  const WalkReading invalid{WalkOutcome::kFailed, EINVAL};
  // Tested before the outcome, so even a reply that says WalkDone fails when it names no file.
  if (reply.results_size() == 0) return invalid;
  // An outcome outside the enumeration is not stored and would read as
  // WalkDone; it is kept among the unknown fields instead.
  constexpr int kWalkStatusField = fs::PathWalkPlusResponse::kWalkstatusFieldNumber;
  if (!reply.has_walkstatus() && UnknownFieldsHold(reply.unknown_fields(), kWalkStatusField)) {
    return invalid;
  }
  switch (reply.walkstatus()) {
    case fs::WalkDone:
      return {WalkOutcome::kDone, 0};
    case fs::WalkAbortedAtSymlink:
      return {WalkOutcome::kFollowSymlink, 0};
    case fs::WalkAbortedAtVolLink:
      return {WalkOutcome::kFollowVolumeLink, 0};
    case fs::WalkAbortedAtContainer:
      return {WalkOutcome::kContinueInContainer, 0};
    case fs::WalkAbortedAtS3Bucket:
      return {WalkOutcome::kStopAtBucket, 0};
    case fs::WalkAbortedOnError:
      return invalid;
  }
  return invalid;
}

size_t CopyLinkTarget(std::string_view target, char *buffer, size_t room) {
  if (room == 0) return 0;
  // `room` is at least 1 here, so room - 1 cannot wrap. A 10-byte target with room 8 gives 7 bytes
  // and the terminator.
  const size_t n = target.size() < room - 1 ? target.size() : room - 1;
  std::memcpy(buffer, target.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace tesk
