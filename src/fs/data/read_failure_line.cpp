/*
 * Traces a failed read in one line whose wording is the same at both levels, so that one search
 * pattern finds expected and unexpected failures alike.
 */
#include "fs/data/read_failure_line.h"

#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

bool QuietReadError(int error) {
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

}  // namespace

void LogReadFailure(const char *fileName, int error, uint64_t offset, uint64_t count,
                    const fs::FidMsg &fid) {
  // The level is fixed in each trace call, which is why the format and its arguments stand twice;
  // a change to one branch belongs in the other too, or the two lines drift apart.
  if (QuietReadError(error)) {
    TESK_TRACE(Client, Debug,
               "Read failed for file %s, error %s(%lld), off %lld len %lld for fid "
               "%llu.%llu.%llu",
               fileName, ApiCommonErrorString(error), static_cast<long long>(error),
               static_cast<long long>(offset), static_cast<long long>(count), fid.cid(),
               fid.cinum(), fid.uniq());
  } else {
    TESK_TRACE(Client, Error,
               "Read failed for file %s, error %s(%lld), off %lld len %lld for fid "
               "%llu.%llu.%llu",
               fileName, ApiCommonErrorString(error), static_cast<long long>(error),
               static_cast<long long>(offset), static_cast<long long>(count), fid.cid(),
               fid.cinum(), fid.uniq());
  }
}

}  // namespace tesk
