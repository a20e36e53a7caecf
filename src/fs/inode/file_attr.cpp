/*
 * Merges server attribute messages into the FileAttr record the client caches, tracing values
 * along the way. AttrMsgToFileAttr tests that a field is present before storing it, so a partial
 * message leaves the rest of the record as it was. Times pass through LoggedTime and FileTimeToMs,
 * which turn them into milliseconds. Nothing here takes a lock; Inode merges into a local copy
 * while it holds its attribute lock.
 */
#include "fs/inode/file_attr.h"

#include <cstring>

#include "platform/trace.h"
#include "wire/file_time.h"

namespace tesk {

bool FileAttr::SetName(std::string_view text) {
  // The test comes before the copy, so a refused name leaves the old one whole. At 255 bytes the
  // NUL lands at index 255, the last byte of the buffer.
  if (text.size() > kMaxFileNameBytes) return false;
  memcpy(name, text.data(), text.size());
  // Name() reads up to the first NUL, so this ends a short name stored over a longer one: "ab"
  // over "notes" reads back as "ab".
  name[text.size()] = '\0';
  return true;
}

// A wire time of 5 seconds and 20 units is 5002 milliseconds.
int64_t FileTimeToMs(const fs::FileTimeMsg &t) { return static_cast<int64_t>(FileTimeToMillis(t)); }

namespace {

using ULL = unsigned long long;
using LL = long long;

// A time of the message in milliseconds, with its two log lines.
int64_t LoggedTime(const fs::FileTimeMsg &t, const char *which) {
  const int64_t ms = FileTimeToMs(t);
  // The first letter picks the log text, and anything but 'c' or 'm' is logged as atime. The
  // returned value does not depend on it.
  if (which[0] == 'c') {
    TESK_TRACE(Client, Debug, "ctime from server = %llu %llu", ULL(t.seconds()),
               ULL(t.tenthmillis()));
    TESK_TRACE(Client, Debug, "ctime in millisec =  %llu", ULL(ms));
  } else if (which[0] == 'm') {
    TESK_TRACE(Client, Debug, "mtime from server = %llu %llu", ULL(t.seconds()),
               ULL(t.tenthmillis()));
    TESK_TRACE(Client, Debug, "mtime in millisec =  %llu", ULL(ms));
  } else {
    TESK_TRACE(Client, Debug, "atime from server = %llu %llu", ULL(t.seconds()),
               ULL(t.tenthmillis()));
    TESK_TRACE(Client, Debug, "atime in millisec =  %llu", ULL(ms));
  }
  return ms;
}

}  // namespace

void AttrMsgToFileAttr(const fs::AttrMsg &msg, FileAttr *attr) {
  // Presence decides, not value: a mode sent as 0 replaces a cached one, while an absent mode
  // keeps it.
  if (msg.has_type()) {
    attr->type = msg.type();
    TESK_TRACE(Client, Debug, "type = %llu", ULL(attr->type));
  }
  if (msg.has_subtype()) {
    attr->subtype = msg.subtype();
    TESK_TRACE(Client, Debug, "subtype = %llu", ULL(attr->subtype));
  }
  if (msg.has_mode()) {
    attr->mode = msg.mode();
    TESK_TRACE(Client, Debug, "mode = %llu", ULL(attr->mode));
  }
  if (msg.has_uid()) {
    attr->uid = msg.uid();
    TESK_TRACE(Client, Debug, "uid = %llu", ULL(attr->uid));
  }
  if (msg.has_gid()) {
    attr->gid = msg.gid();
    TESK_TRACE(Client, Debug, "gid = %llu", ULL(attr->gid));
  }
  // Inode::TakeReplyAttr relies on this test: it clears the size in its copy of the message, so
  // the cached size survives the merge.
  if (msg.has_filesize()) {
    attr->fileSize = msg.filesize();
    TESK_TRACE(Client, Debug, "fileSize = %llu", ULL(attr->fileSize));
  }
  if (msg.has_wiresecurityenabled()) {
    attr->wireSecure = msg.wiresecurityenabled();
    TESK_TRACE(Client, Debug, "wiresecurityenabled = %lld", LL(attr->wireSecure));
  }
  if (msg.has_diskflushenabled()) {
    attr->diskFlush = msg.diskflushenabled();
    TESK_TRACE(Client, Debug, "diskflushenabled = %lld", LL(attr->diskFlush));
  }
  if (msg.has_chunksize()) {
    attr->chunkSize = msg.chunksize();
    TESK_TRACE(Client, Debug, "chunkSize = %llu", ULL(attr->chunkSize));
  }
  if (msg.has_replication()) {
    attr->replication = msg.replication();
    TESK_TRACE(Client, Debug, "replication = %lld", LL(attr->replication));
  }
  if (msg.has_nblocks()) {
    attr->nblocks = msg.nblocks();
    TESK_TRACE(Client, Debug, "nblocks = %llu", ULL(attr->nblocks));
  }
  if (msg.has_lblocks()) {
    attr->lblocks = msg.lblocks();
    TESK_TRACE(Client, Debug, "lblocks = %llu", ULL(attr->lblocks));
  }
  if (msg.has_ctime()) attr->ctime = LoggedTime(msg.ctime(), "ctime");
  if (msg.has_mtime()) attr->mtime = LoggedTime(msg.mtime(), "mtime");
  if (msg.has_atime()) attr->atime = LoggedTime(msg.atime(), "atime");
  if (msg.has_major()) {
    attr->devMajor = msg.major();
    TESK_TRACE(Client, Debug, "major number - %d", attr->devMajor);
  }
  if (msg.has_minor()) {
    attr->devMinor = msg.minor();
    TESK_TRACE(Client, Debug, "minor number - %d", attr->devMinor);
  }
  if (msg.has_nlink()) {
    attr->nlink = msg.nlink();
    TESK_TRACE(Client, Debug, "nlink - %d", static_cast<int>(attr->nlink));
  }
  if (msg.has_parent()) attr->parentFid = ToPlainFid(msg.parent());
  // The member starts as true, so a new record keeps that until a message carries the field.
  if (msg.has_datainprimaryfid()) {
    attr->dataInPrimaryFid = msg.datainprimaryfid();
    TESK_TRACE(Client, Debug, "has_field  data in primary fid - %d",
               static_cast<int>(attr->dataInPrimaryFid));
  }
  TESK_TRACE(Client, Debug, "data in primary fid - %d", static_cast<int>(attr->dataInPrimaryFid));
  if (msg.has_flag45()) attr->flag45 = msg.flag45();
  if (msg.has_compress()) attr->compress = msg.compress();
  if (msg.has_compressiontype()) attr->compressionType = msg.compressiontype();
  if (msg.has_flag33()) attr->flag33 = msg.flag33();
  if (msg.has_flag36()) attr->flag36 = msg.flag36();
  if (msg.has_compositepolicyid()) attr->compositePolicyId = msg.compositepolicyid();
  TESK_TRACE(Client, Debug, "compositepolicyid - %d", static_cast<int>(attr->compositePolicyId));
  if (msg.has_keytype()) attr->keyType = msg.keytype();
  if (msg.has_vollinkattr()) {
    // Only the flag and the type are taken here; volLinkTarget and volLinkName stay untouched.
    attr->isVolLink = true;
    attr->volLinkType = msg.vollinkattr().type();
  }
  // Set even when the message carried no field at all.
  attr->filled = true;
}

}  // namespace tesk
