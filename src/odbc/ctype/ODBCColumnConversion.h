// The conversion of one stored column value into an application buffer: the plan chosen
// once per column (copy as stored, or a converter of the registry), the per-value step
// with its null indicator and length, and the SQLSTATE a conversion status stands for.
// Fetching fills bound columns with it; SQLGetData reads one column in pieces with it.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <vector>

#include "odbc/api/ODBCSQLState.h"
#include "rowstore/MemData.h"
#include "runtime/System.h"

namespace qn {

class TAppDesc;
class TConverterManager;
class TData;
class TFieldDesc;
class TIRDesc;
class TODBCObject;
class TOnDemandConverter;
struct TFormatSettings;

// ConvertStatusToSQLState: the SQLSTATE recorded for a conversion status (ssSuccess for
// csSuccess).
TSQLState ConvertStatusToSQLState(TConvertStatus Status) noexcept;

// RowStatusFromState: the row status that follows from the most severe state recorded for
// a row: SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO for warnings, SQL_ROW_ERROR.
SQLUSMALLINT RowStatusFromState(TSQLState MaxState) noexcept;

// ResolveIntegerCType: an integer C type without a sign takes the sign of the column's
// kind; every other C type is returned unchanged.
SQLSMALLINT ResolveIntegerCType(SQLSMALLINT CType, Word DataType) noexcept;

// ServerDoubleText: a double as the server prints a float8: the fewest digits that read
// back as the same double, in positional form for decimal exponents -4 to 14, else as
// d.ddde+XX; NaN, Infinity, -Infinity.
String ServerDoubleText(double Value);

// TColumnPlan: how the values of one column reach one application record. Chosen by
// DetectColumnConverter, kept until the record or the result changes.
struct TColumnPlan {
  // Copy: the value is copied as stored (text and bytes only when it fits; Converter then
  // takes the longer values).
  bool Copy = false;
  // DestType: the internal kind of the application buffer (the column's default C type's
  // kind for SQL_C_DEFAULT).
  Word DestType = 0;
  // DefLength: the room of one value: characters for text, bytes otherwise.
  SQLLEN DefLength = 0;
  // OctetSize: the byte size written as the length of a fixed-size value.
  SQLLEN OctetSize = 0;
  const TOnDemandConverter *Converter = nullptr;
  // FixedCopy: a fixed-size value copied as stored, FixedSize bytes of it (a top-level
  // field, the destination neither text nor bytes).
  bool FixedCopy = false;
  SQLLEN FixedSize = 0;
  // NullFlag: the field's null flag in the record alone says it is NULL (the context
  // allowing), so no record set call is needed per value.
  bool NullFlag = false;
  // TextCopy: a top-level text value copied straight from the record into a text buffer of
  // its own width (Wide: UTF-16; ExtText: the record holds a pointer to the characters),
  // once its flag says it is not NULL and it fits.
  bool TextCopy = false;
  bool Wide = false;
  bool ExtText = false;
  // MemoText: a long text column read through Converter as the UTF-16 text it holds, for
  // targets only text has converters to.
  bool MemoText = false;
  // Record / Field: the application record and the result field of a bound column, as
  // last seen by the fetch (not owned; refreshed before every rowset).
  TAppDesc *Record = nullptr;
  TFieldDesc *Field = nullptr;
};

// TPieceText: the whole text of a value read in pieces, as its text target takes it
// (Kind dtAStr or dtWStr, Length units): made once at the second piece, so every later
// piece is a copy from where the last one ended instead of a conversion of the whole value.
struct TPieceText {
  bool Ready = false;
  Word Kind = 0;
  Integer Length = 0;
  std::vector<Byte> Units;
};

// TColumnContext: what a column conversion works with. Diag receives the diagnostics.
struct TColumnContext {
  TData *Data = nullptr;
  const TConverterManager *Registry = nullptr;
  const TFormatSettings *FormatSettings = nullptr;
  TODBCObject *Diag = nullptr;
  // FetchToOuterBuffer: the row store writes straight into the application's buffers.
  bool FetchToOuterBuffer = false;
  // NullFlags: the records' null flags are current, so a plan's NullFlag may be used.
  bool NullFlags = false;
  // CutRecorded: when given, one 01004 stands for every value cut in the call (the row
  // statuses tell which rows): set once it is recorded.
  bool *CutRecorded = nullptr;
  // PieceText: when given, the pieces after the first of a text read come from it.
  TPieceText *PieceText = nullptr;
};

// CanCopyColumnDirectly: whether a value of kind D is copied as stored into an application
// buffer of kind A with room DefLength (characters or bytes) for a column of FieldLength.
bool CanCopyColumnDirectly(Word D, Word A, SQLLEN DefLength, Integer FieldLength, SmallInt Precision, SmallInt Scale,
                           Word FieldScale, bool Force, bool FetchToOuterBuffer) noexcept;

// DetectColumnConverter: plans the conversion of IRD's column into ARD and clears ARD's
// changed mark. A record without a data pointer gets an empty plan. HY021 (a column kind
// without a C type) and 07006 (no converter for the pair) are recorded on Ctx.Diag with
// RowNo and ColumnNo; the state recorded is returned.
TSQLState DetectColumnConverter(const TColumnContext &Ctx, TAppDesc &ARD, const TIRDesc &IRD, bool Force,
                                TColumnPlan &Plan, Int64 RowNo, Integer ColumnNo);

// TColumnOutcome: what one conversion delivered.
struct TColumnOutcome {
  bool IsNull = false;
  // Written: the characters or bytes of the value placed in the buffer.
  SQLLEN Written = 0;
};

// ConvertColumn: converts the value of Field in RecBuf into row Row of ARD (data, length and
// indicator buffers), reading from DataOffset on (characters for text, bytes otherwise).
// A status other than success is recorded with RowNo and ColumnNo and returned; an error
// stops at once. Nothing happens for a record without a data pointer.
TSQLState ConvertColumn(const TColumnContext &Ctx, const TAppDesc &ARD, const TColumnPlan &Plan, TFieldDesc &Field,
                        void *RecBuf, SQLULEN Row, bool CopyValue, SQLLEN DataOffset, Int64 RowNo, Integer ColumnNo,
                        TColumnOutcome &Outcome);

// ReadColumnPiece: one SQLGetData call on a column read in pieces: converts from
// DataOffset on into the scratch record's buffer (row 0, diagnostics for row 1) and moves
// the progress on. IsReturned says the last piece was delivered; when it is set on entry
// nothing is read and NoData is set. A piece that did not fit advances DataOffset by what
// was written, so the next call returns the following piece; an error leaves the progress
// unchanged.
TSQLState ReadColumnPiece(const TColumnContext &Ctx, const TAppDesc &Scratch, const TColumnPlan &Plan,
                          TFieldDesc &Field, void *RecBuf, Integer FieldNo, SQLLEN &DataOffset, bool &IsReturned,
                          bool &NoData);

}  // namespace qn
