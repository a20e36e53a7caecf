// How the simulated table server's requests meet a table's cells: the
// cells a get or scan constraint selects, the reply bytes of served cells,
// and a put's families written into a stored row.
#pragma once

#include <cstdint>
#include <string>

#include "dbserver.pb.h"
#include "testcluster/table_documents.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

// The cells of `row` that `constraint` selects, every version in its time
// range (a table of documents: each family's document as served, only the
// fields of the qualifiers when the family names some).
SimCells SelectedCells(const SimTable &table, const SimRow &row,
                       const fs::RowConstraint &constraint);
// The constraint's version count (default 1) applied to filtered cells.
void LimitToConstraint(SimCells *cells, const fs::RowConstraint &constraint);

// One index entry and stream (or stored bytes) per family of `cells`.
void AppendServedCells(const SimCells &cells,
                       google::protobuf::RepeatedPtrField<fs::FamilyValueIndex> *index,
                       std::string *data);

// Writes a put's families (family id -> cell stream) into `row`: 0, or 22
// and nothing written when one does not read. `emptyDeletes`: a family
// sent without bytes deletes the family.
int32_t PutCells(const SimTable &table, const SimRow &families, bool emptyDeletes, SimRow *row);

// Applies a put's family documents (family id -> document) of one write
// stamped `stamp` to `row`: 0, or 22 and nothing written when one does
// not read (unless the table keeps what it cannot read). `emptyDeletes`:
// a family sent without bytes deletes the family.
int32_t PutDocuments(const SimTable &table, const SimRow &families, bool emptyDeletes,
                     const SimStamp &stamp, SimRow *row);
// The families of `row` as a reader sees them (documents without what is
// not served; cells as stored).
SimRow ServedFamilies(const SimTable &table, const SimRow &row);

// Whether `row` has something to serve (cells of a cell table, any
// family of a document table); null rows have nothing.
bool RowLives(const SimTable &table, const SimRow *row);

}  // namespace testcluster
}  // namespace tesk
