#include "fs/inode/file_attr.h"

#include <cstring>

namespace tesk {

bool FileAttr::SetName(std::string_view text) {
  if (text.size() > kMaxFileNameBytes) return false;
  memcpy(name, text.data(), text.size());
  name[text.size()] = '\0';
  return true;
}

int64_t FileTimeToMs(const fs::FileTimeMsg &t) {
  return static_cast<int64_t>(t.seconds()) * 1000 + (static_cast<int64_t>(t.tenthmillis()) * 100) / 1000;
}

void AttrMsgToFileAttr(const fs::AttrMsg &msg, FileAttr *attr) {
  if (msg.has_type()) attr->type = msg.type();
  if (msg.has_subtype()) attr->subtype = msg.subtype();
  if (msg.has_mode()) attr->mode = msg.mode();
  if (msg.has_uid()) attr->uid = msg.uid();
  if (msg.has_gid()) attr->gid = msg.gid();
  if (msg.has_filesize()) attr->fileSize = msg.filesize();
  if (msg.has_nblocks()) attr->nblocks = msg.nblocks();
  if (msg.has_lblocks()) attr->lblocks = msg.lblocks();
  if (msg.has_chunksize()) attr->chunkSize = msg.chunksize();
  if (msg.has_replication()) attr->replication = msg.replication();
  if (msg.has_atime()) attr->atime = FileTimeToMs(msg.atime());
  if (msg.has_mtime()) attr->mtime = FileTimeToMs(msg.mtime());
  if (msg.has_ctime()) attr->ctime = FileTimeToMs(msg.ctime());
  if (msg.has_parent()) attr->parentFid = ToPlainFid(msg.parent());
  if (msg.has_datainprimaryfid()) attr->dataInPrimaryFid = msg.datainprimaryfid();
  if (msg.has_wiresecurityenabled()) attr->wireSecure = msg.wiresecurityenabled();
  if (msg.has_flag45()) attr->flag45 = msg.flag45();
  if (msg.has_compress()) attr->compress = msg.compress();
  if (msg.has_compressiontype()) attr->compressionType = msg.compressiontype();
  if (msg.has_nlink()) attr->nlink = msg.nlink();
  if (msg.has_flag33()) attr->flag33 = msg.flag33();
  if (msg.has_flag36()) attr->flag36 = msg.flag36();
  if (msg.has_diskflushenabled()) attr->diskFlush = msg.diskflushenabled();
  if (msg.has_major()) attr->devMajor = msg.major();
  if (msg.has_minor()) attr->devMinor = msg.minor();
  if (msg.has_compositepolicyid()) attr->compositePolicyId = msg.compositepolicyid();
  if (msg.has_keytype()) attr->keyType = msg.keytype();
  if (msg.has_vollinkattr()) {
    attr->isVolLink = true;
    attr->volLinkType = msg.vollinkattr().type();
  }
  attr->filled = true;
}

}  // namespace tesk
