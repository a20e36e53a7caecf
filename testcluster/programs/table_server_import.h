// Bulk imports of the simulated table server (program 35): a tablet takes
// the spill segments or the bucket file the bulk loader wrote. Each spill
// file is read with the server's own reader (spill_file_reader.h) and its
// rows are merged into the table, so that gets and scans return them. Per
// spill: 116 when the tablet is gone, 34 when its first row is not the
// tablet's, 77 with the tablet's end as split key when its rows run past
// it, 22 for a file that does not read; scripted answers (busy 16, 130 for
// a table that takes no bulk import, ...) come first. Requests that name no
// file the file servers hold are only checked for their key ranges.
#pragma once

#include <string>

#include "testcluster/file_store.h"
#include "testcluster/program_module.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// Fills `answer` for procedures 106 and 108; false for any other.
bool ServeTableImport(TableModel *tables, const FileStore *files, uint16_t procedure,
                      const std::string &request, Answer *answer);

}  // namespace testcluster
}  // namespace tesk
