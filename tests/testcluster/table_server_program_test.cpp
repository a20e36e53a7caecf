// The simulated table server's answers for a table that was deleted: once
// its inode leaves the namespace, its table id and its tablets' ids answer
// stale (116), as a real server's do, so that a client opens the table
// again; an id never made is not found (2). Requests are encoded and
// answers decoded by Debian's protoc.
#include <gtest/gtest.h>

#include <string>

#include "support/protoc_tool.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/programs/table_server.h"
#include "testcluster/stream_feeds.h"
#include "testcluster/table_model.h"
#include "testcluster/table_names.h"

namespace tesk {
namespace testcluster {
namespace {

using testing::ProtocDecode;
using testing::ProtocEncode;

constexpr uint16_t kGet = 3, kCreate = 20, kLookup = 21, kSchema = 22;

std::string FidText(const SimFid &fid) {
  return "{ cid: " + std::to_string(fid.cid) + " cinum: " + std::to_string(fid.cinum) +
         " uniq: " + std::to_string(fid.uniq) + " }";
}

class TableServerProgramTest : public ::testing::Test {
 protected:
  TableServerProgramTest() : program_(kTableProgramId, &tables_, &feeds_) {
    NameTablesInNamespace(&tables_, &names_);
    root_ = names_.AddContainer(2049, 10, 20);
  }

  // The status line of the answer ("status: N"), decoded by protoc.
  std::string Status(uint16_t procedure, const std::string &type, const std::string &text,
                     const std::string &replyType) {
    Answer answer;
    EXPECT_TRUE(program_.Serve(procedure, ProtocEncode(type, text), "", &answer));
    const std::string reply = ProtocDecode(replyType, answer.message);
    return reply.substr(0, reply.find('\n'));
  }

  // A table `name` made through the server's create call; its tablet.
  SimFid Make(const std::string &name, SimFid *tablet) {
    EXPECT_EQ(Status(kCreate, "tesk.fs.TableCreateRequest",
                     "parent " + FidText(root_) + " name: \"" + name +
                         "\" sattr { mode: 420 } creds { uid: 10 gids: 20 }",
                     "tesk.fs.TableCreateResponse"),
              "status: 0");
    SimFid table;
    EXPECT_TRUE(names_.Lookup(root_, name, &table));
    *tablet = tables_.Table(table)->tablets.front().fid;
    return table;
  }

  // The statuses of a lookup, a schema read and a get of the table.
  std::string Answers(const SimFid &table, const SimFid &tablet) {
    return Status(kLookup, "tesk.fs.TabletLookupRequest",
                  "table " + FidText(table) + " key: \"a\"", "tesk.fs.TabletLookupResponse") +
           ", " +
           Status(kSchema, "tesk.fs.GetTableSchemaRequest", "table " + FidText(table),
                  "tesk.fs.GetTableSchemaResponse") +
           ", " +
           Status(kGet, "tesk.fs.GetRequest", "tablet " + FidText(tablet) + " rows { key: \"a\" }",
                  "tesk.fs.GetResponse");
  }

  TableModel tables_;
  FsNamespace names_;
  StreamFeeds feeds_;
  TableServerProgram program_;
  SimFid root_;
};

TEST_F(TableServerProgramTest, ADeletedTableAnswersStale) {
  SimFid tablet, otherTablet;
  const SimFid table = Make("t", &tablet);
  const SimFid other = Make("other", &otherTablet);
  EXPECT_EQ(Answers(table, tablet), "status: 0, status: 0, status: 0");
  const SimCaller owner{10, {20}};
  ASSERT_EQ(names_.Unlink(owner, root_, "t"), 0);
  EXPECT_EQ(Answers(table, tablet), "status: 116, status: 116, status: 116");
  // A table made again under the name is a new table; the other one stays.
  SimFid newTablet;
  const SimFid again = Make("t", &newTablet);
  EXPECT_FALSE(again == table);
  EXPECT_EQ(Answers(again, newTablet), "status: 0, status: 0, status: 0");
  EXPECT_EQ(Answers(table, tablet), "status: 116, status: 116, status: 116");
  EXPECT_EQ(Answers(other, otherTablet), "status: 0, status: 0, status: 0");
  // Ids no table ever had: the table is not found, a tablet is stale.
  EXPECT_EQ(Answers(SimFid{2049, 9999, 7}, SimFid{2049, 9998, 7}),
            "status: 2, status: 2, status: 116");
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
