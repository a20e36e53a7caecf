/*
 * Converts between the plain records of the asynchronous API and the wire messages, and checks
 * names and integers before they are stored in fixed-size cells.
 */
#include "async/work_area.h"

#include "platform/error_numbers.h"

#include <climits>
#include <cstring>

namespace tesk {

// StampStep stores the pointer, not the text, so these names need static storage.
const char kAsyncApiSource[] = "fs\\client\\fileclient\\cc\\async\\fsasyncapi";
const char kAsyncProcSource[] = "fs\\client\\fileclient\\cc\\async\\fsasyncproc";
const char kKrellCommSource[] = "fs\\client\\fileclient\\cc\\async\\krellcomm";
const char kGrixCommSource[] = "fs\\client\\fileclient\\cc\\async\\grixcomm";

void FidMsgFromRecord(const FidRecord &record, fs::FidMsg *msg) {
  msg->set_cid(record.cid);
  msg->set_cinum(record.cinum);
  msg->set_uniq(record.uniq);
}

void FidRecordFromMsg(const fs::FidMsg &msg, FidRecord *record) {
  record->cid = msg.cid();
  record->cinum = msg.cinum();
  record->uniq = msg.uniq();
}

void CredentialsFromBlock(const AsyncCredBlock &block, fs::CredentialsMsg *msg) {
  msg->Clear();
  msg->set_uid(block.uid);
  const int count = block.gidCount < kAsyncCredGroups ? block.gidCount : kAsyncCredGroups;
  for (int i = 0; i < count; ++i) msg->add_gids(block.gids[i]);
}

// Type 2 and subtype 3 give 0x20003. A subtype above 0xffff would run into the type's bits.
uint32_t PackedTypeWord(uint32_t type, uint32_t subtype) { return (type << 16) | subtype; }

int CopyWorkAreaName(const char *name, char *field) {
  // Emptied first, so that both refusals below leave a terminated field.
  field[0] = '\0';
  if (name == nullptr) return kInvalid;
  // The scan stops after 64 bytes, so an overlong name is not read further. A name of 63
  // characters just fits, its terminator taking the last byte.
  const size_t length = strnlen(name, kWorkAreaNameSize);
  if (length >= kWorkAreaNameSize) return kInvalid;
  memcpy(field, name, length + 1);
  return 0;
}

int StoreInt32(int64_t value, int32_t *cell) {
  // Tested before the cast: 2147483648 is refused, whereas 2147483647 is stored.
  if (value < INT32_MIN || value > INT32_MAX) return kInvalid;
  *cell = static_cast<int32_t>(value);
  return 0;
}

}  // namespace tesk
