#include "testcluster/programs/kv_files_server.h"

#include <vector>

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/request_fields.h"
#include "testcluster/programs/sim_fid_bytes.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint32_t kKvstoreType = 5;
constexpr int32_t kPageCutShort = kNoSpace;

std::string Create(FsNamespace *names, KvFiles *files, const Fields &fields,
                   const SimCaller &caller) {
  SimFid parent;
  const std::string name = StringAt(fields, 2);
  if (!FidAt(fields, 1, &parent) || name.empty() || fields.bytes.count(3) == 0) {
    return StatusOnly(kInvalid);
  }
  const Fields sattr = ReadFields(fields.bytes.at(3));
  const uint32_t mode = sattr.varints.count(1) ? static_cast<uint32_t>(sattr.varints.at(1)) : 0644;
  const int32_t keyType = sattr.varints.count(16) ? static_cast<int32_t>(sattr.varints.at(16)) : 0;
  SimFid child;
  const int status = names->Make(caller, parent, name, kKvstoreType, mode, "", 0, &child);
  if (status == 0) {
    files->Create(child, keyType);
    names->SetKeyType(child, keyType);
    if (sattr.bytes.count(8)) {
      const Fields mtime = ReadFields(sattr.bytes.at(8));
      const uint32_t sec = mtime.varints.count(1) ? static_cast<uint32_t>(mtime.varints.at(1)) : 0;
      const uint32_t frac = mtime.varints.count(2) ? static_cast<uint32_t>(mtime.varints.at(2)) : 0;
      names->SetTimes(child, sec, frac);
    }
  }
  std::string out = StatusOnly(status);
  // An existing entry is named too, as the entry the name already has.
  if (status == 0 || status == 17) WriteBytesField(2, FidBytes(child), &out);
  return out;
}

// One insert or delete of a batch, read before any is applied.
struct Mutation {
  bool set = true;
  SimFid fid;
  std::string key;
  std::string value;
};

bool ReadMutation(std::string_view bytes, Mutation *out) {
  const Fields fields = ReadFields(bytes);
  if (!fields.whole) return false;
  out->set = fields.varints.count(1) == 0 || fields.varints.at(1) != 0;
  const uint32_t body = out->set ? 2 : 3;
  if (fields.bytes.count(body) == 0) return false;
  const Fields inner = ReadFields(fields.bytes.at(body));
  if (!FidAt(inner, 1, &out->fid) || inner.bytes.count(2) == 0) return false;
  out->key = std::string(inner.bytes.at(2));
  out->value = StringAt(inner, 4);
  return true;
}

std::string Multiop(KvFiles *files, const std::string &request) {
  std::vector<Mutation> batch;
  for (const std::string &bytes : RepeatedBytes(request, 2)) {
    Mutation mutation;
    if (!ReadMutation(bytes, &mutation)) return StatusOnly(kInvalid);
    batch.push_back(mutation);
  }
  for (const Mutation &m : batch) {
    if (const int32_t status = files->CheckKey(m.fid, m.key)) return StatusOnly(status);
  }
  for (const Mutation &m : batch) {
    if (m.set) {
      files->Put(m.fid, m.key, m.value);
    } else {
      files->Delete(m.fid, m.key);
    }
  }
  return StatusOnly(0);
}

std::string Lookup(const KvFiles &files, const Fields &fields) {
  SimFid fid;
  if (!FidAt(fields, 1, &fid) || fields.bytes.count(2) == 0) return StatusOnly(kInvalid);
  std::string value;
  const int32_t status = files.Get(fid, std::string(fields.bytes.at(2)), &value);
  std::string out = StatusOnly(status);
  if (status == 0) WriteBytesField(2, value, &out);
  return out;
}

std::string Scan(const KvFiles &files, const Fields &fields) {
  SimFid fid;
  if (!FidAt(fields, 1, &fid)) return StatusOnly(kInvalid);
  SimKvPage page;
  const int32_t status = files.Scan(fid, StringAt(fields, 2), StringAt(fields, 3), &page);
  if (status != 0) return StatusOnly(status);
  std::string out = StatusOnly(page.cutByBytes ? kPageCutShort : 0);
  for (const SimKvPair &pair : page.pairs) {
    std::string entry;
    WriteBytesField(1, pair.key, &entry);
    WriteBytesField(2, pair.value, &entry);
    WriteBytesField(2, entry, &out);
  }
  if (page.more && !files.OmitCookie()) WriteBytesField(3, page.nextKey, &out);
  if (page.more) WriteVarintField(4, 1, &out);
  return out;
}

}  // namespace

bool ServeKvFiles(FsNamespace *names, KvFiles *files, uint16_t procedure,
                  const std::string &request, Answer *answer) {
  uint32_t credsField = 0;
  switch (procedure) {
    case kCreateKvstoreProc: credsField = 4; break;
    case kKvMultiopProc: credsField = 3; break;
    case kKvstoreLookupProc: credsField = 3; break;
    case kKvstoreScanProc: credsField = 5; break;
    default: return false;
  }
  const Fields fields = ReadFields(request);
  SimCaller caller;
  if (!fields.whole) {
    answer->message = StatusOnly(kInvalid);
  } else if (!CredentialsAt(fields, credsField, &caller)) {
    answer->message = StatusOnly(kNoCredentialsStatus);
  } else if (procedure == kCreateKvstoreProc) {
    answer->message = Create(names, files, fields, caller);
  } else if (procedure == kKvMultiopProc) {
    answer->message = Multiop(files, request);
  } else if (procedure == kKvstoreLookupProc) {
    answer->message = Lookup(*files, fields);
  } else {
    answer->message = Scan(*files, fields);
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
