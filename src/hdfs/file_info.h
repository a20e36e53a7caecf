// File-information records: made from a file's attributes, handed out in
// arrays and given back with hdfsFreeFileInfo.
#pragma once

#include <string>

#include "fs/inode/file_attr.h"
#include "tesk/hdfs.h"

namespace tesk {

struct HdfsClient;

// Fills `info` from `attr` (its strings are new): true, or false (errno
// 12) when memory runs out.
bool FillFileInfo(HdfsClient *parts, const std::string &path, const FileAttr &attr,
                  bool globalName, hdfsFileInfo *info);
// A new array of one record, or null with errno 12.
hdfsFileInfo *MakeFileInfo(HdfsClient *parts, const std::string &path, const FileAttr &attr,
                           bool globalName);
// What an empty listing returns: never freed, accepted by hdfsFreeFileInfo.
hdfsFileInfo *EmptyListing();

}  // namespace tesk
