// The host entries of the object-store table operations: file ids as the
// host's three numbers, attributes and bucket versions as serialised
// messages.
#include <memory>

#include "hbase/host/host_adapters.h"
#include "hbase/object_store_tables.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int32_t kUnparsable = kInvalidExchange;

// The host's file id as a message; null for a null id (refused later).
const fs::FidMsg *AsFidMsg(const HostFid *fid, fs::FidMsg *msg) {
  if (fid == nullptr) return nullptr;
  msg->set_cid(fid->cid);
  msg->set_cinum(fid->cinum);
  msg->set_uniq(fid->uniq);
  return msg;
}

// Bytes of the host as `message`; null data parses only when empty.
template <typename Message>
bool Parse(const void *data, uint32_t length, Message *message) {
  if (data == nullptr) return length == 0;
  return message->ParseFromArray(data, static_cast<int>(length));
}

struct FidNumbers {
  explicit FidNumbers(const HostFid *fid)
      : c(fid != nullptr ? fid->cid : 0),
        i(fid != nullptr ? fid->cinum : 0),
        u(fid != nullptr ? fid->uniq : 0) {}
  unsigned c, i, u;
};

}  // namespace

int32_t TdbGetObjStoreAttrs(hb_client_t client, const HostFid *fid, uint64_t context,
                            HostBytes *out, int32_t refresh) {
  const FidNumbers f(fid);
  if (out != nullptr) *out = HostBytes{nullptr, 0};
  TESK_TRACE(LibHdfsApi, Info, "TdbGetObjStoreAttrs Start fid %u.%u.%u forceRefresh %d", f.c, f.i,
             f.u, refresh);
  fs::FidMsg msg;
  fs::ObjectStoreTableAttrs attrs;
  const int32_t err = ObjStoreGetTableAttrs(client, AsFidMsg(fid, &msg), &attrs, refresh != 0);
  std::unique_ptr<unsigned char[]> serialised;
  if (err == 0 && out != nullptr) {
    const size_t length = attrs.ByteSizeLong();
    serialised.reset(new unsigned char[length > 0 ? length : 1]);
    attrs.SerializeWithCachedSizesToArray(serialised.get());
    *out = HostBytes{serialised.get(), length};
    TESK_TRACE(LibHdfsApi, Info, "Serialize ObjStoreAttrs err %d %lu fid %u.%u.%u", 0,
               (unsigned long)length, f.c, f.i, f.u);
  }
  CallHost(kHostCompletionSlot, context, err);
  // The bytes were the host's to read during its completion only.
  if (out != nullptr) *out = HostBytes{nullptr, 0};
  TESK_TRACE(LibHdfsApi, Info, "TdbGetObjStoreAttrs Done %d, fid %u.%u.%u", err, f.c, f.i, f.u);
  return err;
}

int32_t TdbUpdateObjStoreAttrs(hb_client_t client, const HostFid *fid, const void *attrs,
                               uint32_t length) {
  fs::ObjectStoreTableAttrs parsed;
  if (!Parse(attrs, length, &parsed)) return kUnparsable;
  fs::FidMsg msg;
  return ObjStoreUpdateTableAttrs(client, AsFidMsg(fid, &msg), &parsed);
}

int32_t TdbUpdateS3BucketVn(hb_client_t client, const HostFid *fid, const void *versions,
                            uint32_t versionsLength, const void *verify, uint32_t verifyLength) {
  fs::S3BucketVnInfo wanted, expected;
  if (!Parse(versions, versionsLength, &wanted) || !Parse(verify, verifyLength, &expected)) {
    return kUnparsable;
  }
  fs::FidMsg msg;
  return ObjStoreUpdateS3BucketVn(client, AsFidMsg(fid, &msg), &wanted, &expected);
}

int32_t TdbSetTableOLT(hb_admin_t admin, const char *const *nameSpace, const char *const *table) {
  return ObjStoreSetTableOLT(admin, nameSpace != nullptr ? *nameSpace : nullptr,
                             table != nullptr ? *table : nullptr);
}

}  // namespace tesk
