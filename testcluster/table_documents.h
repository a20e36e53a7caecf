// The documents of a JSON table as the simulated table server keeps them:
// per row and family one document, read and written with the server's own
// code of the binary document format (table_document_codec.h), never the
// client's. A client's document is one write: every node carries when it
// was created, updated and deleted (placeholder times take the write's
// stamp), and the stored document is what applying it gives, newest write
// winning per field: a node created anew sets or replaces the field (with a
// delete time it replaces a map or array whole, else a map merges into the
// stored one), a map only updated merges, a null with a delete time and no
// creation deletes the field, a root with a delete time replaces the whole
// document; a node sent without any time belongs to the write that holds
// it. Delete markers are kept while the document lives, so that a
// write stamped older than a delete stays hidden, and are never served.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/table_cells.h"
#include "testcluster/table_document_codec.h"

namespace tesk {
namespace testcluster {

// A new stamp for a write, later than every stamp handed out before.
SimStamp NextWriteStamp();

// A client's document stamped: each placeholder time becomes `stamp`; a
// node without any time is written with what holds it (the root: created
// and updated at `stamp`).
void StampDocument(SimDocument *doc, const SimStamp &stamp);

// The versions merged, newest write winning per field (the first version
// wins ties of equal stamps only by the rules of the format: the larger
// type, then the larger value). With `keepDeletes` delete markers and
// fields never created survive; without, what a reader sees. False when
// nothing results.
bool MergeDocuments(const std::vector<const SimDocument *> &versions, bool keepDeletes,
                    SimDocument *out);

// A family's stored bytes after a client's document `sent` stamped with
// `stamp` was applied to `stored` (empty: none yet): 0, or 22 when `sent`
// does not read. `*kept` is false when the family holds nothing to serve
// any more (it goes with its markers). Stored bytes that do not read are
// replaced.
int32_t ApplyDocument(const std::string &stored, std::string_view sent, const SimStamp &stamp,
                      std::string *merged, bool *kept);
// The family document as served: the stored bytes, unless they hold delete
// markers or fields never created, which are left out. Bytes that do not
// read are served as they are.
std::string ServedDocument(const std::string &stored);
// Only the fields under `paths` (dotted field paths; from a subscript on
// the field is taken whole) of a served document; empty when none is
// there. Bytes that do not read are served as they are.
std::string ProjectedDocument(const std::string &served, const std::set<std::string> &paths);
// Each family of `row` the selection names, whole, as served (and
// projected on the selection's qualifiers for the family, when it names
// some); families with nothing to serve are left out.
SimCells ServedDocuments(const SimRow &row, const SimCellSelection &selection);

}  // namespace testcluster
}  // namespace tesk
