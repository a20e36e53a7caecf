/*
 * Decodes requests into Fields and picks file ids, strings and credentials out of them. ReadFields
 * keeps the first value of each number, and nested messages stay as raw bytes until FidAt or
 * CredentialsAt reads them in turn. Repeated fields need RepeatedVarints or RepeatedBytes, which
 * walk the message again.
 */
#include "testcluster/programs/request_fields.h"

#include "testcluster/programs/field_walk.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint32_t kNobody = 0xFFFFFFFEu;

// The varints of a packed field's bytes.
void AppendPacked(std::string_view packed, std::vector<uint64_t> *out) {
  // Each byte adds seven bits, lowest first, and a clear top bit ends the value: 0x96 0x01 gives
  // 22 + (1 << 7) = 150. The shift limit ends a value after ten bytes, which keeps the shift below
  // 64.
  size_t at = 0;
  while (at < packed.size()) {
    uint64_t value = 0;
    int shift = 0;
    while (at < packed.size() && shift < 64) {
      const uint8_t b = static_cast<uint8_t>(packed[at++]);
      value |= uint64_t(b & 0x7f) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    out->push_back(value);
  }
}

}  // namespace

// The entries in bytes are views, so the message's buffer must outlive the result; strings2 holds
// copies.
Fields ReadFields(std::string_view message) {
  Fields fields;
  fields.whole = WalkFields(message, [&](const WireField &f) {
    if (f.wireType == 2) {
      fields.bytes.emplace(f.number, f.bytes);
      if (f.number == 2) fields.strings2.emplace_back(f.bytes);
    } else if (f.wireType == 0) {
      fields.varints.emplace(f.number, f.value);
    }
  });
  return fields;
}

bool FidAt(const Fields &fields, uint32_t number, SimFid *fid) {
  auto found = fields.bytes.find(number);
  if (found == fields.bytes.end()) return false;
  const Fields inner = ReadFields(found->second);
  // Only the cid is required; a missing cinum or uniq reads as 0. On failure fid is left
  // untouched.
  if (!inner.whole || inner.varints.count(1) == 0) return false;
  fid->cid = static_cast<uint32_t>(inner.varints.at(1));
  fid->cinum = inner.varints.count(2) ? static_cast<uint32_t>(inner.varints.at(2)) : 0;
  fid->uniq = inner.varints.count(3) ? static_cast<uint32_t>(inner.varints.at(3)) : 0;
  return true;
}

std::string StringAt(const Fields &fields, uint32_t number) {
  auto found = fields.bytes.find(number);
  return found == fields.bytes.end() ? std::string() : std::string(found->second);
}

SimCaller CallerAt(const Fields &fields, uint32_t number) {
  SimCaller caller;
  if (!CredentialsAt(fields, number, &caller)) caller = SimCaller{kNobody, {}};
  return caller;
}

bool CredentialsAt(const Fields &fields, uint32_t number, SimCaller *caller) {
  auto found = fields.bytes.find(number);
  if (found == fields.bytes.end()) return false;
  const Fields creds = ReadFields(found->second);
  if (!creds.whole || creds.varints.count(1) == 0) return false;
  caller->uid = static_cast<uint32_t>(creds.varints.at(1));
  caller->gids.clear();
  // The groups are read from the raw bytes because creds.varints would hold only the first of
  // several.
  for (uint64_t gid : RepeatedVarints(found->second, 2)) {
    caller->gids.push_back(static_cast<uint32_t>(gid));
  }
  return true;
}

std::vector<uint64_t> RepeatedVarints(std::string_view message, uint32_t number) {
  std::vector<uint64_t> values;
  WalkFields(message, [&](const WireField &f) {
    if (f.number != number) return;
    if (f.wireType == 0) values.push_back(f.value);
    if (f.wireType == 2) AppendPacked(f.bytes, &values);
  });
  return values;
}

std::vector<std::string> RepeatedBytes(std::string_view message, uint32_t number) {
  std::vector<std::string> values;
  WalkFields(message, [&](const WireField &f) {
    if (f.number == number && f.wireType == 2) values.emplace_back(f.bytes);
  });
  return values;
}

}  // namespace testcluster
}  // namespace tesk
