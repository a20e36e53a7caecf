// The fields of a request as the simulated servers read them with their own
// small code: the first value of each field by number, nested messages
// read again on demand, file ids and the caller's credentials.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/fs_namespace.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

// The fields of one request, by number (the first of each, all strings).
struct Fields {
  std::map<uint32_t, std::string_view> bytes;
  std::map<uint32_t, uint64_t> varints;
  std::vector<std::string> strings2;  // every field 2 string (walk components)
  bool whole = false;
};

Fields ReadFields(std::string_view message);
// The file id in field `number`; false when absent or broken.
bool FidAt(const Fields &fields, uint32_t number, SimFid *fid);
std::string StringAt(const Fields &fields, uint32_t number);
// The caller of the credentials in field `number`; without them, nobody
// (a uid no user has, no groups).
SimCaller CallerAt(const Fields &fields, uint32_t number);
// The same for a server that refuses a request without credentials: false
// when field `number` is absent or names no user.
bool CredentialsAt(const Fields &fields, uint32_t number, SimCaller *caller);
// Every varint of repeated field `number` (packed or not) of `message`.
std::vector<uint64_t> RepeatedVarints(std::string_view message, uint32_t number);
// Every length-delimited value of repeated field `number` of `message`.
std::vector<std::string> RepeatedBytes(std::string_view message, uint32_t number);

// Status of a request whose credentials are missing.
constexpr int32_t kNoCredentialsStatus = kDenied;

}  // namespace testcluster
}  // namespace tesk
