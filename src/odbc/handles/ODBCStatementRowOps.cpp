// Positioned updates and bulk operations: SQLSetPos and SQLBulkOperations, with the column
// side of SQLParamData and SQLPutData. A row change runs as an INSERT, UPDATE or DELETE that
// the SQL generator builds from the row's old values (as fetched) and its new values (from
// the bound buffers), on the statement's second record set; on success the row store takes
// the change, so the result shows it without being read again.
#include <algorithm>
#include <cstring>

#include "convert/ConverterManager.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/ctype/ODBCColumnConversion.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCParamTransfer.h"
#include "odbc/handles/ODBCStatement.h"
#include "pg/PgError.h"
#include "pg/PgProps.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "session/RkSQLGenerator.h"

namespace qn {

namespace {

// The ODBC headers number these operations 0 to 7 in this order. ApiSetPos relies on it: a number
// above OpAdd (4) belongs to SQLBulkOperations alone and is refused there.
constexpr SQLUSMALLINT OpPosition = SQL_POSITION;
constexpr SQLUSMALLINT OpRefresh = SQL_REFRESH;
constexpr SQLUSMALLINT OpUpdate = SQL_UPDATE;
constexpr SQLUSMALLINT OpDelete = SQL_DELETE;
constexpr SQLUSMALLINT OpAdd = SQL_ADD;
constexpr SQLUSMALLINT OpUpdateByBookmark = SQL_UPDATE_BY_BOOKMARK;
constexpr SQLUSMALLINT OpDeleteByBookmark = SQL_DELETE_BY_BOOKMARK;
constexpr SQLUSMALLINT OpFetchByBookmark = SQL_FETCH_BY_BOOKMARK;

// EndFailure: a failure to end the operation's transaction as its record; the server's
// words keep the data source's tag.
TODBCError EndFailure(const Exception &E) {
  TODBCError Record;
  Record.Code = TSQLState::ssHY000;
  Record.Msg = ExceptionMessage(E);
  // The cast gives null for an exception of another class, so a failure that did not come from the
  // PostgreSQL layer is recorded as the driver's own.
  const auto *Pg = dynamic_cast<const EPgError *>(&E);
  Record.FromServer = Pg != nullptr && Pg->FromServer();
  return Record;
}

// Reads through memcpy because the address worked out for a row of the application's buffers need
// not be aligned for an SQLLEN. P must not be null; callers test it first.
SQLLEN LoadLen(const SQLLEN *P) noexcept {
  SQLLEN V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// The range test relies on the kinds from dtAStr to dtExtWStr being numbered side by side with
// only text kinds between them. A new kind placed inside that range would count as text.
bool IsTextKind(Word Kind) noexcept {
  return (Kind >= dtAStr && Kind <= dtExtWStr) || Kind == dtMemo || Kind == dtWideMemo;
}

// PlainKind: the kind a value of a stored kind is built in before it goes into the record:
// text and bytes kept outside the record are built as their in-record forms.
Word PlainKind(Word Kind) noexcept {
  switch (Kind) {
    case dtExtAStr:
    case dtMemo:
      return dtAStr;
    case dtExtWStr:
    case dtWideMemo:
      return dtWStr;
    case dtExtVarBytes:
    case dtBlob:
      return dtVarBytes;
    default:
      return Kind;
  }
}

// WideLength: code units up to the terminating zero.
SQLLEN WideLength(const void *Data) noexcept {
  const auto *P = static_cast<const Byte *>(Data);
  SQLLEN N = 0;
  for (;; ++N) {
    char16_t C;
    // The application's buffer may start at an odd address, so each unit is copied out instead of
    // being read through a char16_t pointer. The result counts units, not bytes: "ab" with its
    // terminator gives 2.
    std::memcpy(&C, P + N * 2, sizeof(C));
    if (C == 0) {
      return N;
    }
  }
}

// TODBCSQLGeneratorService: the generator's view of the statement: the old values are the
// row as fetched, the new ones those put for the current rowset row.
class TODBCSQLGeneratorService : public TSQLGeneratorService {
 public:
  // The statement is borrowed, not owned. SQLGenerator() sets it right after the generator is
  // created, before the generator can ask for a record buffer.
  void SetStatement(TODBCStatement *Value) noexcept { FStatement = Value; }
  void *GetOldRecBuf() override { return FStatement->OldRecBuf(); }
  // The row comes from the statement's current record number, so a row loop has to move to its row
  // before it has SQL generated; otherwise the values of another row would be taken.
  void *GetNewRecBuf() override { return FStatement->NewRecBuf(static_cast<Integer>(FStatement->CurRecNo())); }
  String BaseSQL() override { return FStatement->RecordSet().GetCommand().SQL(); }
  String FinalSQL() override { return BaseSQL(); }
  String FilterSQL() override { return String(); }

 private:
  TODBCStatement *FStatement = nullptr;
};

}  // namespace

// ---- Generator ----

std::unique_ptr<TDASQLGenerator> TODBCStatement::CreateSQLGenerator() { return nullptr; }

// Creates the generator on first use and keeps it. The CreateSQLGenerator above returns null, so a
// statement class that does not override it ends in the exception here, as does one without a
// second record set.
TDASQLGenerator &TODBCStatement::SQLGenerator() {
  if (FSQLGenerator == nullptr) {
    FSQLGenerator = CreateSQLGenerator();
    if (FSQLGenerator == nullptr || FUpdateRecordSet == nullptr) {
      // Dropped before the throw, so that a later call goes through the same check again and does
      // not find a generator that has no update record set to work with.
      FSQLGenerator.reset();
      throw Exception(u"Row operations are not supported by this statement");
    }
    if (auto *Service = dynamic_cast<TODBCSQLGeneratorService *>(&FSQLGenerator->Service())) {
      Service->SetStatement(this);
    }
  }
  // Both record sets are handed over at each call, not just at creation, so a generator kept from
  // an earlier operation works on those the statement holds now.
  FSQLGenerator->SetIRecordSet(&RecordSet());
  FSQLGenerator->SetIUpdateRecordSet(FUpdateRecordSet.get());
  return *FSQLGenerator;
}

// The service class the dialects' generators are built with.
TSQLGeneratorServiceClass ODBCSQLGeneratorServiceClass() {
  return SQLGeneratorServiceClass<TODBCSQLGeneratorService>();
}

// ---- Positions and rows ----

bool TODBCStatement::MoveToPosition(SQLULEN RowNum, SQLUSMALLINT Operation) {
  // RowNum counts from 0, while the row numbers in error records count from 1, hence the RowNum +
  // 1 below.
  if (RowNum >= FRowStatuses.size()) {
    AddError(TSQLState::ssHY109);
    return false;
  }
  // The position moves before the checks that follow, so a call that returns false has still
  // changed FCurRecNo and FCurrentItem. RowOperation saves the position beforehand and restores it
  // for this reason.
  FCurRecNo = RowNum;
  const TRowStatus &Entry = FRowStatuses[static_cast<size_t>(RowNum)];
  FCurrentItem = Entry.Item;
  // A row to be added needs no row behind its place in the rowset, so neither the item nor the
  // status matters.
  if (Operation == OpAdd) {
    return true;
  }
  if (FBindInfo.IsBulk && Entry.Item == nullptr && (Entry.Status == SQL_ROW_NOROW || Entry.Status == SQL_ROW_DELETED)) {
    // Past the end of a short rowset, or deleted through the cursor: nothing to do there,
    // and the row's status says why.
    return false;
  }
  // No row stands here, yet the status is neither deleted nor missing, for instance after a failed
  // fetch of the row. This is an error for bulk operations too, unlike the quiet case above.
  if (Entry.Item == nullptr && Entry.Status != SQL_ROW_DELETED && Entry.Status != SQL_ROW_NOROW) {
    AddRowError(static_cast<Int64>(RowNum) + 1, 0, TSQLState::ss24000);
    return false;
  }
  if (Entry.Status == SQL_ROW_DELETED || Entry.Status == SQL_ROW_NOROW) {
    // A row already deleted through the cursor has no row any more.
    AddRowError(static_cast<Int64>(RowNum) + 1, 0,
                Entry.Status == SQL_ROW_DELETED ? TSQLState::ss24000 : TSQLState::ssHY109);
    return false;
  }
  return true;
}

// Adds to MoveToPosition what a lasting move of the cursor needs: progress kept for a value read
// or sent in pieces belongs to the row left behind and is dropped. The row loops call
// MoveToPosition directly, since RestorePosition does the same resets once at their end.
bool TODBCStatement::SetToPosition(SQLULEN RowNum, SQLUSMALLINT Operation) {
  if (State() == TStatementState::ssNeedColumnData) {
    AddError(TSQLState::ssHY109);
    return false;
  }
  if (!MoveToPosition(RowNum, Operation)) {
    return false;
  }
  ResetNeedGetData();
  ResetNeedPutData();
  ResetGetParamData();
  return true;
}

// Puts the row named by the application's bookmark into the rowset place Row and makes it current.
// Returns true only for a row that still exists. In the other cases the place's status is set
// here, so the caller only has to pass it on with UpdateRecordStatus.
bool TODBCStatement::SetToBookmark(SQLULEN Row, TAppDesc &BookmarkRecord) {
  if (Row >= FRowStatuses.size()) {
    AddError(TSQLState::ssHY109);
    return false;
  }
  const Int64 RowNo = static_cast<Int64>(Row) + 1;
  TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
  const UInt64 Bookmark =
      ReadBookmark(BookmarkRecord.GetConciseType(), BookmarkRecord.GetDataPtrByRow(Row),
                   BookmarkRecord.GetOctetLengthPtrByRow(Row), BookmarkRecord.GetIndicatorPtrByRow(Row));
  PItemHeader Item = Bookmark != 0 ? FBookmarks.GetRecord(Bookmark) : nullptr;
  // The bookmark table may still know an item that the record set no longer accepts; such an item
  // is treated like an unknown bookmark.
  if (Item != nullptr && !RecordSet().ItemIsValid(Item)) {
    Item = nullptr;
  }
  const PItemHeader Before = Entry.Item;
  Entry.Item = Item;
  if (Item == nullptr) {
    // Bookmark 0 stands for no row at all, whereas a bookmark that leads nowhere is a failure of
    // the row. Both leave a record with 01S01.
    Entry.Status = Bookmark == 0 ? SQL_ROW_NOROW : SQL_ROW_ERROR;
    AddRowError(RowNo, 0, TSQLState::ss01S01);
  } else if (RecordSet().IsHole(Item)) {
    // The bookmark names a row already deleted through the cursor.
    Entry.Status = SQL_ROW_DELETED;
    // Only the local pointer is cleared: the rowset entry keeps the hole's item, while the current
    // item becomes null and the caller is told to skip the row.
    Item = nullptr;
  }
  FCurRecNo = Row;
  FCurrentItem = Item;
  // Entering the same row again keeps the progress of a value handled in pieces; only a change of
  // row makes that progress meaningless.
  if (Before != Item) {
    ResetNeedGetData();
    ResetNeedPutData();
    ResetGetParamData();
  }
  return Item != nullptr;
}

// With a bookmark record the row is looked up anew and placed in the rowset; without one the row
// already at that place is used.
bool TODBCStatement::EnterRow(SQLULEN Row, SQLUSMALLINT Operation, TAppDesc *BookmarkRecord) {
  return BookmarkRecord != nullptr ? SetToBookmark(Row, *BookmarkRecord) : MoveToPosition(Row, Operation);
}

// Tells whether the application's operation array excludes the current row. It reads FCurRecNo, so
// callers evaluate it after MoveToPosition or EnterRow in the same condition. The array has
// ArraySize entries and the rowset can be longer after SQLExtendedFetch; rows beyond the array
// count as not ignored.
bool TODBCStatement::IgnoreRecord() const {
  const SQLUSMALLINT *Operations = FCurrARDs->ArrayStatusPtr;
  return FBindInfo.IsBulk && Operations != nullptr && FCurRecNo < FCurrARDs->ArraySize &&
         Operations[FCurRecNo] == SQL_ROW_IGNORE;
}

void TODBCStatement::UpdateRecordStatus(SQLULEN Row) {
  // After SQLExtendedFetch its own status array shows the rowset.
  SQLUSMALLINT *Statuses = Ird().ArrayStatusPtr != nullptr ? Ird().ArrayStatusPtr : FExtendedFetchStatuses;
  // The application may have bound no status array, and the loops call this for rows they skipped
  // as well, including a row number the rowset does not have.
  if (Statuses == nullptr || Row >= FRowStatuses.size()) {
    return;
  }
  // A row deleted through the cursor stays so, unless a bookmark placed another row there.
  const bool ByBookmark = FBindInfo.Operation == OpUpdateByBookmark || FBindInfo.Operation == OpDeleteByBookmark ||
                          FBindInfo.Operation == OpFetchByBookmark;
  if (Statuses[Row] != SQL_ROW_DELETED || ByBookmark) {
    Statuses[Row] = FRowStatuses[static_cast<size_t>(Row)].Status;
  }
}

void TODBCStatement::StorePosition(TPositionInfo &Saved) const noexcept {
  Saved.RecNo = FCurRecNo;
  Saved.Item = FCurrentItem;
}

void TODBCStatement::RestorePosition(const TPositionInfo &Saved) noexcept {
  FCurRecNo = Saved.RecNo;
  // The row shown at the saved place may be gone (deleted through the cursor).
  FCurrentItem = Saved.RecNo < FRowStatuses.size() ? FRowStatuses[static_cast<size_t>(Saved.RecNo)].Item : nullptr;
  // The saved item is only compared with null and is not used as a pointer, because the operation
  // may have removed that row from the store. It tells that the cursor had no row before, in which
  // case it gets none now.
  if (Saved.Item == nullptr) {
    FCurrentItem = nullptr;
  }
  ResetNeedGetData();
  ResetNeedPutData();
  ResetGetParamData();
}

// Prepares an empty record for the new values of a rowset row and returns it. The list is indexed
// by row, and a null slot means that the row has no new values: the posting loops pass over such
// rows.
void *TODBCStatement::InitNewRecBuf(SQLULEN Row) {
  TRkRecordSet &RS = RecordSet();
  if (FNewRecBufList.size() <= Row) {
    FNewRecBufList.resize(static_cast<size_t>(Row) + 1, nullptr);
  }
  // A reference into the list, so that an allocation lands in the slot. It must be taken after the
  // resize, which may move the elements.
  void *&Buf = FNewRecBufList[static_cast<size_t>(Row)];
  if (Buf != nullptr) {
    // A record left from an earlier use gives up what its complex fields hold before InitRecord
    // starts it over; afterwards those values could no longer be reached to free them.
    RS.FreeComplexFields(Buf, true);
  } else {
    Buf = RS.AllocRecBuf();
  }
  RS.InitRecord(Buf);
  RS.CreateComplexFields(Buf, true);
  return Buf;
}

// Frees the new values of one row and empties its slot, which also marks the row as having nothing
// to post. The complex fields go first, since they are reached through the record's memory.
void TODBCStatement::FreeNewRecBuf(SQLULEN Row) noexcept {
  if (Row < FNewRecBufList.size()) {
    void *Buf = FNewRecBufList[static_cast<size_t>(Row)];
    if (Buf != nullptr && FRecordSet != nullptr) {
      try {
        FRecordSet->FreeComplexFields(Buf, true);
      } catch (...) {  // the memory goes anyway
      }
    }
    TData::FreeRecBuf(Buf);
    FNewRecBufList[static_cast<size_t>(Row)] = nullptr;
  }
}

// Ends a row operation's hold on memory, for success and failure alike. It must not throw, because
// RowOperation and FinishColumnData call it while an exception is on its way out.
void TODBCStatement::FreeRecordBuffers() noexcept {
  for (void *&Buf : FNewRecBufList) {
    if (Buf != nullptr && FRecordSet != nullptr) {
      try {
        FRecordSet->FreeComplexFields(Buf, true);
      } catch (...) {  // the memory goes anyway
      }
    }
    TData::FreeRecBuf(Buf);
    Buf = nullptr;
  }
  FNewRecBufList.clear();
  // Only the memory is freed. The old record is a plain copy whose complex fields still belong to
  // the row store; freeing them here as well would destroy values of the cached row.
  TData::FreeRecBuf(FOldRecBuf);
  FOldRecBuf = nullptr;
  FColumnValues.clear();
  // The marks sit on the record set's own field descriptors, so they would outlast the operation
  // if they were left in place.
  ClearIgnoredFields();
}

void TODBCStatement::SaveOldRecord() {
  TRkRecordSet &RS = RecordSet();
  // One buffer serves all rows of an operation and each call overwrites it. FCurrentItem must be a
  // live row, which EnterRow ensures in the loops that call this.
  if (FOldRecBuf == nullptr) {
    FOldRecBuf = RS.AllocRecBuf();
  }
  // A plain copy: the old values are only read, while the row store keeps owning them.
  std::memcpy(FOldRecBuf, FCurrentItem->RecordData(), static_cast<size_t>(RS.RecordSize()));
}

// Marks the fields that take no part in the change of this row: first all of them, then the bound
// columns are taken out again. With columns 1 and 2 bound and the length of column 2 set to
// SQL_COLUMN_IGNORE, only the field of column 1 ends unmarked. The marks are shared by all rows,
// so they are set again before each row's statement; otherwise the marks of the row handled last
// would apply.
void TODBCStatement::MarkIgnoredFields(SQLULEN Row) {
  TRkRecordSet &RS = RecordSet();
  TFieldDescs &Fields = RS.Fields();
  for (Integer I = 0; I < Fields.Count(); ++I) {
    if (auto *F = dynamic_cast<TRkFieldDesc *>(Fields[I])) {
      F->SetIgnore(true);
    }
  }
  TODBCDescriptors &ARD = Ard();
  // The application descriptor may have fewer or more records than the result has columns; only
  // the numbers both know can be matched.
  const Integer Columns = std::min(Ird().Count(), ARD.Count());
  for (Integer I = 1; I <= Columns; ++I) {
    TAppDesc &Rec = ARD.GetAppItem(I);
    // A record without a data, indicator or length pointer is an unbound column. One pointer is
    // enough to count as bound, since a null value needs no data buffer.
    if (Rec.DataPtr() == nullptr && Rec.IndicatorPtr() == nullptr && Rec.OctetLengthPtr() == nullptr) {
      continue;
    }
    const SQLLEN *Length = Rec.GetOctetLengthPtrByRow(Row);
    if (Length != nullptr && LoadLen(Length) == SQL_COLUMN_IGNORE) {
      continue;
    }
    if (auto *F = dynamic_cast<TRkFieldDesc *>(Ird().GetIRItem(I).FieldDesc())) {
      F->SetIgnore(false);
    }
  }
}

void TODBCStatement::ClearIgnoredFields() noexcept {
  if (FRecordSet == nullptr) {
    return;
  }
  TFieldDescs &Fields = FRecordSet->Fields();
  for (Integer I = 0; I < Fields.Count(); ++I) {
    if (auto *F = dynamic_cast<TRkFieldDesc *>(Fields[I])) {
      F->SetIgnore(false);
    }
  }
}

// ---- New values ----

bool TODBCStatement::PutRowValues() {
  // Columns go on being put after one has failed, so one call records the errors of all the row's
  // columns. Values to be sent later do not count as failures.
  bool Result = true;
  const SQLULEN Row = FCurRecNo;
  MarkIgnoredFields(Row);
  TODBCDescriptors &ARD = Ard();
  const Integer Columns = std::min(Ird().Count(), ARD.Count());
  // Columns count from 1, so the list has one element more than there are columns and element 0
  // stays unused.
  if (FColumnValues.size() < static_cast<size_t>(Columns) + 1) {
    FColumnValues.resize(static_cast<size_t>(Columns) + 1);
  }
  for (Integer I = 1; I <= Columns; ++I) {
    TAppDesc &Rec = ARD.GetAppItem(I);
    if (Rec.DataPtr() == nullptr && Rec.IndicatorPtr() == nullptr && Rec.OctetLengthPtr() == nullptr) {
      continue;
    }
    const SQLLEN *Indicator = Rec.GetIndicatorPtrByRow(Row);
    const SQLLEN *OctetLength = Rec.GetOctetLengthPtrByRow(Row);
    if (OctetLength != nullptr && LoadLen(OctetLength) == SQL_COLUMN_IGNORE) {
      continue;
    }
    SQLLEN Length;
    // A null in the indicator wins over whatever the length array holds, also over a length that
    // asks for data at execution. FindNotSuppliedColumnData applies the same rule when the two
    // arrays are separate.
    if (Indicator != nullptr && LoadLen(Indicator) == SQL_NULL_DATA) {
      Length = SQL_NULL_DATA;
    } else if (OctetLength != nullptr) {
      Length = LoadLen(OctetLength);
      if (IsDataAtExecLength(Length)) {
        // The column is left for SQLParamData and SQLPutData. The state is the only trace of it:
        // RowOperation sees it after the loop and returns SQL_NEED_DATA before any row is posted.
        SetState(TStatementState::ssNeedColumnData);
        continue;
      }
    } else {
      // Without a length array, text runs to its terminator and other kinds have the length given
      // by the descriptor record.
      Length = IsTextKind(Rec.GetInternalType()) ? SQL_NTS : Rec.DefLength();
    }
    // Offset 0 tells PutColumnValue to start a new value and not to continue the column before.
    FPutDataInfo.DataOffset = 0;
    // The call stands on the left of the && so that it runs even when an earlier column has
    // already failed.
    Result = PutColumnValue(I, Rec.GetDataPtrByRow(Row), Length) && Result;
  }
  return Result;
}

// Puts one value, or one piece of it, into the new record of the current row. The data is
// converted into the column's buffer in FColumnValues at DataOffset, and then all that has been
// collected so far is written into the record. After each piece the record thus holds the value up
// to that point, and no closing call is needed. Returns false when the value was refused with an
// error record.
bool TODBCStatement::PutColumnValue(Integer Column, const void *Data, SQLLEN Length) {
  TRkRecordSet &RS = RecordSet();
  const SQLULEN Row = FCurRecNo;
  const Int64 RowNo = static_cast<Int64>(Row) + 1;
  void *RecBuf = NewRecBuf(static_cast<Integer>(Row));
  TFieldDesc *Field = Ird().GetIRItem(Column).FieldDesc();
  if (RecBuf == nullptr || Field == nullptr) {
    throw Exception(u"Internal error: no record for the row's new values");
  }
  TAppDesc &Rec = Ard().GetAppItem(Column);
  if (Length == SQL_NULL_DATA) {
    RS.SetNull(*Field, RecBuf, true);
    return true;
  }
  // The application's kind, as the column plan resolved a default C type.
  Word Kind = Rec.GetInternalType();
  // The plan counts only if it was made for this very descriptor record; after a change of
  // descriptor it would name the kind of another binding.
  if (static_cast<size_t>(Column) < FColumnPlans.size() && FColumnPlans[static_cast<size_t>(Column)].Record == &Rec &&
      FColumnPlans[static_cast<size_t>(Column)].DestType != 0) {
    Kind = FColumnPlans[static_cast<size_t>(Column)].DestType;
  }
  static const char16_t Empty[1] = {0};
  // A null pointer is accepted for text of length 0 alone, as an empty text. With SQL_NTS or
  // another kind there would be nothing to read.
  if (Data == nullptr) {
    if (!IsTextKind(Kind) || Length != 0) {
      AddRowError(RowNo, Column, TSQLState::ssHY009);
      return false;
    }
    Data = Empty;
  }
  if (Length < 0 && Length != SQL_NTS) {
    AddRowError(RowNo, Column, TSQLState::ssHY090);
    return false;
  }
  // From here Len counts units of the application's kind: bytes for binary and narrow text, code
  // units for wide text. Ten bytes of wide text become 5.
  SQLLEN Len = Length;
  switch (Kind) {
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      // Binary data has no terminator to look for, so SQL_NTS falls back on the length of the
      // descriptor record.
      Len = Length == SQL_NTS ? Rec.DefLength() : Length;
      break;
    case dtAStr:
    case dtExtAStr:
    case dtMemo:
      Len = Length == SQL_NTS ? static_cast<SQLLEN>(std::strlen(static_cast<const char *>(Data))) : Length;
      break;
    case dtWStr:
    case dtExtWStr:
    case dtWideMemo:
      Len = Length == SQL_NTS ? WideLength(Data) : Length / 2;
      break;
    default:
      break;
  }
  const Word Stored = PlainKind(Field->DataType());
  const bool Sized = IsTextKind(Stored) || Stored == dtBytes || Stored == dtVarBytes;
  // Room for the value: the column's size; a column without one takes what comes.
  SQLLEN Room = Field->Length() > 0 ? Field->Length() : 0;
  if (Sized && Room == 0) {
    // Room covers what is already there plus two units for each source unit, or one where text
    // goes into bytes, and 16 to spare. Ten bytes into a text column without a size get 0 + 20 +
    // 16 = 36; a second piece of ten at offset 20 gets 56.
    Room = FPutDataInfo.DataOffset + std::max<SQLLEN>(Len, 0) * (IsTextKind(Kind) && !IsTextKind(Stored) ? 1 : 2) + 16;
  }
  // The lengths are cast to 32-bit integers below, so anything larger is refused here and not cut
  // short by the cast.
  if (Len > INT32_MAX || Room > INT32_MAX || FPutDataInfo.DataOffset > INT32_MAX) {
    AddRowError(RowNo, Column, TSQLState::ss22001);
    return false;
  }
  TBytes &Value = FColumnValues[static_cast<size_t>(Column)];
  // At least one byte is asked for, so the buffer is not empty even for an empty value.
  const auto Size = static_cast<size_t>(std::max<Integer>(RS.GetBufferSize(Stored, static_cast<Integer>(Room)), 1));
  // A first piece clears the buffer. A later one may only enlarge it, because the bytes of the
  // earlier pieces are still part of the value.
  if (FPutDataInfo.DataOffset == 0) {
    Value.assign(Size, 0);
  } else if (Value.size() < Size) {
    Value.resize(Size, 0);
  }
  // Converters to binary are looked up under dtBytes, for binary of varying length too.
  Word Source = Stored == dtVarBytes ? dtBytes : Stored;
  const TOnDemandConverter *Converter = ColumnContext().Registry->DetectOnDemandConverter(Source, Kind);
  SQLLEN ValueLen = 0;
  if (Converter != nullptr) {
    // May return a buffer other than Value, which then has to be freed on each way out: after a
    // throw and after the result has been taken over. The last argument is true from the second
    // piece on, when the buffer already holds data.
    void *Mapped = RS.GetBufForDataMappingConverter(Value.data(), Stored, false, FPutDataInfo.DataOffset != 0);
    TConvertInfo Info;
    Info.StringHeap = &RS.StringHeap();
    Info.Source = const_cast<void *>(Data);
    Info.SourceOffset = 0;
    Info.SourceLen = static_cast<Integer>(Len);
    Info.Dest = Mapped;
    Info.DestOffset = static_cast<Integer>(FPutDataInfo.DataOffset);
    Info.SourceScale = Rec.GetScale();
    Info.DestLen = static_cast<Integer>(Room);
    Info.DestScale = Field->Scale();
    Info.IgnoreConvertErrors = true;
    Info.FormatSettingsPtr = &Connection().FormatSettings();
    TConvertStatus Status = TConvertStatus::csInvalidDataMapping;
    try {
      Status = Converter->PutDataConverter()(Info);
    } catch (...) {
      if (Mapped != Value.data()) {
        Marshal::FreeHGlobal(Mapped);
      }
      throw;
    }
    RS.PutBufAfterDataMappingConverter(Mapped, Value.data(), Stored, false);
    if (Mapped != Value.data()) {
      Marshal::FreeHGlobal(Mapped);
    }
    // DestLen went in as the room available and is read back as the length reached. It is kept as
    // the offset where the next piece goes on.
    FPutDataInfo.DataOffset = Info.DestLen;
    ValueLen = Info.DestLen;
    const TSQLState State = ConvertStatusToSQLState(Status, true);
    if (State != TSQLState::ssSuccess) {
      AddRowError(RowNo, Column, State);
      // A warning is recorded but the value is still stored; only an error state refuses it.
      if (IsErrorState(State)) {
        return false;
      }
    }
  } else if (Kind == Stored) {
    // The value as it stands.
    if (Sized) {
      // Offsets and lengths count units, memcpy counts bytes. For wide text at offset 3 with Len
      // 4, 8 bytes go to byte 6 and the next offset is 7.
      const SQLLEN Unit = IsTextKind(Stored) && Stored != dtAStr ? 2 : 1;
      if (FPutDataInfo.DataOffset + Len > Room) {
        AddRowError(RowNo, Column, TSQLState::ss22001);
        return false;
      }
      std::memcpy(Value.data() + FPutDataInfo.DataOffset * Unit, Data, static_cast<size_t>(Len * Unit));
      FPutDataInfo.DataOffset += Len;
      ValueLen = FPutDataInfo.DataOffset;
    } else {
      // The smaller of the two sizes is copied, so neither the application's buffer is read past
      // its length nor the value's buffer written past its end.
      std::memcpy(Value.data(), Data, std::min(Value.size(), static_cast<size_t>(Rec.DefLength())));
      ValueLen = static_cast<SQLLEN>(Value.size());
    }
  } else {
    // The kinds differ and no converter joins them, so the column cannot take this C type.
    AddRowError(RowNo, Column, TSQLState::ss07006);
    return false;
  }
  // The value goes into the new record as the row store holds its kind.
  const auto Count = static_cast<size_t>(std::max<SQLLEN>(ValueLen, 0));
  Variant V;
  switch (Stored) {
    case dtAStr:
      V = Variant(AnsiString(reinterpret_cast<const AnsiChar *>(Value.data()), std::min(Count, Value.size())));
      break;
    case dtWStr: {
      // The buffer's size is in bytes and the text's in code units, hence the half.
      String Text(std::min(Count, Value.size() / 2), u'\0');
      if (!Text.empty()) {
        std::memcpy(Text.data(), Value.data(), Text.size() * 2);
      }
      V = Variant(Text);
      break;
    }
    case dtBytes:
    case dtVarBytes:
      V = Variant(TBytes(Value.begin(), Value.begin() + static_cast<std::ptrdiff_t>(std::min(Count, Value.size()))));
      break;
    default:
      RS.GetDataAsVariant(Value.data(), static_cast<Word>(std::min<size_t>(Count, 0xFFFF)), Stored,
                          Field->SubDataType(), false, false, V, false);
      break;
  }
  // Runs for each piece with the whole value so far, so the record's field is replaced and not
  // appended to.
  RS.PutFieldAsVariant(*Field, RecBuf, V);
  return true;
}

// ---- Row loops ----

void TODBCStatement::RecordRowFailure(Int64 RowNo) {
  // Rethrows the exception being handled in order to sort it by class, so this may be called only
  // from inside a catch block; elsewhere the bare throw would end the program.
  try {
    throw;
  } catch (const EPgError &E) {
    // A lost session ends the whole operation; a refusal of the server, or of the driver
    // itself (a value of the row it cannot send), fails the row.
    const StringView Code = E.ServerState().empty() ? E.OwnState() : E.ServerState();
    if (E.IsFatalError() || Code.empty()) {
      // The exception leaves the row loop from here. RowOperation or FinishColumnData catches it,
      // rolls back the transaction it started and passes it on, so the remaining rows are not
      // tried.
      throw;
    }
    TODBCError Record;
    Record.RowNo = RowNo;
    Record.ColumnNo = 0;
    Record.Code = StateOfServerCode(Code);
    if (SQLStateInfo(Record.Code).Odbc3 != Code) {
      // A state of no ODBC class (a key the table has, 23505) is reported as it came.
      Record.ServerState = String(Code);
    }
    Record.Msg = E.FullMessage();
    Record.FromServer = E.FromServer();
    AddRecord(std::move(Record));
  } catch (const Exception &E) {
    AddRowError(RowNo, 0, TSQLState::ssHY000, ExceptionMessage(E));
  }
}

// Writes the rows of the rowset into the bound buffers again. The values come from the row store;
// no statement is run here.
void TODBCStatement::RefreshRecords() {
  FRowsProcessed = 0;
  TRkRecordSet &RS = RecordSet();
  const TColumnContext Ctx = ColumnContext();
  for (SQLULEN Row = FBindInfo.StartRow; Row <= FBindInfo.EndRow; ++Row) {
    if (MoveToPosition(Row, OpRefresh) && !IgnoreRecord()) {
      TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
      // Set before the work, so the row counts as failed unless the end of the branch is reached.
      Entry.Status = SQL_ROW_ERROR;
      if (!RS.ItemIsValid(Entry.Item) || !RS.SetToItem(Entry.Item)) {
        AddRowError(static_cast<Int64>(Row) + 1, 0, TSQLState::ss24000);
      } else {
        TSQLState Worst = TSQLState::ssSuccess;
        if (FRetrieveData) {
          Worst = ConvertRow(Ctx, Entry.Item, Row);
        }
        ++FRowsProcessed;
        // Relies on the order of TSQLState: success and the warnings come before ss02000. A row
        // with a mere warning is therefore a success here.
        Entry.Status = Worst >= TSQLState::ss02000 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
        FRowsDone += Entry.Status == SQL_ROW_SUCCESS ? 1 : 0;
      }
    }
    // Outside the condition, so that rows skipped or ignored get their status shown too.
    UpdateRecordStatus(Row);
  }
  if (Ird().RowsProcessedPtr != nullptr) {
    *Ird().RowsProcessedPtr = static_cast<SQLULEN>(FRowsProcessed);
  }
}

// Builds a rowset from the rows the application's bookmarks name, in the order given.
// SetToBookmark places each row in FRowStatuses, and its values are then converted as for a normal
// fetch.
void TODBCStatement::FetchRecords(TAppDesc &BookmarkRecord) {
  FRowsFetched = 0;
  FFetchErrorCount = 0;
  TRkRecordSet &RS = RecordSet();
  const TColumnContext Ctx = ColumnContext();
  const bool WithBookmarks = FUseBookmarks != TUseBookmarks::ubOff;
  for (SQLULEN Row = FBindInfo.StartRow; Row <= FBindInfo.EndRow; ++Row) {
    if (SetToBookmark(Row, BookmarkRecord) && !IgnoreRecord()) {
      TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
      Entry.Status = SQL_ROW_ERROR;
      if (!RS.SetToItem(Entry.Item)) {
        AddRowError(static_cast<Int64>(Row) + 1, 0, TSQLState::ss24000);
      } else {
        TSQLState Worst = TSQLState::ssSuccess;
        if (WithBookmarks) {
          Worst = PutBookmarkColumn(Entry.Item, Row);
        }
        if (FRetrieveData) {
          // The larger state is the worse one in the order of TSQLState, so a failed bookmark
          // column is not hidden by a clean conversion of the others.
          Worst = std::max(Worst, ConvertRow(Ctx, Entry.Item, Row));
        }
        ++FRowsFetched;
        Entry.Status = RowStatusFromState(Worst);
        FRowsDone += Entry.Status == SQL_ROW_ERROR ? 0 : 1;
      }
    }
    // Counted outside the branch above, so that rows whose bookmark led to no row are included
    // along with failed conversions.
    if (Row < FRowStatuses.size() && FRowStatuses[static_cast<size_t>(Row)].Status == SQL_ROW_ERROR) {
      ++FFetchErrorCount;
    }
    UpdateRecordStatus(Row);
  }
  if (Ird().RowsProcessedPtr != nullptr) {
    *Ird().RowsProcessedPtr = FRowsFetched;
  }
}

// The first of two steps: it collects the new values of the rows in their own buffers and runs no
// SQL. PostAddedRecords or PostUpdatedRecords does that afterwards. The split lets SQLPutData
// supply missing values between the two.
void TODBCStatement::AddOrUpdateRecords(SQLUSMALLINT Operation) {
  for (SQLULEN Row = FBindInfo.StartRow; Row <= FBindInfo.EndRow; ++Row) {
    if (MoveToPosition(Row, Operation == OpAdd ? OpAdd : OpUpdate) && !IgnoreRecord()) {
      TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
      const SQLUSMALLINT Before = Entry.Status;
      Entry.Status = SQL_ROW_ERROR;
      try {
        InitNewRecBuf(Row);
        const bool Failed = !PutRowValues();
        // Nothing has been changed on the server yet, so a row whose values were taken goes back
        // to the status it had.
        Entry.Status = Failed ? SQL_ROW_ERROR : Before;
        if (Failed) {
          // Without a buffer the row is passed over by the posting step.
          FreeNewRecBuf(Row);
        }
      } catch (...) {
        RecordRowFailure(static_cast<Int64>(Row) + 1);
      }
    }
    UpdateRecordStatus(Row);
  }
}

// Generates the SQL for the current row, binds its parameters and runs it on the second record
// set. Returns the number of rows affected, or -1 when the generator had nothing to run. The
// caller must have moved to the row and set the ignore marks, and for an update or delete must
// have called SaveOldRecord.
Int64 TODBCStatement::RunRowStatement(Byte StatementType) {
  TRkRecordSet &RS = RecordSet();
  RS.InitExtFieldsInfo();
  TDASQLGenerator &G = SQLGenerator();
  TDAParamsInfo Info;
  const String SQL = G.GenerateSQL(Info, static_cast<_TStatementType>(StatementType), false, -1);
  if (SQL.empty()) {
    return -1;
  }
  TRkRecordSet &U = *FUpdateRecordSet;
  // The record set is shared by all rows of the operation and may still be open from an earlier
  // statement.
  if (U.Active()) {
    U.Close();
  }
  TRkCommand &Cmd = U.GetCommand();
  // The parameters are added by hand below, with their positions, so the command must not look for
  // them in the text itself.
  Cmd.SetProp(prScanParams, Variant(false));
  U.SetSQL(SQL);
  Cmd.ClearParams();
  void *NewBuf = NewRecBuf(static_cast<Integer>(FCurRecNo));
  for (Integer I = 0; I < Info.Count(); ++I) {
    TDAParamInfo &P = *Info.GetItem(I);
    TRkFieldDesc &Field = *P.FieldDesc;
    TParamDesc *D = Cmd.AddParam();
    D->SetName(P.ParamName);
    SetParamDataType(*D, Field.DataType(), Field.SubDataType());
    D->SetParamType(P.ParamType);
    D->SetSize(Field.Length());
    D->SetScale(Field.Scale());
    // A parameter that only returns a value gets its type and size but no input value.
    if (P.ParamType == TParamDirection::pdUnknown || P.ParamType == TParamDirection::pdInput ||
        P.ParamType == TParamDirection::pdInputOutput) {
      // Parameters marked Old, such as those that find the row again, take the values as fetched.
      // So do all parameters when the row has no new record, as in a delete.
      void *Buf = P.Old || NewBuf == nullptr ? FOldRecBuf : NewBuf;
      Variant V;
      RS.GetFieldAsVariant(Field, Buf, V);
      D->SetValue(V);
    }
    P.ParamRef = D;
    // The positions in the parameter are relative, and the offset turns them into positions in the
    // whole text: with offset 20, a start of 5 becomes 25.
    const Integer Offset = G.GetParamOffset(P);
    Cmd.AddParamPosition(P.ParamName, Offset + P.StartPosition, Offset + P.EndPosition, D);
  }
  U.ExecCommand(1, 0);
  Variant Rows;
  Cmd.GetProp(prRowsAffected, Rows);
  return Rows.AsInt64();
}

bool TODBCStatement::PostAddedRecords() {
  FRowsProcessed = 0;
  bool Affected = false;
  TRkRecordSet &RS = RecordSet();
  const bool Scrollable = FCursorType != TCursorType::ctForwardOnly;
  for (SQLULEN Row = FBindInfo.StartRow; Row <= FBindInfo.EndRow; ++Row) {
    // Rows without a new record are left out: their values were refused or the application
    // excluded them.
    if (MoveToPosition(Row, OpAdd) && !IgnoreRecord() && NewRecBuf(static_cast<Integer>(Row)) != nullptr) {
      TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
      const Int64 RowNo = static_cast<Int64>(Row) + 1;
      Entry.Status = SQL_ROW_ERROR;
      SetState(TStatementState::ssFetching);
      try {
        // The marks still are those of the row whose values were put last, so they are set again
        // for this one.
        MarkIgnoredFields(Row);
        const Int64 N = RunRowStatement(static_cast<Byte>(_TStatementType::_stInsert));
        if (N < 0) {
          AddRowError(RowNo, 0, TSQLState::ss01001);
        } else {
          if (N > 0) {
            FRowsProcessed += static_cast<SQLLEN>(N);
            Affected = true;
          }
          // An insert is expected to affect one row. With N = 0 the record is added and the row's
          // status stays an error; with N = 2 it is added too, but the row counts as done.
          if (N != 1) {
            AddRowError(RowNo, 0, TSQLState::ss01001);
          }
          void *Buf = FNewRecBufList[static_cast<size_t>(Row)];
          // A forward-only cursor cannot return to the new row, so its values are simply freed
          // below.
          if (N > 0 && Scrollable) {
            // The new row goes to the end of the result, so the rows fetched keep their order.
            RS.SetToEnd();
            RS.AddRecord(Buf);
            // The slot is emptied before FreeNewRecBuf runs, or that call would free the complex
            // fields the row store has just taken over and the record's memory a second time.
            FNewRecBufList[static_cast<size_t>(Row)] = nullptr;
            TData::FreeRecBuf(Buf);  // its values belong to the row store now
            // The application gets the new row's bookmark in its bound bookmark column, at the
            // place of the row it supplied.
            if (FUseBookmarks != TUseBookmarks::ubOff && RS.GetCurrentItem() != nullptr) {
              PutBookmarkColumn(RS.GetCurrentItem(), Row);
            }
          }
          FreeNewRecBuf(Row);
          Entry.Status = N > 0 ? SQL_ROW_ADDED : SQL_ROW_ERROR;
          FRowsDone += N > 0 ? 1 : 0;
        }
      } catch (...) {
        RecordRowFailure(RowNo);
      }
    }
    UpdateRecordStatus(Row);
  }
  if (Ird().RowsProcessedPtr != nullptr) {
    *Ird().RowsProcessedPtr = static_cast<SQLULEN>(FRowsProcessed);
  }
  return Affected;
}

// The second step of an update: runs one UPDATE for each row that has new values, then carries
// them over into the cached row. With a bookmark record the row is found through it again.
bool TODBCStatement::PostUpdatedRecords(TAppDesc *BookmarkRecord) {
  FRowsProcessed = 0;
  bool Affected = false;
  TRkRecordSet &RS = RecordSet();
  for (SQLULEN Row = FBindInfo.StartRow; Row <= FBindInfo.EndRow; ++Row) {
    if (EnterRow(Row, OpUpdate, BookmarkRecord) && !IgnoreRecord() && NewRecBuf(static_cast<Integer>(Row)) != nullptr) {
      TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
      const Int64 RowNo = static_cast<Int64>(Row) + 1;
      Entry.Status = SQL_ROW_ERROR;
      if (!RS.ItemIsValid(Entry.Item) || !RS.SetToItem(Entry.Item)) {
        AddRowError(RowNo, 0, TSQLState::ss24000);
        UpdateRecordStatus(Row);
        continue;
      }
      SetState(TStatementState::ssFetching);
      try {
        // Has to come before the statement and before the cached row is written: the generator
        // identifies the row by its values as fetched.
        SaveOldRecord();
        MarkIgnoredFields(Row);
        const Int64 N = RunRowStatement(static_cast<Byte>(_TStatementType::_stUpdate));
        if (N < 0 || N != 1) {
          // No row (it changed its key or vanished on the server) or more than one.
          AddRowError(RowNo, 0, TSQLState::ss01001);
        }
        if (N > 0) {
          FRowsProcessed += static_cast<SQLLEN>(N);
          Affected = true;
          // The cached row takes the values written; the others stay as fetched.
          void *NewBuf = NewRecBuf(static_cast<Integer>(Row));
          void *ItemBuf = Entry.Item->RecordData();
          TFieldDescs &Fields = RS.Fields();
          for (Integer I = 0; I < Fields.Count(); ++I) {
            auto *F = dynamic_cast<TRkFieldDesc *>(Fields[I]);
            // Ignored fields were not part of the UPDATE, so their slots in the new record hold no
            // value to take over. Fields with a parent are not written on their own.
            if (F == nullptr || F->Ignore() || F->HasParent()) {
              continue;
            }
            Variant V;
            RS.GetFieldAsVariant(*F, NewBuf, V);
            RS.PutFieldAsVariant(*F, ItemBuf, V);
          }
          Entry.Status = SQL_ROW_UPDATED;
          ++FRowsDone;
        }
        // Freed whatever the count was; the values have been copied by now or are not wanted.
        FreeNewRecBuf(Row);
      } catch (...) {
        RecordRowFailure(RowNo);
      }
    }
    UpdateRecordStatus(Row);
  }
  if (Ird().RowsProcessedPtr != nullptr) {
    *Ird().RowsProcessedPtr = static_cast<SQLULEN>(FRowsProcessed);
  }
  return Affected;
}

// Deletes in a single step, as there are no new values to collect. The old record supplies the
// values the DELETE finds its row by.
bool TODBCStatement::DeleteRecords(TAppDesc *BookmarkRecord) {
  FRowsProcessed = 0;
  bool Affected = false;
  TRkRecordSet &RS = RecordSet();
  for (SQLULEN Row = FBindInfo.StartRow; Row <= FBindInfo.EndRow; ++Row) {
    if (EnterRow(Row, OpDelete, BookmarkRecord) && !IgnoreRecord()) {
      TRowStatus &Entry = FRowStatuses[static_cast<size_t>(Row)];
      const Int64 RowNo = static_cast<Int64>(Row) + 1;
      Entry.Status = SQL_ROW_ERROR;
      if (!RS.ItemIsValid(Entry.Item) || !RS.SetToItem(Entry.Item)) {
        AddRowError(RowNo, 0, TSQLState::ss24000);
        UpdateRecordStatus(Row);
        continue;
      }
      try {
        SaveOldRecord();
        MarkIgnoredFields(Row);
        const Int64 N = RunRowStatement(static_cast<Byte>(_TStatementType::_stDelete));
        if (N != 1) {
          AddRowError(RowNo, 0, TSQLState::ss01001);
        }
        if (N > 0) {
          FRowsProcessed += static_cast<SQLLEN>(N);
          Affected = true;
          // A copy of the pointer, because RemoveDeletedRow clears the item of each rowset entry
          // that shows the row, this one included.
          const PItemHeader Gone = Entry.Item;
          if (FCursorType == TCursorType::ctKeysetDriven) {
            // A keyset keeps the deleted row's place: later rowsets show it as a hole, and
            // the cursor's position stays where it was.
            RS.KeepAsHole(Gone);
          } else {
            RemoveDeletedRow(Gone);
          }
          // Set last, after the server and the row store have both dropped the row; a throw before
          // this point leaves the status an error.
          Entry.Status = SQL_ROW_DELETED;
          ++FRowsDone;
        }
      } catch (...) {
        RecordRowFailure(RowNo);
      }
    }
    UpdateRecordStatus(Row);
  }
  if (Ird().RowsProcessedPtr != nullptr) {
    *Ird().RowsProcessedPtr = static_cast<SQLULEN>(FRowsProcessed);
  }
  return Affected;
}

// Takes a deleted row out of the store and out of all that refers to it. The record set must stand
// on Gone, since DeleteRecord removes the current record; DeleteRecords has called SetToItem for
// that.
void TODBCStatement::RemoveDeletedRow(PItemHeader Gone) {
  TRkRecordSet &RS = RecordSet();
  const bool First = Gone->Prev() == nullptr;
  // Read before the deletion, after which Gone may no longer be dereferenced.
  const PItemHeader Before = Gone->Prev();
  // Forgotten while the item still exists, so that no bookmark leads to a removed row.
  FBookmarks.Forget(Gone);
  RS.DeleteRecord();
  // After the first row is deleted the position goes before the beginning, so that moving on
  // reaches the row that is now first.
  if (First && !RS.Bof()) {
    RS.SetToBegin();
  } else if (Before != nullptr && RS.GetCurrentItem() == Before) {
    // The record set has fallen back to the row before the deleted one, so it is moved past the
    // end and does not offer that row as current again.
    RS.SetToEnd();
  }
  // Gone is only compared here, not followed. The search does not stop at a match because
  // bookmarks can place one row at several places of the rowset.
  for (TRowStatus &Other : FRowStatuses) {
    if (Other.Item == Gone) {
      Other.Item = nullptr;
    }
  }
  if (FFirstItem == Gone) {
    FFirstItem = nullptr;
  }
}

// ---- Operations ----

SQLRETURN TODBCStatement::CompleteRowOperation(bool Affected, bool Started) {
  TODBCConnection &C = Connection();
  // Taken before the transaction is ended, so an error from the commit itself does not change
  // which branch is chosen.
  const bool Failed = ErrorRecorded();
  SQLRETURN Result = ReturnCode();
  if (Failed && FBindInfo.IsBulk && FRowsDone > 0) {
    // Some rows of a multirow operation failed, others were carried out; when none was, the
    // operation failed.
    Result = SQL_SUCCESS_WITH_INFO;
  }
  // A bulk operation keeps the rows that worked: with three rows of which one fails, two are
  // committed and the result is SQL_SUCCESS_WITH_INFO. A failed single-row operation is rolled
  // back instead, provided this operation started the transaction.
  if (Affected && (FBindInfo.IsBulk || !Failed)) {
    try {
      // In manual-commit mode the transaction stays open for the application to end.
      C.CommitImplicitTransaction();
    } catch (const Exception &E) {
      AddRecord(EndFailure(E));
      Result = SQL_ERROR;
    }
  } else if (Started) {
    try {
      C.RollbackImplicitTransaction();
    } catch (const Exception &E) {
      AddRecord(EndFailure(E));
      Result = SQL_ERROR;
    }
  }
  // Comes last, as the buffers and the ignore marks are needed until all rows are through.
  FreeRecordBuffers();
  return Result;
}

// Runs a row operation from start to end: saves the position, opens a transaction for a change,
// lets the loop for the operation do its rows, then restores the position and completes. When
// values are to come later it returns early, and FinishColumnData does the rest.
SQLRETURN TODBCStatement::RowOperation(SQLUSMALLINT Operation, TAppDesc *BookmarkRecord) {
  TPositionInfo Saved;
  StorePosition(Saved);
  bool Affected = false;
  bool Started = false;
  FRowsDone = 0;
  const bool Changes = Operation == OpUpdate || Operation == OpDelete || Operation == OpAdd ||
                       Operation == OpUpdateByBookmark || Operation == OpDeleteByBookmark;
  try {
    if (Changes) {
      // Tells whether this call opened a transaction; one that was already open is not rolled back
      // here.
      Started = Connection().StartImplicitTransaction();
    }
    switch (Operation) {
      case OpRefresh:
        RefreshRecords();
        break;
      case OpFetchByBookmark:
        FetchRecords(*BookmarkRecord);
        break;
      case OpDelete:
      case OpDeleteByBookmark:
        Affected = DeleteRecords(BookmarkRecord);
        break;
      case OpUpdate:
      case OpUpdateByBookmark:
      case OpAdd:
        AddOrUpdateRecords(Operation);
        // The only row has failed, so there is nothing to post and no point in asking for its
        // remaining values. A bulk operation goes on with its other rows.
        if (ErrorRecorded() && !FBindInfo.IsBulk) {
          break;
        }
        if (State() == TStatementState::ssNeedColumnData) {
          // The transaction stays open until the values have come.
          FRowOpStarted = Started;
          RestorePosition(Saved);
          // The search for missing values starts at the first row with column 0, and it needs both
          // set anew. The row buffers stay, since CompleteRowOperation is not reached on this
          // path.
          FCurRecNo = FBindInfo.StartRow;
          FPutDataInfo = TPutDataInfo();
          return SQL_NEED_DATA;
        }
        Affected = Operation == OpAdd ? PostAddedRecords() : PostUpdatedRecords(BookmarkRecord);
        break;
      default:
        break;
    }
  } catch (...) {
    // The frame records the failure.
    RestorePosition(Saved);
    if (Started) {
      try {
        Connection().RollbackImplicitTransaction();
      } catch (...) {  // the operation's own error is the one to report
      }
    }
    // PutRowValues may have left the state waiting for column data; without this the application
    // would be held to SQLParamData for an operation that is over.
    SetState(TStatementState::ssFetching);
    FreeRecordBuffers();
    throw;
  }
  RestorePosition(Saved);
  return CompleteRowOperation(Affected, Started);
}

// Refuses changes through a read-only cursor before anything is started. Positioning, refreshing
// and fetching by bookmark pass.
bool TODBCStatement::MayChangeRows(SQLUSMALLINT Operation) {
  const bool Changes = Operation == OpUpdate || Operation == OpDelete || Operation == OpAdd ||
                       Operation == OpUpdateByBookmark || Operation == OpDeleteByBookmark;
  if (Changes && FConcurrency == SQL_CONCUR_READ_ONLY) {
    AddError(TSQLState::ssHY092, u"The cursor is read-only (SQL_ATTR_CONCURRENCY): no row is changed");
    return false;
  }
  return true;
}

SQLRETURN TODBCStatement::ApiSetPos(SQLULEN RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT /*LockType*/) {
  TCallGuard Guard(*this);
  switch (State()) {
    case TStatementState::ssFetching:
      break;
    case TStatementState::ssNeedParamData:
    case TStatementState::ssParamDataAvailable:
    case TStatementState::ssNeedColumnData:
    case TStatementState::ssBoundColumns:
      AddError(TSQLState::ssHY010);
      return SQL_ERROR;
    default:
      AddError(TSQLState::ss24000);
      return SQL_ERROR;
  }
  if (Operation > OpAdd) {
    AddError(TSQLState::ssHY092);
    return SQL_ERROR;
  }
  // Row 0 passes this test and means the whole rowset. An added row may lie beyond the rows
  // fetched, as its values come from the bound buffers.
  if (Operation != OpAdd && RowNumber > FRowsFetched) {
    AddError(TSQLState::ssHY107);
    return SQL_ERROR;
  }
  // A forward-only cursor may be positioned within its rowset (to read a row's columns
  // with SQLGetData), but offers no other operation.
  if (FCursorType == TCursorType::ctForwardOnly && Operation != OpPosition) {
    AddError(TSQLState::ssHY109);
    return SQL_ERROR;
  }
  if (!MayChangeRows(Operation)) {
    return SQL_ERROR;
  }
  if (!CheckFieldDescriptors()) {
    return ReturnCode();
  }
  // The rowset is the one the last fetch (or bulk operation) made: SQLExtendedFetch makes
  // one of the rowset size, not of the array size.
  const SQLULEN ArraySize = FRowsetSize == 0 ? Ard().ArraySize : FRowsetSize;
  FBindInfo.Operation = Operation;
  if (RowNumber == 0) {
    FBindInfo.IsBulk = true;
    FBindInfo.StartRow = 0;
    // EndRow is inclusive: a rowset of 10 gives rows 0 to 9, while row number 3 alone gives 2 to
    // 2.
    FBindInfo.EndRow = ArraySize - 1;
  } else {
    FBindInfo.IsBulk = false;
    FBindInfo.StartRow = RowNumber - 1;
    FBindInfo.EndRow = RowNumber - 1;
  }
  if (FRowStatuses.size() <= FBindInfo.EndRow) {
    // New places are marked as having no row, so the loops can index the whole range and an added
    // row finds an entry for its status.
    FRowStatuses.resize(static_cast<size_t>(FBindInfo.EndRow) + 1, TRowStatus{nullptr, SQL_ROW_NOROW});
  }
  if (Operation == OpPosition) {
    if (RowNumber == 0) {
      AddError(TSQLState::ssHY109);
      return SQL_ERROR;
    }
    // The result is not needed: a failure has left its record, and ReturnCode reads that.
    SetToPosition(RowNumber - 1, OpPosition);
    return ReturnCode();
  }
  return RowOperation(Operation, nullptr);
}

SQLRETURN TODBCStatement::ApiBulkOperations(SQLSMALLINT Operation) {
  TCallGuard Guard(*this);
  if (!IsCursorState(State()) || State() == TStatementState::ssNeedColumnData ||
      State() == TStatementState::ssBoundColumns) {
    // Rows are changed through a result: without one there are no columns to take.
    AddError(State() == TStatementState::ssNeedColumnData || State() == TStatementState::ssBoundColumns ||
                     State() == TStatementState::ssNeedParamData
                 ? TSQLState::ssHY010
                 : TSQLState::ss24000);
    return SQL_ERROR;
  }
  // A negative number becomes a large one in the cast and is refused by the test below.
  const auto Op = static_cast<SQLUSMALLINT>(Operation);
  if (Op != OpAdd && Op != OpUpdateByBookmark && Op != OpDeleteByBookmark && Op != OpFetchByBookmark) {
    AddError(TSQLState::ssHY092);
    return SQL_ERROR;
  }
  if (!MayChangeRows(Op)) {
    return SQL_ERROR;
  }
  auto *BookmarkRecord = dynamic_cast<TAppDesc *>(Ard().Bookmark());
  // All operations but adding find their rows through the bookmark column, so that column must be
  // bound to a buffer.
  if (Op != OpAdd && (BookmarkRecord == nullptr || BookmarkRecord->DataPtr() == nullptr)) {
    AddError(TSQLState::ssHY092);
    return SQL_ERROR;
  }
  if (!CheckFieldDescriptors()) {
    return ReturnCode();
  }
  const SQLULEN ArraySize = Ard().ArraySize;
  FBindInfo.Operation = Op;
  FBindInfo.IsBulk = true;
  FBindInfo.StartRow = 0;
  FBindInfo.EndRow = ArraySize - 1;
  if (FRowStatuses.size() < ArraySize) {
    FRowStatuses.resize(static_cast<size_t>(ArraySize), TRowStatus{nullptr, SQL_ROW_NOROW});
  }
  // A later SQLSetPos on row 0 takes its range from this size, so the rowset must cover the rows
  // handled here; it is not made smaller.
  FRowsetSize = std::max(FRowsetSize, ArraySize);
  return RowOperation(Op, Op == OpAdd ? nullptr : BookmarkRecord);
}

// ---- Column data at execution ----

bool TODBCStatement::FindNotSuppliedColumnData(SQLPOINTER &DataPtr) {
  TODBCDescriptors &ARD = Ard();
  const Integer Columns = std::min(Ird().Count(), ARD.Count());
  // FCurRecNo and DescNo keep the place between calls. With two rows and columns 1 and 3 to be
  // sent, successive calls stop at column 1 and 3 of the first row, then of the second, and the
  // next one returns false.
  if (FCurRecNo < FBindInfo.StartRow) {
    FCurRecNo = FBindInfo.StartRow;
    FPutDataInfo = TPutDataInfo();
  }
  while (FCurRecNo <= FBindInfo.EndRow) {
    const SQLULEN Row = FCurRecNo;
    // A row without a new record was ignored or refused, so its values are not asked for.
    const bool Skipped = NewRecBuf(static_cast<Integer>(Row)) == nullptr;
    while (!Skipped && FPutDataInfo.DescNo < Columns) {
      // Advanced before the tests, so that the next call goes on with the column after the one
      // returned, and ApiPutData finds in DescNo the column its data belongs to.
      const Integer N = ++FPutDataInfo.DescNo;
      TAppDesc &Rec = ARD.GetAppItem(N);
      const SQLLEN *OctetLength = Rec.GetOctetLengthPtrByRow(Row);
      const SQLLEN *Indicator = Rec.GetIndicatorPtrByRow(Row);
      // A column is asked for when its length says so, unless a separate indicator array makes it
      // null; PutRowValues has already stored that null.
      if (OctetLength == nullptr || !IsDataAtExecLength(LoadLen(OctetLength)) ||
          (Indicator != nullptr && Indicator != OctetLength && LoadLen(Indicator) == SQL_NULL_DATA)) {
        continue;
      }
      FPutDataInfo.DataOffset = 0;
      DataPtr = Rec.GetDataPtrByRow(Row);
      return true;
    }
    FPutDataInfo = TPutDataInfo();
    // Stops on the last row and does not step past it, so FCurRecNo still names a row of the
    // operation afterwards.
    if (FCurRecNo == FBindInfo.EndRow) {
      break;
    }
    ++FCurRecNo;
  }
  SetState(TStatementState::ssBoundColumns);
  return false;
}

// The second half of a row operation that had to wait for column data: posts the collected rows
// and ends the transaction as RowOperation would have done. ApiParamData calls it once no value is
// missing.
SQLRETURN TODBCStatement::FinishColumnData() {
  const SQLUSMALLINT Operation = FBindInfo.Operation;
  // Taken over and cleared at once, so that the flag cannot pass to a later operation whichever
  // way this one ends.
  const bool Started = FRowOpStarted;
  FRowOpStarted = false;
  TAppDesc *BookmarkRecord = nullptr;
  if (Operation == OpUpdateByBookmark) {
    BookmarkRecord = dynamic_cast<TAppDesc *>(Ard().Bookmark());
    if (BookmarkRecord == nullptr) {
      SetState(TStatementState::ssFetching);
      AddError(TSQLState::ssHY092);
      return SQL_ERROR;
    }
  } else if (Operation != OpUpdate && Operation != OpAdd) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  TPositionInfo Saved;
  StorePosition(Saved);
  bool Affected = false;
  try {
    Affected = Operation == OpAdd ? PostAddedRecords() : PostUpdatedRecords(BookmarkRecord);
  } catch (...) {
    // The frame records the failure.
    RestorePosition(Saved);
    SetState(TStatementState::ssFetching);
    if (Started) {
      try {
        Connection().RollbackImplicitTransaction();
      } catch (...) {  // the operation's own error is the one to report
      }
    }
    FreeRecordBuffers();
    throw;
  }
  SetState(TStatementState::ssFetching);
  RestorePosition(Saved);
  return CompleteRowOperation(Affected, Started);
}

}  // namespace qn
