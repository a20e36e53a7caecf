// A new table for the running test, named after it, through the client of
// an hdfsConnect handle (the tables' tests of this program).
#pragma once

#include <string>

#include "fs/cache/plain_fid.h"
#include "tesk/hdfs.h"

namespace tesk {

// Creates the folder `folder` and in it a table "<test name>-<run>", a
// name of its own for each run of a test; `path` and `table` describe it.
// Fails the test on error.
void NewTestTable(hdfsFS fs, const std::string &folder, std::string *path, PlainFid *table);

}  // namespace tesk
