/*
 * Drives a RowColCursor over a cell stream and turns each state it reaches into callbacks, or
 * hands over the whole buffer in document mode. SetCallbacks has to run before Parse, which
 * dereferences the table unconditionally.
 */
#include "rowfmt/row_parser.h"

#include "rowfmt/rowcol_cursor.h"

namespace tesk {

void RowParser::SetCallbacks(const RowParserCallbacks *table, bool documentMode) {
  callbacks_ = table;
  mode_ = uint8_t((mode_ & ~kDocumentMode) | (documentMode ? kDocumentMode : 0));
}

int RowParser::Parse(const uint8_t *buffer, size_t length, void *context) const {
  const RowParserCallbacks &cb = *callbacks_;
  if (mode_ & kDocumentMode) {
    return cb.OnDocument != nullptr ? cb.OnDocument(context, buffer, length) : -1;
  }
  RowColCursor cursor;
  cursor.Init(buffer, length);
  for (;;) {
    if (cursor.Next() != 0) return -1;
    switch (cursor.state()) {
      case RowColCursor::kEnd:
        return 0;
      case RowColCursor::kQualifierRead:
        if (cb.OnQualifier) cb.OnQualifier(context, cursor.qualifier(), cursor.qualifierLength());
        break;
      case RowColCursor::kItemRead: {
        const uint8_t type = cursor.type();
        // A column-start item carries no cell time, so it leaves before OnCellTime.
        if (type == kRowColColumnStart) break;
        if (cb.OnCellTime) cb.OnCellTime(context, cursor.cellTime(), cursor.lastCell());
        switch (type) {
          case kRowColDelete:
            if (cb.OnDelete) cb.OnDelete(context);
            break;
          case kRowColTriple:
            if (cb.OnTriple) {
              cb.OnTriple(context, cursor.TriplePart(0), cursor.TriplePart(1),
                          cursor.TriplePart(2));
            }
            break;
          case kRowColVersionDelete:
            if (cb.OnVersionDelete) cb.OnVersionDelete(context);
            break;
          // The cursor rejects unknown types and reports base times through a state of their own,
          // so just the three value widths arrive here. OnValue gets the bytes without the length
          // prefix.
          default:
            if (cb.OnValue) cb.OnValue(context, cursor.value(), cursor.valueLength());
            break;
        }
        break;
      }
      default:  // a base time: nothing to report
        break;
    }
  }
}

}  // namespace tesk
