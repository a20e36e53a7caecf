// The access-time update of one file (UpdateAtimeProc): the server stamps
// the time, and the cached inode takes the attributes of its reply.
#pragma once

#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;
class InodeTable;

// 0 or the call's error.
int UpdateAtime(FennClient *client, InodeTable *inodes, const PlainFid &fid);

}  // namespace tesk
