// Encoding the rows of a put buffer into its pages and into the row
// descriptors of one put request, at flush time.
#pragma once

#include "dbserver.pb.h"

namespace tesk {

class DbClntPutBuffer;

// Sorts the buffer's rows by key (rows of equal keys keep their order) and
// writes each as its key followed by its cells (a prepared row as given),
// adding one descriptor per row to request field 3 with its length, key
// length and checksum. 0 or the first encoding error (the pages are then
// dropped and nothing may be sent).
int PreparePutRequest(DbClntPutBuffer *buffer, fs::PutRequest *request, bool isJson);

}  // namespace tesk
