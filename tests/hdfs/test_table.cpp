/*
 * Creates a table for the running test: it makes the folder, builds a unique path from test name
 * and run counter, resolves the parent's fid and creates the table there through the handle's
 * client.
 */
#include "test_table.h"

#include <gtest/gtest.h>

#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"

namespace tesk {

// A failed assertion returns from this function only, not from the calling test.
void NewTestTable(hdfsFS fs, const std::string &folder, std::string *path, PlainFid *table) {
  ASSERT_EQ(hdfsCreateDirectory(fs, folder.c_str()), 0);
  static int runs = 0;
  *path = folder + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
          std::to_string(++runs);
  PlainFid parent;
  FileAttr attr;
  ASSERT_EQ(GetParentFid(&fs->parts->Ops(), *path, &parent, &attr), 0);
  const std::string name = path->substr(path->rfind('/') + 1);
  ASSERT_EQ(CreateTable(fs->client, name, parent, nullptr, 0644, nullptr, nullptr, table, -1,
                        nullptr),
            0);
}

}  // namespace tesk
