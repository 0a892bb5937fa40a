// Fetching rowsets into the application's bound buffers and reading single columns with
// SQLGetData: the members of TODBCStatement declared under "Fetching and column data".
#include <cstring>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/ctype/ODBCColumnConversion.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"
#include "rowstore/MemData.h"

namespace qn {

namespace {

// Fetch calls check the statement's state, plan a converter for the bound columns, place the
// record set by orientation, then walk up to ArraySize rows, converting values into the
// application's buffers and noting a status per row. The entry points turn the row and error
// counts that Fetch leaves behind into an ODBC return code. Positioning reads the previous
// rowset's entries, so those are replaced only once the new first row is known. Single-column
// reads work on the current row through a scratch descriptor record per column, and remember the
// read progress of one column at a time between calls.
constexpr SQLSMALLINT CBookmark = -27;  // SQL_C_BOOKMARK: an unsigned 64-bit bookmark
constexpr SQLLEN BookmarkSize = 8;

SQLRETURN Fail(TODBCObject &Obj, TSQLState State) {
  Obj.AddError(State);
  return SQL_ERROR;
}

// FetchStateCheck: the states the fetch functions admit. SQL_SUCCESS to go on.
SQLRETURN FetchStateCheck(TODBCStatement &S) {
  switch (S.State()) {
    // A statement still waiting for parameter or column data gets a sequence error; a state
    // without a cursor falls to the default and gets 24000 instead.
    case TStatementState::ssNeedParamData:
    case TStatementState::ssParamDataAvailable:
    case TStatementState::ssNeedColumnData:
      return Fail(S, TSQLState::ssHY010);
    case TStatementState::ssFetching:
    case TStatementState::ssBoundColumns:
    case TStatementState::ssFetched:
      return SQL_SUCCESS;
    default:
      return Fail(S, TSQLState::ss24000);
  }
}

// Callers copy exactly 8 bytes once this returns true, so a binary or default buffer must hold
// that many: a length of 7 is refused, 8 is accepted. The bookmark type implies its own size, so
// its length is not looked at.
bool BookmarkTypeAllowed(SQLSMALLINT CType, SQLLEN OctetLength) noexcept {
  return CType == CBookmark || ((CType == SQL_C_BINARY || CType == SQL_C_DEFAULT) && OctetLength >= BookmarkSize);
}

// Returns false for an unknown code and leaves Orientation untouched, so the caller must test the
// result before using it.
bool OrientationOf(SQLSMALLINT Code, TFetchOrientation &Orientation) noexcept {
  switch (Code) {
    case SQL_FETCH_NEXT:
      Orientation = TFetchOrientation::foNext;
      return true;
    case SQL_FETCH_FIRST:
      Orientation = TFetchOrientation::foFirst;
      return true;
    case SQL_FETCH_LAST:
      Orientation = TFetchOrientation::foLast;
      return true;
    case SQL_FETCH_PRIOR:
      Orientation = TFetchOrientation::foPrior;
      return true;
    case SQL_FETCH_ABSOLUTE:
      Orientation = TFetchOrientation::foAbsolute;
      return true;
    case SQL_FETCH_RELATIVE:
      Orientation = TFetchOrientation::foRelative;
      return true;
    case SQL_FETCH_BOOKMARK:
      Orientation = TFetchOrientation::foBookmark;
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Column conversion ----

TColumnContext TODBCStatement::ColumnContext() {
  // The context points into this statement and its record set, so it is built anew for each call
  // and must not be kept beyond it.
  TRkRecordSet &RS = RecordSet();
  TColumnContext Ctx;
  Ctx.Data = &RS;
  const void *Map = &RS.DataTypeMap();
  // The converter manager is looked up again only when the record set's type map is a different
  // object from the one the cached pointer came from.
  if (FRegistry == nullptr || FRegistryMap != Map) {
    FRegistry = &RS.DataTypeMap().GetConverterManager();
    FRegistryMap = Map;
  }
  Ctx.Registry = FRegistry;
  Ctx.FormatSettings = &FixedFormatSettings();
  Ctx.Diag = this;
  Ctx.FetchToOuterBuffer = RS.FetchToOuterBuffer();
  // A row a smart fetch holds the keys of only is read by GetNull, which fetches it.
  Ctx.NullFlags = RS.SmartFetchState() != TSmartFetchState::sfDataByKey;
  // A rowset of many cut values would otherwise post one record each.
  FCutRecorded = false;
  Ctx.CutRecorded = &FCutRecorded;
  return Ctx;
}

// Plans the conversion of the columns that have both a result column and a bound record: with 5
// result columns and 3 bound records, 3 are planned. Existing plans are reused, so repeated
// fetches with unchanged bindings skip the detection. Fetch calls this before it moves the record
// set, so a refused binding costs no rows.
bool TODBCStatement::CheckFieldDescriptors() {
  // In this state the plans and FBoundColumnCount are used as they stand.
  if (State() == TStatementState::ssBoundColumns) {
    return true;
  }
  TODBCDescriptors &ARD = Ard();
  TODBCDescriptors &IRD = Ird();
  const Integer Columns = std::min(IRD.Count(), ARD.Count());
  // Columns count from 1, so the vector has one slot more than there are columns and slot 0 stays
  // unused. It only grows; FBoundColumnCount keeps ConvertRow off leftover entries.
  if (FColumnPlans.size() < static_cast<size_t>(Columns) + 1) {
    FColumnPlans.resize(static_cast<size_t>(Columns) + 1);
  }
  const TColumnContext Ctx = ColumnContext();
  FBoundColumnCount = Columns;
  for (Integer I = 1; I <= Columns; ++I) {
    TAppDesc &Rec = ARD.GetAppItem(I);
    TIRDesc &Col = IRD.GetIRItem(I);
    TColumnPlan &Plan = FColumnPlans[static_cast<size_t>(I)];
    // A plan holds pointers to its record and field, so it is stale not only when the record was
    // edited but also when another descriptor or another result has put different objects in their
    // place.
    if (Rec.Changed() || Plan.Record != &Rec || Plan.Field != Col.FieldDesc()) {
      if (DetectColumnConverter(Ctx, Rec, Col, false, Plan, -1, I) != TSQLState::ssSuccess) {
        Rec.SetChanged(true);  // planned again, and refused again, before any row moves
        return false;
      }
    }
  }
  // An error already posted during this call also stops the fetch, even if the planning itself
  // succeeded.
  return ErrorCount() == 0;
}

// Converts the planned columns of one row into array element Row and returns the worst state met.
// A failing column does not stop the ones after it. Row counts from 0, while the row number handed
// on for diagnostics is Row + 1.
TSQLState TODBCStatement::ConvertRow(const TColumnContext &Ctx, PItemHeader Item, SQLULEN Row) {
  void *RecBuf = Item->RecordData();
  // When the record set fetches straight into the application's buffers, the values are already
  // there and must not be copied again.
  const bool CopyValue = !RecordSet().FetchToOuterBuffer();
  TSQLState Worst = TSQLState::ssSuccess;
  TColumnOutcome Outcome;
  for (Integer I = 1; I <= FBoundColumnCount; ++I) {
    const TColumnPlan &Plan = FColumnPlans[static_cast<size_t>(I)];
    // A plan without a record has nothing bound to convert.
    if (Plan.Record == nullptr) {
      continue;
    }
    const TSQLState State = ConvertColumn(Ctx, *Plan.Record, Plan, *Plan.Field, RecBuf, Row, CopyValue, 0,
                                          static_cast<Int64>(Row) + 1, I, Outcome);
    // This relies on TSQLState being ordered by severity, with ssSuccess lowest; Fetch uses the
    // same order when it merges in the bookmark's state.
    if (State > Worst) {
      Worst = State;
    }
  }
  return Worst;
}

// Writes the row's bookmark into the bound column 0. An unbound bookmark column counts as success,
// while an unsuitable type posts an error for this row and leaves its buffer alone.
TSQLState TODBCStatement::PutBookmarkColumn(PItemHeader Item, SQLULEN Row) {
  auto *Rec = dynamic_cast<TAppDesc *>(Ard().Bookmark());
  if (Rec == nullptr || Rec->DataPtr() == nullptr) {
    return TSQLState::ssSuccess;
  }
  if (!BookmarkTypeAllowed(Rec->GetConciseType(), Rec->GetOctetLength())) {
    AddRowError(static_cast<Int64>(Row) + 1, 0, TSQLState::ssHY003);
    return TSQLState::ssHY003;
  }
  const UInt64 Bookmark = FBookmarks.GetBookmark(Item);
  // The buffers belong to the application and may lie at any address, for instance with row-wise
  // binding, so the values are copied bytewise rather than assigned through a typed pointer.
  std::memcpy(Rec->GetDataPtrByRow(Row), &Bookmark, sizeof(Bookmark));
  // The indicator is written before the length on purpose of order: an application may point both
  // at one variable, which must end up holding 8 and not 0.
  if (SQLLEN *Ind = Rec->GetIndicatorPtrByRow(Row)) {
    const SQLLEN Zero = 0;
    std::memcpy(Ind, &Zero, sizeof(Zero));
  }
  if (SQLLEN *Len = Rec->GetOctetLengthPtrByRow(Row)) {
    std::memcpy(Len, &BookmarkSize, sizeof(BookmarkSize));
  }
  return TSQLState::ssSuccess;
}

// Returns 0 both for a null indicator and for a refused buffer; only the second posts an error, so
// a caller has to look at the diagnostics to tell them apart.
UInt64 TODBCStatement::ReadBookmark(SQLSMALLINT CType, const void *Data, const SQLLEN *Length,
                                    const SQLLEN *Indicator) {
  if (Indicator != nullptr && *Indicator == SQL_NULL_DATA) {
    return 0;
  }
  // Without a length pointer the buffer is taken to hold a whole bookmark of 8 bytes.
  const SQLLEN Octets = Length != nullptr ? *Length : BookmarkSize;
  if (Data == nullptr || !BookmarkTypeAllowed(CType, Octets)) {
    AddError(TSQLState::ssHY003);
    return 0;
  }
  UInt64 Bookmark = 0;
  std::memcpy(&Bookmark, Data, sizeof(Bookmark));
  return Bookmark;
}

// ---- Positioning ----

namespace {

// Back: moves the record set back up to Count rows; with StopAtFirst it stays on the first
// row of the result rather than going before it.
void MoveBack(TRkRecordSet &RS, SQLULEN Count, bool StopAtFirst) {
  for (SQLULEN I = 0; I < Count; ++I) {
    // The test comes before the step: from row 3 with Count 5, two steps reach row 1 and the third
    // pass returns there. Without StopAtFirst the third step goes before the start, which gives an
    // empty rowset.
    if (StopAtFirst && RS.GetCurrentItem() != nullptr && RS.GetCurrentItem() == RS.GetFirstItem()) {
      return;
    }
    RS.GetPriorRecord(nullptr);
    if (RS.Bof()) {
      return;
    }
  }
}

void MoveForward(TRkRecordSet &RS, SQLULEN Count) {
  for (SQLULEN I = 0; I < Count; ++I) {
    RS.GetNextRecord(nullptr);
    // Stepping on from the end would gain nothing, so an offset far beyond the result costs no
    // more than the rows that are left.
    if (RS.Eof()) {
      return;
    }
  }
}

// The subtraction is done unsigned because negating the smallest SQLLEN would overflow. For -5 it
// wraps round to 5, and for the smallest value it gives the right magnitude too.
SQLULEN Magnitude(SQLLEN Offset) noexcept {
  return Offset < 0 ? static_cast<SQLULEN>(0) - static_cast<SQLULEN>(Offset) : static_cast<SQLULEN>(Offset);
}

}  // namespace

// Item is both input and output: if the record set answers with another item, the caller gets that
// one and the record set is placed on it, so that the next step starts from the row actually used.
// False means no row could be had.
bool TODBCStatement::EnsureRowFetched(PItemHeader &Item) {
  TRkRecordSet &RS = RecordSet();
  const PItemHeader Requested = Item;
  if (!RS.EnsureItemFetched(Item)) {
    return false;
  }
  if (Item != Requested) {
    RS.SetToItem(Item);
  }
  return true;
}

// Gives the row's number in the whole result, counted from 1, or 0 when unknown. With an order of
// 3 among the rows held and an offset of 100, the row is number 103.
SQLULEN TODBCStatement::CurrentRowNumber() {
  if (FCurrentItem == nullptr) {
    return 0;
  }
  // An item's order counts the rows still held; the offset those let go of.
  const Int64 Number = static_cast<Int64>(FCurrentItem->Order()) + RecordSet().RecordNoOffset();
  return Number > 0 ? static_cast<SQLULEN>(Number) : 0;
}

// Places the record set on the last row of the rowset that is still valid and returns its index
// from 0, or -1 if none is left. Moving the record set is the point of the call, not a side effect
// to ignore.
Integer TODBCStatement::PlaceOnRowsetEnd() {
  TRkRecordSet &RS = RecordSet();
  for (size_t I = FRowStatuses.size(); I-- > 0;) {
    PItemHeader Item = FRowStatuses[I].Item;
    if (Item != nullptr && RS.ItemIsValid(Item) && RS.SetToItem(Item)) {
      return static_cast<Integer>(I);
    }
  }
  return -1;
}

// The counterpart from the front: an index above 0 tells the caller that the rows before it have
// gone, which the relative fetch takes into account.
Integer TODBCStatement::PlaceOnRowset() {
  TRkRecordSet &RS = RecordSet();
  for (size_t I = 0; I < FRowStatuses.size(); ++I) {
    PItemHeader Item = FRowStatuses[I].Item;
    if (Item != nullptr && RS.ItemIsValid(Item) && RS.SetToItem(Item)) {
      return static_cast<Integer>(I);
    }
  }
  return -1;
}

// Reads one rowset. True means the fetch was carried out, even if no row came or every row failed;
// callers judge that from FRowsFetched and FFetchErrorCount. Orientation and bindings are checked
// before the record set moves.
bool TODBCStatement::Fetch(TFetchOrientation Orientation, SQLLEN Offset) {
  InitFetchRows();
  if (FCursorType == TCursorType::ctForwardOnly && Orientation != TFetchOrientation::foNext) {
    AddError(TSQLState::ssHY106);
    return false;
  }
  if (Orientation == TFetchOrientation::foBookmark && FUseBookmarks == TUseBookmarks::ubOff) {
    AddError(TSQLState::ssHY106);
    return false;
  }
  if (!CheckFieldDescriptors()) {
    return false;
  }
  TRkRecordSet &RS = RecordSet();
  const SQLULEN ArraySize = Ard().ArraySize;
  FCurRecNo = 0;
  // A rowset placed from the end is placed again when rows of its window were gone from
  // the server: they leave the result only as their window is read.
  auto PlaceFromEnd = [&](SQLULEN Back, bool StopAtFirst) {
    // From behind the end, Back steps lead to the first row wanted: with 10 rows and Back 3 that
    // is row 8, so the rowset is rows 8 to 10.
    RS.SetToEnd();
    MoveBack(RS, Back, StopAtFirst);
    // A changed record count means rows vanished while the window was read, so the distance from
    // the end is wrong and is walked again. The bound on attempts keeps a result that goes on
    // shrinking from holding the call forever.
    for (int Attempt = 0; Attempt < 4; ++Attempt) {
      const Integer Before = RS.GetRecordCount();
      PItemHeader Item = RS.GetCurrentItem();
      if (Item == nullptr || !EnsureRowFetched(Item) || RS.GetRecordCount() == Before) {
        return;
      }
      RS.SetToEnd();
      MoveBack(RS, Back, StopAtFirst);
    }
  };
  switch (Orientation) {
    case TFetchOrientation::foNext:
      if (FCursorType != TCursorType::ctForwardOnly && !FRowStatuses.empty() && FRowsetSize != 0) {
        // On from the rowset's last row still held: a row operation since the fetch may
        // have placed the record set elsewhere. A rowset that ended short left the
        // cursor after the end.
        if (FRowStatuses.size() < FRowsetSize) {
          RS.SetToEnd();
          break;
        }
        if (PlaceOnRowsetEnd() >= 0) {
          RS.GetNextRecord(nullptr);
          break;
        }
      }
      // On from the rowset's last row, unless the rowset ended short of it (or its rows
      // left the result, which placed the record set on their successor).
      if (RS.Bof() || FRowsetSize == 0 || (FRowStatuses.size() >= FRowsetSize && FRowStatuses.back().Item != nullptr)) {
        RS.GetNextRecord(nullptr);
      }
      break;
    case TFetchOrientation::foPrior:
      // From a rowset that starts at the first row the cursor goes before the start, so a
      // loop reading backwards ends.
      if (PlaceOnRowset() >= 0 && RS.GetCurrentItem() == RS.GetFirstItem()) {
        RS.SetToBegin();
      } else {
        MoveBack(RS, ArraySize, true);
      }
      break;
    case TFetchOrientation::foFirst:
      RS.SetToBegin();
      RS.GetNextRecord(nullptr);
      break;
    case TFetchOrientation::foLast:
      PlaceFromEnd(ArraySize, true);
      break;
    case TFetchOrientation::foAbsolute:
      // Row 0 lies before the start, so the fetch finds no current row and returns an empty
      // rowset.
      if (Offset == 0) {
        RS.SetToBegin();
      } else if (Offset > 0) {
        RS.SetToBegin();
        MoveForward(RS, Magnitude(Offset));
      } else {
        // Going back past the first row is forgiven only within one rowset's size. With 4 rows and
        // offset -5, an array of 10 starts at row 1, while an array of 3 ends before the start
        // with no rows.
        PlaceFromEnd(Magnitude(Offset), Magnitude(Offset) <= ArraySize);
      }
      break;
    case TFetchOrientation::foRelative: {
      const Integer Index = PlaceOnRowset();
      if (Offset > 0) {
        // If the rowset's first rows are gone, the record set already stands on a later row, and
        // that move counts as one step. Offset 3 then takes 2 more steps. Offset 0 moves nothing
        // and reads again from the row found.
        MoveForward(RS, Index <= 0 ? Magnitude(Offset) : Magnitude(Offset) - 1);
      } else if (Offset < 0) {
        MoveBack(RS, Magnitude(Offset), Magnitude(Offset) <= ArraySize);
      }
      break;
    }
    case TFetchOrientation::foBookmark: {
      if (FBookmarkPtr == nullptr) {
        AddError(TSQLState::ssHY111);
        return false;
      }
      UInt64 Bookmark = 0;
      std::memcpy(&Bookmark, FBookmarkPtr, sizeof(Bookmark));
      PItemHeader Item = FBookmarks.GetRecord(Bookmark);
      // A bookmark may name a row that has since left the result, so the item is checked before
      // the record set is placed on it.
      if (Item == nullptr || !RS.ItemIsValid(Item) || !RS.SetToItem(Item)) {
        AddError(TSQLState::ssHY111);
        return false;
      }
      if (Offset > 0) {
        MoveForward(RS, Magnitude(Offset));
      } else if (Offset < 0) {
        MoveBack(RS, Magnitude(Offset), Magnitude(Offset) <= ArraySize);
      }
      break;
    }
  }
  PItemHeader First = RS.GetCurrentItem();
  // A row the server no longer has leaves the result; the rowset starts at its neighbour.
  if (First != nullptr && !EnsureRowFetched(First)) {
    First = nullptr;
  }

  // A forward-only result lets go of the blocks already read, so memory stays bounded.
  // Bookmark numbers name rows by their items, so the blocks stay while bookmarks are on.
  if (FCursorType == TCursorType::ctForwardOnly && !RS.FetchToOuterBuffer() && RS.IndexFieldCount() == 0 &&
      FUseBookmarks == TUseBookmarks::ubOff && FRowsetSize != 0 && FCurrentItem != nullptr &&
      (First == nullptr || First->Block() != FCurrentItem->Block())) {
    RS.FreePrevBlocks();
  }

  FFirstItem = First;
  FCurrentItem = First;
  FExtendedFetchStatuses = nullptr;
  FRowsFetched = 0;
  FFetchErrorCount = 0;
  // Entries are made for the rows that come, not for the whole array: an application may
  // ask for far more rows than the result has.
  FRowStatuses.clear();
  // This keeps the size asked for, not the number of rows that come; comparing it with
  // FRowStatuses.size() is how the next fetch knows that this one ended short.
  FRowsetSize = ArraySize;
  ResetNeedGetData();
  ResetNeedPutData();
  ResetGetParamData();

  const bool WithBookmarks = FUseBookmarks != TUseBookmarks::ubOff;
  const TColumnContext Ctx = ColumnContext();
  SQLUSMALLINT *StatusArray = Ird().ArrayStatusPtr;
  PItemHeader Item = First;
  for (SQLULEN R = 0; R < ArraySize && Item != nullptr; ++R) {
    TRowStatus &Entry = FRowStatuses.emplace_back();
    Entry.Item = Item;
    TSQLState Worst = TSQLState::ssSuccess;
    if (RS.IsHole(Item)) {
      // Deleted through the cursor: the row keeps its place, its buffers are left alone.
      Entry.Status = SQL_ROW_DELETED;
    } else {
      if (WithBookmarks) {
        Worst = PutBookmarkColumn(Item, R);
      }
      // With data retrieval off, rows are still counted and given a status, but no column value is
      // converted.
      if (FRetrieveData) {
        Worst = std::max(Worst, ConvertRow(Ctx, Item, R));
      }
      Entry.Status = RowStatusFromState(Worst);
    }
    if (Entry.Status == SQL_ROW_ERROR) {
      ++FFetchErrorCount;
    }
    // Rows in error and deleted rows count as fetched too, so this stays in step with the entries
    // and the array index.
    ++FRowsFetched;
    if (StatusArray != nullptr) {
      StatusArray[R] = Entry.Status;
    }
    // No step is taken after the last element, which leaves the record set on the rowset's last
    // row, where the next foNext expects it.
    if (R + 1 < ArraySize) {
      RS.GetNextRecord(nullptr);
      Item = RS.GetCurrentItem();
      if (Item != nullptr && !EnsureRowFetched(Item)) {
        Item = nullptr;
      }
    }
  }
  if (StatusArray != nullptr) {
    // The elements beyond the rows fetched are marked too: with an array of 5 and 3 rows, elements
    // 3 and 4 are set.
    std::fill(StatusArray + FRowsFetched, StatusArray + ArraySize, static_cast<SQLUSMALLINT>(SQL_ROW_NOROW));
  }
  if (Ird().RowsProcessedPtr != nullptr) {
    *Ird().RowsProcessedPtr = FRowsFetched;
  }
  return true;
}

// ---- Entry points ----

SQLRETURN TODBCStatement::ApiFetch() {
  TCallGuard Guard(*this);
  if (FetchStateCheck(*this) == SQL_ERROR) {
    return SQL_ERROR;
  }
  if (!Fetch(TFetchOrientation::foNext, 0)) {
    return SQL_ERROR;
  }
  // With no rows both counts are 0 and this is true, so an error without rows gives SQL_ERROR, and
  // no rows without an error gives SQL_NO_DATA.
  const bool AllFailed = FFetchErrorCount == FRowsFetched;
  if (ErrorCount() > 0 && AllFailed) {
    return SQL_ERROR;
  }
  if (FRowsFetched == 0) {
    return SQL_NO_DATA;
  }
  // At least one row came through here, so errors of single rows are reported as information, not
  // as failure of the call.
  return ReturnCode() == SQL_ERROR ? SQL_SUCCESS_WITH_INFO : ReturnCode();
}

SQLRETURN TODBCStatement::ApiFetchScroll(SQLSMALLINT Orientation, SQLLEN Offset) {
  TCallGuard Guard(*this);
  bool Fetched = false;
  return FetchScroll(Orientation, Offset, Fetched);
}

// Shared by the two scrolling entry points, which hold the call guard. Fetched tells a refused
// call from one that ran and had all its rows fail, since both return SQL_ERROR.
SQLRETURN TODBCStatement::FetchScroll(SQLSMALLINT Orientation, SQLLEN Offset, bool &Fetched) {
  Fetched = false;
  if (FetchStateCheck(*this) == SQL_ERROR) {
    return SQL_ERROR;
  }
  TFetchOrientation O{};
  if (!OrientationOf(Orientation, O)) {
    return Fail(*this, TSQLState::ssHY106);
  }
  if (!Fetch(O, Offset)) {
    return SQL_ERROR;
  }
  Fetched = true;
  if (FRowsFetched > 0 && FFetchErrorCount == FRowsFetched) {
    return SQL_ERROR;
  }
  if (FRowsFetched == 0) {
    return SQL_NO_DATA;
  }
  return ReturnCode() == SQL_ERROR ? SQL_SUCCESS_WITH_INFO : ReturnCode();
}

SQLRETURN TODBCStatement::ApiExtendedFetch(SQLUSMALLINT Orientation, SQLLEN Offset, SQLULEN *RowCount,
                                           SQLUSMALLINT *RowStatusArray) {
  TCallGuard Guard(*this);
  TODBCDescriptors &ARD = Ard();
  const SQLULEN Saved = ARD.ArraySize;
  // This call takes its rowset size from RowsetSize, but Fetch reads ArraySize, so the value is
  // swapped for the duration of the fetch and put back on every way out, exceptions included.
  ARD.ArraySize = ARD.RowsetSize;
  SQLRETURN Result = SQL_ERROR;
  bool Fetched = false;
  try {
    Result = FetchScroll(static_cast<SQLSMALLINT>(Orientation), Offset, Fetched);
  } catch (...) {
    ARD.ArraySize = Saved;
    throw;
  }
  ARD.ArraySize = Saved;
  if (!Fetched) {
    return Result;
  }
  // Fetch clears this pointer, so it can be set only afterwards.
  FExtendedFetchStatuses = RowStatusArray;
  // Here a rowset whose rows all failed is still a fetched rowset: the failure shows in the row
  // statuses and in 01S01.
  if (Result == SQL_ERROR && FRowsFetched > 0 && FFetchErrorCount == FRowsFetched) {
    Result = SQL_SUCCESS_WITH_INFO;
  }
  if (RowCount != nullptr) {
    *RowCount = FRowsFetched;
  }
  const bool AnyFailed = FFetchErrorCount != 0;
  if (AnyFailed) {
    AddError(TSQLState::ss01S01);
  }
  if (RowStatusArray != nullptr) {
    for (size_t R = 0; R < FRowStatuses.size(); ++R) {
      SQLUSMALLINT Status = FRowStatuses[R].Status;
      // Once any row has failed, rows that only carry information are reported as plain successes;
      // the statement's own entries keep the original status.
      if (AnyFailed && Status == SQL_ROW_SUCCESS_WITH_INFO) {
        Status = SQL_ROW_SUCCESS;
      }
      RowStatusArray[R] = Status;
    }
    if (FRowStatuses.size() < FRowsetSize) {
      std::fill(RowStatusArray + FRowStatuses.size(), RowStatusArray + FRowsetSize,
                static_cast<SQLUSMALLINT>(SQL_ROW_NOROW));
    }
  }
  if (Result == SQL_SUCCESS && AnyFailed) {
    Result = SQL_SUCCESS_WITH_INFO;
  }
  return Result;
}

SQLRETURN TODBCStatement::ApiGetData(SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                     SQLLEN BufferLength, SQLLEN *StrLenOrInd) {
  TCallGuard Guard(*this);
  switch (State()) {
    case TStatementState::ssInactive:
    case TStatementState::ssNeedParamData:
    case TStatementState::ssNeedColumnData:
      return Fail(*this, TSQLState::ssHY010);
    case TStatementState::ssFetching:
      break;
    // Between executions that return parameters, the same call reads output parameters, with
    // checks against the parameter descriptor instead of the result's.
    case TStatementState::ssParamDataAvailable: {
      if (ColumnNumber > Ipd().Count()) {
        return Fail(*this, TSQLState::ss07009);
      }
      if (TargetValue == nullptr) {
        return Fail(*this, TSQLState::ssHY009);
      }
      if (BufferLength < 0) {
        return Fail(*this, TSQLState::ssHY090);
      }
      SQLLEN Length = 0;
      bool NoData = false;
      GetDataFromParam(ColumnNumber, TargetType, TargetValue, BufferLength, Length, NoData);
      // When there is no more data, the application's length variable is left as it was.
      if (StrLenOrInd != nullptr && !NoData) {
        *StrLenOrInd = Length;
      }
      if (HasError()) {
        return SQL_ERROR;
      }
      return NoData ? SQL_NO_DATA : ReturnCode();
    }
    default:
      return Fail(*this, TSQLState::ss24000);
  }
  // Column 0 passes this test on purpose; GetDataFromField treats it as the bookmark.
  if (ColumnNumber > Ird().Count()) {
    return Fail(*this, TSQLState::ss07009);
  }
  if (TargetValue == nullptr) {
    return Fail(*this, TSQLState::ssHY009);
  }
  if (BufferLength < 0) {
    return Fail(*this, TSQLState::ssHY090);
  }
  bool NoData = false;
  GetDataFromField(ColumnNumber, TargetType, TargetValue, BufferLength, StrLenOrInd, NoData);
  if (HasError()) {
    return SQL_ERROR;
  }
  if (NoData) {
    return SQL_NO_DATA;
  }
  return ReturnCode();
}

// Reads the next piece of one column of the current row. Errors are posted and not returned, so
// callers test HasError() before they look at NoData.
void TODBCStatement::GetDataFromField(Integer FieldNo, SQLSMALLINT CType, SQLPOINTER DataPtr, SQLLEN OctetLength,
                                      SQLLEN *IndicatorPtr, bool &NoData) {
  NoData = false;
  if (FCurrentItem == nullptr) {
    AddError(TSQLState::ss24000);
    return;
  }
  TODBCDescriptors &IRD = Ird();
  if (FieldNo > IRD.Count()) {
    AddError(TSQLState::ss07009);
    return;
  }
  if (FieldNo == 0) {
    if (FUseBookmarks == TUseBookmarks::ubOff) {
      AddError(TSQLState::ss07009);
      return;
    }
    if (!BookmarkTypeAllowed(CType, OctetLength)) {
      AddError(TSQLState::ssHY003);
      return;
    }
    const UInt64 Bookmark = FBookmarks.GetBookmark(FCurrentItem);
    std::memcpy(DataPtr, &Bookmark, sizeof(Bookmark));
    if (IndicatorPtr != nullptr) {
      *IndicatorPtr = BookmarkSize;
    }
    return;
  }
  // Progress is held for one column only. Reading column 2 again goes on where it stopped, or
  // reports no data once it was returned in full; reading column 3 in between makes column 2 start
  // over.
  if (FGetDataInfo.FieldNo == FieldNo) {
    if (FGetDataInfo.IsReturned) {
      NoData = true;
      return;
    }
  } else {
    FGetDataInfo = TGetDataInfo{};
    FGetDataInfo.FieldNo = FieldNo;
  }
  TIRDesc &Column = IRD.GetIRItem(FieldNo);
  TFieldDesc *Field = Column.FieldDesc();
  const Word DataType = Field->DataType();
  TODBCDescriptors &ARD = Ard();
  TAppDesc *Bound = FieldNo <= ARD.Count() ? &ARD.GetAppItem(FieldNo) : nullptr;
  SQLSMALLINT Concise = 0;
  bool FromBound = false;  // the precision and scale come from the bound record
  if (CType == SQL_ARD_TYPE) {
    if (Bound == nullptr) {
      AddError(TSQLState::ss07009);
      return;
    }
    Concise = ResolveIntegerCType(Bound->GetConciseType(), DataType);
    FromBound = true;
  } else {
    Concise = ResolveIntegerCType(CType, DataType);
    // When the caller names the type itself, the bound record supplies precision and scale only
    // for the types listed; otherwise both count as 0 and are not set on the scratch record.
    FromBound = Bound != nullptr && (Concise == SQL_C_NUMERIC || Concise == 3 || Concise == SQL_C_FLOAT ||
                                     Concise == SQL_C_DOUBLE || Concise == 6);
  }
  const SmallInt Precision = FromBound ? Bound->GetPrecision() : 0;
  const SmallInt Scale = FromBound ? Bound->GetScale() : 0;

  // Each column keeps its own scratch record and plan: a call like the column's last one
  // only moves the buffers.
  if (FGetDataPlans.size() <= static_cast<size_t>(FieldNo)) {
    FGetDataPlans.resize(static_cast<size_t>(FieldNo) + 1);
  }
  TGetDataPlan &Entry = FGetDataPlans[static_cast<size_t>(FieldNo)];
  if (Entry.Scratch == nullptr) {
    Entry.Scratch = std::make_unique<TAppDesc>(FOrigIRDs.get());
  }
  TAppDesc &Scratch = *Entry.Scratch;
  TColumnContext Ctx = ColumnContext();
  Ctx.PieceText = &FGetDataInfo.Text;
  // The plan depends on all of these values, so a difference in any of them forces a new one. The
  // data and indicator pointers are left out because they are set on every call.
  const bool Same = Entry.Valid && !Scratch.Changed() && Entry.CType == Concise && Entry.OctetLength == OctetLength &&
                    Entry.FromBound == FromBound && Entry.Precision == Precision && Entry.Scale == Scale &&
                    Entry.Field == Field && Entry.OuterBuffer == Ctx.FetchToOuterBuffer;
  if (!Same) {
    // The scratch record is about to change while the entry still describes the old setup.
    // Clearing the mark first means an early return below cannot leave an entry that looks usable.
    Entry.Valid = false;
    Scratch.SetConciseType(Concise);
    if (FromBound) {
      Scratch.SetPrecision(Precision);
      Scratch.SetScale(Scale);
    }
    Scratch.SetOctetLength(OctetLength);
  }
  if (!Scratch.SetDataPtr(DataPtr)) {
    AddError(TSQLState::ssHY003);
    return;
  }
  Scratch.SetIndicatorPtr(IndicatorPtr);
  // Without an indicator from the caller the length goes to a member, so the conversion still has
  // somewhere to write it.
  Scratch.SetOctetLengthPtr(IndicatorPtr != nullptr ? IndicatorPtr : &FGetDataLength);
  if (!Same) {
    if (DetectColumnConverter(Ctx, Scratch, Column, false, Entry.Plan, 1, FieldNo) != TSQLState::ssSuccess ||
        ErrorCount() > 0) {
      // The next call plans again.
      Scratch.SetChanged(true);
      return;
    }
    Entry.Valid = true;
    Entry.CType = Concise;
    Entry.OctetLength = OctetLength;
    Entry.FromBound = FromBound;
    Entry.Precision = Precision;
    Entry.Scale = Scale;
    Entry.Field = Field;
    Entry.OuterBuffer = Ctx.FetchToOuterBuffer;
  }
  PItemHeader Row = FCurrentItem;
  // A neighbouring row is no substitute here: if the current row is gone, the read fails and the
  // statement has no current row, so further reads get 24000 until a fetch sets one.
  if (!EnsureRowFetched(Row) || Row != FCurrentItem) {
    FCurrentItem = nullptr;
    AddError(TSQLState::ssHY109, u"Record is not found");
    return;
  }
  ReadColumnPiece(Ctx, Scratch, Entry.Plan, *Field, FCurrentItem->RecordData(), FieldNo, FGetDataInfo.DataOffset,
                  FGetDataInfo.IsReturned, NoData);
}

}  // namespace qn
