// The host's object-store administration: accounts and buckets started
// through the operation table's slots 22 to 25.
#include "async/async_ops_table.h"
#include "testcluster/async_host.h"

namespace tesk {
namespace testcluster {

namespace {

using CreateBucketFn = int (*)(AsyncClient *, const char *, const char *, const char *,
                               const char *, int32_t, int32_t, void *, void *, char **,
                               WorkItemCallback, void *);
using NamedFn = int (*)(AsyncClient *, const char *, const char *, char **, WorkItemCallback,
                        void *);
using CreateAccountFn = int (*)(AsyncClient *, const char *, const char *, const uint8_t *,
                                uint32_t, char **, WorkItemCallback, void *);

// The table holds untyped pointers and the cast checks nothing: F must match the signature of the
// function in that slot exactly, or the call passes its arguments wrongly.
template <typename F>
F SlotOf(void *const *table, int slot) {
  return reinterpret_cast<F>(table[slot]);
}

}  // namespace

// Completion shared by the four operations below. Each passes its Op as the last argument, which
// comes back here as `data`, and the address of that Op's errorText, which is null here when there
// is no text.
void AsyncHost::TextDone(void *data, int32_t error) {
  auto *op = static_cast<Op *>(data);
  // The text is the operation's only while its completion runs.
  if (op->errorText != nullptr) op->text = op->errorText;
  op->host->Finished(op, error);
}

// The lambda takes the text address and the callback data from the Op it is handed, not from `op`,
// so that both refer to the same operation. Its result is the slot function's own return value.
int AsyncHost::CreateBucket(AsyncClient *client, const char *parent, const char *bucket,
                            const char *domain, const char *account, int32_t account_id,
                            int32_t worm, void *owner, void *inline_ec, Op *op) {
  return RunAndWait(
      [&](Op *o) {
        return SlotOf<CreateBucketFn>(table_, kSlotCreateBucket)(
            client, parent, bucket, domain, account, account_id, worm, owner, inline_ec,
            &o->errorText, TextDone, o);
      },
      op);
}

// NamedFn takes two plain strings, so the compiler cannot notice swapped names: this slot wants
// the bucket before the domain, while DeleteAccount passes the domain first.
int AsyncHost::RemoveBucket(AsyncClient *client, const char *bucket, const char *domain,
                            Op *op) {
  return RunAndWait(
      [&](Op *o) {
        return SlotOf<NamedFn>(table_, kSlotRemoveBucket)(client, bucket, domain, &o->errorText,
                                                          TextDone, o);
      },
      op);
}

// The properties go as bytes with a length, so they may contain zero bytes. The pointer leads into
// the caller's string, which is not copied here, and the size is cut to 32 bits.
int AsyncHost::CreateAccount(AsyncClient *client, const char *domain, const char *account,
                             const std::string &properties, Op *op) {
  return RunAndWait(
      [&](Op *o) {
        return SlotOf<CreateAccountFn>(table_, kSlotCreateAccount)(
            client, domain, account, reinterpret_cast<const uint8_t *>(properties.data()),
            static_cast<uint32_t>(properties.size()), &o->errorText, TextDone, o);
      },
      op);
}

int AsyncHost::DeleteAccount(AsyncClient *client, const char *domain, const char *account,
                             Op *op) {
  return RunAndWait(
      [&](Op *o) {
        return SlotOf<NamedFn>(table_, kSlotDeleteAccount)(client, domain, account,
                                                           &o->errorText, TextDone, o);
      },
      op);
}

}  // namespace testcluster
}  // namespace tesk
