#include "wire/setattr.h"

namespace tesk {

void FillTruncateSetattr(uint64_t size, fs::SetattrMsg *setattr) {
  setattr->Clear();
  setattr->set_size(size);
  setattr->set_mtimenow(true);
  setattr->set_ctimenow(true);
}

void FillAccessTimeNowSetattr(fs::SetattrMsg *setattr) {
  setattr->Clear();
  setattr->set_atimenow(true);
}

void FillVolumeLinkSetattr(bool writable, bool flag4, uint32_t uid, uint32_t gid,
                           fs::SetattrMsg *setattr) {
  setattr->Clear();
  setattr->set_mode(kVolumeLinkMode);
  setattr->set_uid(uid);
  setattr->set_gid(gid);
  fs::VolLinkAttrMsg *link = setattr->mutable_vollinkattr();
  link->set_type(writable ? fs::VolLinkAttrTypeWritable : fs::VolLinkAttrTypeMirror);
  link->set_flag4(flag4);
}

}  // namespace tesk
