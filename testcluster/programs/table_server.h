// Table-server program (35) and, for puts that carry secondary-index rows,
// the secondary-index program (39) of the simulated cluster, over the
// shared table model (message rows of stream tables go to the stream
// feeds, table_server_messages.h). Row data travels as bulk data: per row its key, then
// its family values, with the lengths the messages list; on secure tables
// both ways encrypted. The server reads the payload with its own small
// code. A scripted reply status (Fault::kStatus) is answered with that
// status alone, except for 1054 on the creation and attribute calls,
// which carry it as the extended error.
#pragma once

#include "testcluster/file_store.h"
#include "testcluster/program_module.h"
#include "testcluster/stream_feeds.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kTableProgramId = 35;
constexpr int32_t kIndexProgramId = 39;

class TableServerProgram : public ProgramModule {
 public:
  // `files` (may be null) holds the spill files that imports read.
  TableServerProgram(int32_t program_id, TableModel *tables, StreamFeeds *feeds,
                     const FileStore *files = nullptr)
      : program_id_(program_id), tables_(tables), feeds_(feeds), files_(files) {}
  int32_t program_id() const override { return program_id_; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;
  bool ServeStatus(uint16_t procedure, const std::string &request, int32_t status,
                   Answer *answer) override;

 private:
  const int32_t program_id_;
  TableModel *tables_;
  StreamFeeds *feeds_;
  const FileStore *files_;
};

}  // namespace testcluster
}  // namespace tesk
