// The statement entry points that check the state machine and answer from the statement,
// and the statement attributes.
#include <algorithm>
#include <cstdint>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

namespace {

using S = TStatementState;

// Lets the entry points below name the exact states they refuse, so those tests do not depend on
// the order in which TStatementState lists its values.
bool In(TStatementState State, std::initializer_list<TStatementState> States) {
  for (TStatementState Each : States) {
    if (Each == State) {
      return true;
    }
  }
  return false;
}

// Attribute values are pointer-sized; enumerated ones are read from their low 32 bits.
SQLULEN AsULen(SQLPOINTER Value) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(Value)); }
// Dropping the high half makes stray upper bits harmless: on a 64-bit platform 0x100000002 is read
// as 2. Sizes and counts that may need the full width go through AsULen instead.
SQLUINTEGER AsEnum(SQLPOINTER Value) { return static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(Value)); }

// The inverse of SetCursorType, used when SQL_ATTR_CURSOR_TYPE is read. The switch has no default,
// so the last return answers for a value outside the enumeration.
SQLULEN CursorTypeCode(TCursorType Type) {
  switch (Type) {
    case TCursorType::ctForwardOnly:
      return SQL_CURSOR_FORWARD_ONLY;
    case TCursorType::ctKeysetDriven:
      return SQL_CURSOR_KEYSET_DRIVEN;
    case TCursorType::ctDynamic:
      return SQL_CURSOR_DYNAMIC;
    case TCursorType::ctStatic:
      return SQL_CURSOR_STATIC;
  }
  return SQL_CURSOR_FORWARD_ONLY;
}

// These three numbers are accepted by the table as ignored attributes: setting them succeeds
// without effect. 1230 can also be read, while reading 1227 or 1228 gives HYC00.
constexpr SQLINTEGER AttrNoStandardName1227 = 1227;
constexpr SQLINTEGER AttrNoStandardName1228 = 1228;
constexpr SQLINTEGER AttrNoStandardName1230 = 1230;

using TStmt = TODBCStatement;

// TStmtAttrKind: what an attribute's value is.
enum class TStmtAttrKind : Byte {
  akNumber,      // a count, size or enumeration, read back as SQLULEN
  akPointer,     // an application address, kept as given
  akDescriptor,  // a descriptor handle
  akIgnored,     // taken without effect; reading it succeeds and writes nothing
};

// TStmtAttrRule: when an attribute may be used.
enum class TStmtAttrRule : Byte {
  arAnyState,
  arBeforePrepare,  // set only before preparation: HY011 once prepared, 24000 with a result
  arCurrentRow,     // read only on a current row of an open result, else 24000
};

// TStmtAttrEntry: one statement attribute. Set answers ssSuccess or the state it refuses
// the value with (warnings it records itself); a missing Get or Set is HYC00.
struct TStmtAttrEntry {
  SQLINTEGER Attribute;
  // GetStmtAttr branches only on akIgnored; the other kinds all go back to the application as one
  // SQLULEN.
  TStmtAttrKind Kind;
  TStmtAttrRule Rule;
  // Addresses and handles are turned into SQLULEN too, so one function type serves the whole
  // table. GetStmtAttr tests for null before calling.
  SQLULEN (*Get)(TStmt &S);
  // Receives the application's raw argument and decodes it itself with AsULen, AsEnum or a pointer
  // cast. Null marks a read-only attribute.
  TSQLState (*Set)(TStmt &S, SQLPOINTER Value);
};

constexpr TSQLState Taken = TSQLState::ssSuccess;

SQLULEN Address(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }
// A non-null Get is what makes an attribute readable. For ignored entries it is never called,
// since GetStmtAttr returns first; for plain numbers such as SQL_ATTR_MAX_LENGTH its 0 is the
// value reported.
SQLULEN NoValue(TStmt &) { return 0; }
// Exists so that Set is not null, which SetStmtAttr would answer with HYC00.
TSQLState Ignore(TStmt &, SQLPOINTER) { return Taken; }

// The cursor type is the one stored value behind three attributes: type, scrollability and
// sensitivity. Each setter may therefore change what the other two report, and the order in which
// an application sets them matters.
TSQLState SetCursorType(TStmt &S, SQLPOINTER Value) {
  switch (AsEnum(Value)) {
    case SQL_CURSOR_FORWARD_ONLY:
      S.SetCursorType(TCursorType::ctForwardOnly);
      return Taken;
    case SQL_CURSOR_KEYSET_DRIVEN:
      S.SetCursorType(TCursorType::ctKeysetDriven);
      return Taken;
    case SQL_CURSOR_DYNAMIC:
      S.SetCursorType(TCursorType::ctDynamic);
      return Taken;
    case SQL_CURSOR_STATIC:
      S.SetCursorType(TCursorType::ctStatic);
      return Taken;
    default:
      return TSQLState::ssHY024;
  }
}

TSQLState SetScrollable(TStmt &S, SQLPOINTER Value) {
  switch (AsEnum(Value)) {
    case SQL_NONSCROLLABLE:
      S.SetCursorType(TCursorType::ctForwardOnly);
      return Taken;
    case SQL_SCROLLABLE:
      // Static, keyset-driven and dynamic cursors already scroll, so an earlier choice among them
      // is kept. Only forward-only has to move, and it becomes static.
      if (S.CursorType() == TCursorType::ctForwardOnly) {
        S.SetCursorType(TCursorType::ctStatic);
      }
      return Taken;
    default:
      return TSQLState::ssHY024;
  }
}

TSQLState SetSensitivity(TStmt &S, SQLPOINTER Value) {
  switch (AsEnum(Value)) {
    // Leaves the cursor type alone. Reading the attribute afterwards still gives SQL_INSENSITIVE
    // or SQL_SENSITIVE, because the getter derives its answer from the type.
    case SQL_UNSPECIFIED:
      return Taken;
    case SQL_INSENSITIVE:
      // This also makes a forward-only statement scrollable, since SQL_ATTR_CURSOR_SCROLLABLE is
      // read from the same cursor type.
      S.SetCursorType(TCursorType::ctStatic);
      return Taken;
    case SQL_SENSITIVE:
      // Keyset-driven and dynamic both count as sensitive, so a keyset-driven choice is not
      // overwritten. Forward-only and static are raised to dynamic.
      if (S.CursorType() != TCursorType::ctKeysetDriven && S.CursorType() != TCursorType::ctDynamic) {
        S.SetCursorType(TCursorType::ctDynamic);
      }
      return Taken;
    default:
      return TSQLState::ssHY024;
  }
}

// SetConcurrency: rows change only through a cursor that is not read-only. A changed row
// is found by its key and the other values fetched, so neither locks nor row versions are
// used: both become SQL_CONCUR_VALUES.
TSQLState SetConcurrency(TStmt &S, SQLPOINTER Value) {
  switch (AsEnum(Value)) {
    case SQL_CONCUR_READ_ONLY:
    case SQL_CONCUR_VALUES:
      S.SetConcurrency(AsEnum(Value));
      return Taken;
    case SQL_CONCUR_LOCK:
    case SQL_CONCUR_ROWVER:
      S.SetConcurrency(SQL_CONCUR_VALUES);
      // The substitution is reported as a warning, so the result is still Taken; returning a state
      // instead would make SetStmtAttr fail the call.
      S.AddError(TSQLState::ss01S02);
      return Taken;
    default:
      return TSQLState::ssHY024;
  }
}

// SetAppDesc: an explicit descriptor of the same connection, the statement's own, or null
// for the own one again.
TSQLState SetAppDesc(TStmt &S, SQLPOINTER Value, bool Row) {
  // Stays null when the application passes null, and that null is what sends SetARDs or SetAPDs
  // back to the statement's own descriptor.
  TODBCDescriptors *Desc = nullptr;
  if (Value != nullptr) {
    Desc = IsValidHandle<TODBCDescriptors>(Value, true);
    // A descriptor belongs to one connection, so one whose parent differs from the statement's is
    // refused just like an invalid handle.
    if (Desc == nullptr || Desc->Parent() != S.Parent()) {
      return TSQLState::ssHY024;
    }
    // An automatically allocated descriptor is accepted only in its own role on its own statement.
    // Another statement's is refused, and so is this statement's own parameter descriptor when
    // given as the row descriptor.
    if (Desc->AllocType() == SQL_DESC_ALLOC_AUTO && Desc != (Row ? &S.OrigARDs() : &S.OrigAPDs())) {
      return TSQLState::ssHY017;
    }
  }
  if (Row) {
    S.SetARDs(Desc);
  } else {
    S.SetAPDs(Desc);
  }
  return Taken;
}

// The builders are constexpr so that the table is a compile-time constant, which the
// static_asserts after it need. Number takes a rule because some numeric attributes are bound to a
// statement state; Pointer and Descriptor entries are usable in any state.
constexpr TStmtAttrEntry Number(SQLINTEGER Attribute, SQLULEN (*Get)(TStmt &), TSQLState (*Set)(TStmt &, SQLPOINTER),
                                TStmtAttrRule Rule = TStmtAttrRule::arAnyState) {
  return {Attribute, TStmtAttrKind::akNumber, Rule, Get, Set};
}
constexpr TStmtAttrEntry Pointer(SQLINTEGER Attribute, SQLULEN (*Get)(TStmt &), TSQLState (*Set)(TStmt &, SQLPOINTER)) {
  return {Attribute, TStmtAttrKind::akPointer, TStmtAttrRule::arAnyState, Get, Set};
}
constexpr TStmtAttrEntry Descriptor(SQLINTEGER Attribute, SQLULEN (*Get)(TStmt &),
                                    TSQLState (*Set)(TStmt &, SQLPOINTER)) {
  return {Attribute, TStmtAttrKind::akDescriptor, TStmtAttrRule::arAnyState, Get, Set};
}
// Ignored: Readable false makes reading it HYC00.
constexpr TStmtAttrEntry Ignored(SQLINTEGER Attribute, bool Readable, TStmtAttrRule Rule = TStmtAttrRule::arAnyState) {
  return {Attribute, TStmtAttrKind::akIgnored, Rule, Readable ? NoValue : nullptr, Ignore};
}

// The statement attributes, sorted by number.
constexpr TStmtAttrEntry StmtAttrTable[] = {
    Number(
        SQL_ATTR_CURSOR_SENSITIVITY,
        [](TStmt &S) -> SQLULEN {
          // Must agree with SetSensitivity: the types reported as sensitive here are the ones that
          // setter leaves untouched for SQL_SENSITIVE.
          return S.CursorType() == TCursorType::ctForwardOnly || S.CursorType() == TCursorType::ctStatic
                     ? SQL_INSENSITIVE
                     : SQL_SENSITIVE;
        },
        SetSensitivity, TStmtAttrRule::arBeforePrepare),
    Number(
        SQL_ATTR_CURSOR_SCROLLABLE,
        [](TStmt &S) -> SQLULEN {
          return S.CursorType() == TCursorType::ctForwardOnly ? SQL_NONSCROLLABLE : SQL_SCROLLABLE;
        },
        SetScrollable, TStmtAttrRule::arBeforePrepare),
    Number(
        SQL_ATTR_QUERY_TIMEOUT, [](TStmt &S) { return static_cast<SQLULEN>(static_cast<Cardinal>(S.Timeout())); },
        [](TStmt &S, SQLPOINTER V) {
          // The timeout is kept signed. The getter goes through Cardinal before widening, so a
          // value with the top bit set is not sign-extended into a huge SQLULEN when read back.
          S.SetTimeout(static_cast<Integer>(AsEnum(V)));
          return Taken;
        }),
    Number(
        SQL_ATTR_MAX_ROWS, [](TStmt &S) { return S.MaxRows(); },
        [](TStmt &S, SQLPOINTER V) {
          // The limit is stored whatever the state; an open cursor only adds the warning.
          S.SetMaxRows(AsULen(V));
          if (IsCursorState(S.State())) {
            S.AddError(TSQLState::ss01S02);  // taken for the next result
          }
          return Taken;
        }),
    Ignored(SQL_ATTR_NOSCAN, true),
    Number(SQL_ATTR_MAX_LENGTH, NoValue,
           [](TStmt &S, SQLPOINTER) {
             S.AddError(TSQLState::ss01S02);  // values are never cut: 0 stays
             return Taken;
           }),
    // Every call runs synchronously: that setting is the only one there is.
    Number(
        SQL_ATTR_ASYNC_ENABLE, [](TStmt &) -> SQLULEN { return SQL_ASYNC_ENABLE_OFF; },
        [](TStmt &, SQLPOINTER V) { return AsULen(V) == SQL_ASYNC_ENABLE_OFF ? Taken : TSQLState::ssHYC00; }),
    Number(
        SQL_BIND_TYPE, [](TStmt &S) { return static_cast<SQLULEN>(S.Ard().BindType); },
        [](TStmt &S, SQLPOINTER V) {
          // Binding settings live in the descriptor, not in the statement. After
          // SQL_ATTR_APP_ROW_DESC selects another descriptor, reading this attribute gives that
          // descriptor's value.
          S.Ard().BindType = static_cast<SQLLEN>(AsULen(V));
          return Taken;
        }),
    Number(
        SQL_ATTR_CURSOR_TYPE, [](TStmt &S) { return CursorTypeCode(S.CursorType()); }, SetCursorType,
        TStmtAttrRule::arBeforePrepare),
    Number(
        SQL_ATTR_CONCURRENCY, [](TStmt &S) { return S.Concurrency(); }, SetConcurrency, TStmtAttrRule::arBeforePrepare),
    Number(SQL_ATTR_KEYSET_SIZE, NoValue, nullptr),
    Number(
        SQL_ROWSET_SIZE, [](TStmt &S) { return S.Ard().RowsetSize; },
        [](TStmt &S, SQLPOINTER V) {
          // Kept apart from ArraySize, which SQL_ATTR_ROW_ARRAY_SIZE sets: changing one rowset
          // size leaves the other as it was.
          S.Ard().RowsetSize = AsULen(V);
          return Taken;
        }),
    Ignored(SQL_ATTR_SIMULATE_CURSOR, true, TStmtAttrRule::arBeforePrepare),
    Number(
        SQL_ATTR_RETRIEVE_DATA, [](TStmt &S) -> SQLULEN { return S.RetrieveData() ? 1 : 0; },
        [](TStmt &S, SQLPOINTER V) {
          // Only 1 switches retrieval on; any other value switches it off without an error.
          S.SetRetrieveData(AsEnum(V) == 1);
          return Taken;
        }),
    Number(
        SQL_ATTR_USE_BOOKMARKS, [](TStmt &S) { return static_cast<SQLULEN>(S.UseBookmarks()); },
        [](TStmt &S, SQLPOINTER V) {
          // The range is checked before the cast, so only 0, 1 and 2 ever become a TUseBookmarks;
          // 3 gives HY024.
          if (AsEnum(V) > 2) {
            return TSQLState::ssHY024;
          }
          S.SetUseBookmarks(static_cast<TUseBookmarks>(AsEnum(V)));
          return Taken;
        }),
    Number(
        SQL_ATTR_ROW_NUMBER, [](TStmt &S) { return S.CurrentRowNumber(); }, nullptr, TStmtAttrRule::arCurrentRow),
    Number(
        SQL_ATTR_ENABLE_AUTO_IPD,
        [](TStmt &S) -> SQLULEN { return S.Connection().CanDescribeParamAfterPrepare() ? 1 : 0; },
        [](TStmt &S, SQLPOINTER) {
          // Nothing is stored. Whether parameters can be described after a prepare is a property
          // of the connection, and the getter asks the same question.
          return S.Connection().CanDescribeParamAfterPrepare() ? Taken : TSQLState::ssHYC00;
        }),
    Pointer(
        SQL_ATTR_FETCH_BOOKMARK_PTR, [](TStmt &S) { return Address(S.BookmarkPtr()); },
        [](TStmt &S, SQLPOINTER V) {
          S.SetBookmarkPtr(V);
          return Taken;
        }),
    Pointer(
        SQL_ATTR_PARAM_BIND_OFFSET_PTR, [](TStmt &S) { return Address(S.Apd().BindOffsetPtr); },
        [](TStmt &S, SQLPOINTER V) {
          // Only the address is kept, here and in the other pointer attributes. The application
          // has to keep the memory valid for as long as later calls may use it.
          S.Apd().BindOffsetPtr = static_cast<SQLLEN *>(V);
          return Taken;
        }),
    Number(
        SQL_ATTR_PARAM_BIND_TYPE, [](TStmt &S) { return static_cast<SQLULEN>(S.Apd().BindType); },
        [](TStmt &S, SQLPOINTER V) {
          S.Apd().BindType = static_cast<SQLLEN>(AsULen(V));
          return Taken;
        }),
    Pointer(
        SQL_ATTR_PARAM_OPERATION_PTR, [](TStmt &S) { return Address(S.Apd().ArrayStatusPtr); },
        [](TStmt &S, SQLPOINTER V) {
          // The same field name serves two purposes: in the application descriptor the array is
          // the application's input on which parameter sets to process, in the implementation
          // descriptor it receives their status. The row attributes below are split between Ard
          // and Ird in the same way.
          S.Apd().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(V);
          return Taken;
        }),
    Pointer(
        SQL_ATTR_PARAM_STATUS_PTR, [](TStmt &S) { return Address(S.Ipd().ArrayStatusPtr); },
        [](TStmt &S, SQLPOINTER V) {
          S.Ipd().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(V);
          return Taken;
        }),
    Pointer(
        SQL_ATTR_PARAMS_PROCESSED_PTR, [](TStmt &S) { return Address(S.Ipd().RowsProcessedPtr); },
        [](TStmt &S, SQLPOINTER V) {
          S.Ipd().RowsProcessedPtr = static_cast<SQLULEN *>(V);
          return Taken;
        }),
    Number(
        SQL_ATTR_PARAMSET_SIZE, [](TStmt &S) { return S.Apd().ArraySize; },
        [](TStmt &S, SQLPOINTER V) {
          S.Apd().SetArraySize(AsULen(V));
          return Taken;
        }),
    Pointer(
        SQL_ATTR_ROW_BIND_OFFSET_PTR, [](TStmt &S) { return Address(S.Ard().BindOffsetPtr); },
        [](TStmt &S, SQLPOINTER V) {
          S.Ard().BindOffsetPtr = static_cast<SQLLEN *>(V);
          return Taken;
        }),
    Pointer(
        SQL_ATTR_ROW_OPERATION_PTR, [](TStmt &S) { return Address(S.Ard().ArrayStatusPtr); },
        [](TStmt &S, SQLPOINTER V) {
          S.Ard().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(V);
          return Taken;
        }),
    Pointer(
        SQL_ATTR_ROW_STATUS_PTR, [](TStmt &S) { return Address(S.Ird().ArrayStatusPtr); },
        [](TStmt &S, SQLPOINTER V) {
          S.Ird().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(V);
          return Taken;
        }),
    Pointer(
        SQL_ATTR_ROWS_FETCHED_PTR, [](TStmt &S) { return Address(S.Ird().RowsProcessedPtr); },
        [](TStmt &S, SQLPOINTER V) {
          S.Ird().RowsProcessedPtr = static_cast<SQLULEN *>(V);
          return Taken;
        }),
    Number(
        SQL_ATTR_ROW_ARRAY_SIZE, [](TStmt &S) { return S.Ard().ArraySize; },
        [](TStmt &S, SQLPOINTER V) {
          S.Ard().ArraySize = AsULen(V);
          return Taken;
        }),
    Ignored(AttrNoStandardName1227, false),
    Ignored(AttrNoStandardName1228, false),
    Ignored(AttrNoStandardName1230, true),
    Descriptor(
        SQL_ATTR_APP_ROW_DESC, [](TStmt &S) { return Address(S.Ard().Handle()); },
        [](TStmt &S, SQLPOINTER V) { return SetAppDesc(S, V, true); }),
    Descriptor(
        SQL_ATTR_APP_PARAM_DESC, [](TStmt &S) { return Address(S.Apd().Handle()); },
        [](TStmt &S, SQLPOINTER V) { return SetAppDesc(S, V, false); }),
    Descriptor(
        SQL_ATTR_IMP_ROW_DESC, [](TStmt &S) { return Address(S.Ird().Handle()); },
        [](TStmt &, SQLPOINTER) { return TSQLState::ssHY017; }),
    Descriptor(
        SQL_ATTR_IMP_PARAM_DESC, [](TStmt &S) { return Address(S.Ipd().Handle()); },
        [](TStmt &, SQLPOINTER) { return TSQLState::ssHY017; }),
    Number(
        SQL_ATTR_METADATA_ID, [](TStmt &S) -> SQLULEN { return S.MetadataID() ? 1 : 0; },
        [](TStmt &S, SQLPOINTER V) {
          S.SetMetadataID(AsEnum(V) == 1);
          return Taken;
        }),
};

// FindStmtAttr does a binary search, so an entry out of order could be missed. The check makes a
// misplaced entry stop the build.
static_assert(std::ranges::is_sorted(StmtAttrTable, {}, &TStmtAttrEntry::Attribute));
// With two entries for one number the search would find only the first, leaving the second without
// effect.
static_assert(std::ranges::adjacent_find(StmtAttrTable, {}, &TStmtAttrEntry::Attribute) == std::end(StmtAttrTable));

// lower_bound gives the first entry not below the number, which need not be a match: 1229 lands on
// the entry for 1230, and a number above the last lands on the end. Both cases return null.
const TStmtAttrEntry *FindStmtAttr(SQLINTEGER Attribute) noexcept {
  const TStmtAttrEntry *Found = std::ranges::lower_bound(StmtAttrTable, Attribute, {}, &TStmtAttrEntry::Attribute);
  return Found != std::end(StmtAttrTable) && Found->Attribute == Attribute ? Found : nullptr;
}

}  // namespace

// Common start of ApiPrepare and ApiExecDirect. On false the diagnostic is already recorded, so
// the caller just returns SQL_ERROR. The cursor check comes first because new text must not
// replace the statement under an open result.
bool TODBCStatement::TakeStatementText(SQLWCHAR *Text, SQLINTEGER TextLength) {
  if (IsCursorState(State())) {
    AddError(TSQLState::ss24000);
    return false;
  }
  String SQL;
  if (TSQLState Arg = GetWideStringArg(Text, TextLength, SQL, false); Arg != TSQLState::ssSuccess) {
    AddError(Arg);
    return false;
  }
  try {
    SetSQL(SQL);
  } catch (const Exception &E) {
    // The text that could not be taken says why (more markers than a statement carries).
    AddError(TSQLState::ss42000, ExceptionMessage(E));
    return false;
  } catch (...) {
    // Something thrown that is not an Exception carries no message to pass on, so only the state
    // is recorded.
    AddError(TSQLState::ss42000);
    return false;
  }
  return true;
}

SQLRETURN TODBCStatement::ApiPrepare(SQLWCHAR *Text, SQLINTEGER TextLength) {
  TCallGuard Guard(*this);
  if (!TakeStatementText(Text, TextLength)) {
    return SQL_ERROR;
  }
  // A delayed prepare only sets the flag. ApiExecute or ApiNumResultCols runs it later, so an
  // error found while preparing may come out of one of those calls instead of this one.
  if (PrepareIsDelayed()) {
    FNeedToPrepare = true;
  } else if (RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  // Reached for an immediate and a delayed prepare alike, but not after a failed one.
  CheckCursorType();
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiExecDirect(SQLWCHAR *Text, SQLINTEGER TextLength) {
  TCallGuard Guard(*this);
  if (!TakeStatementText(Text, TextLength)) {
    return SQL_ERROR;
  }
  // The text goes straight to execution; unlike ApiExecute, no separate prepare is made here
  // first.
  return RunExecute();
}

SQLRETURN TODBCStatement::ApiExecute() {
  TCallGuard Guard(*this);
  const TStatementState St = State();
  // Either there is no text to run, or an earlier execution is still in its parameter or column
  // data exchange, which has to be finished or cancelled first.
  if (In(St, {S::ssInactive, S::ssNeedParamData, S::ssParamDataAvailable, S::ssNeedColumnData})) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  // An open result must be closed before the next run. ssPrepared and ssExecuted are in neither
  // list, so a statement in those states can be executed again.
  if (In(St, {S::ssFetching, S::ssBoundColumns, S::ssFetched})) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  // Makes up for a prepare that ApiPrepare put off. If AllowToPrepare says no, the statement is
  // executed without it.
  if (FNeedToPrepare && AllowToPrepare() && RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  return RunExecute();
}

SQLRETURN TODBCStatement::ApiNumResultCols(SQLSMALLINT *ColumnCount) {
  TCallGuard Guard(*this);
  if (In(State(), {S::ssInactive, S::ssNeedParamData, S::ssParamDataAvailable, S::ssNeedColumnData})) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  // The columns become known by preparing, so a delayed prepare is run now. An update statement is
  // left unprepared and its count is taken from the descriptor as it stands.
  if (FNeedToPrepare && !FIsUpdateSQL && RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  // A null pointer is accepted: the prepare above and its diagnostics still take place, and only
  // the count is not delivered.
  if (ColumnCount != nullptr) {
    *ColumnCount = ClampToSmallInt(Ird().Count());
  }
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiRowCount(SQLLEN *RowCount) {
  if (!In(State(), {S::ssExecuted, S::ssFetching, S::ssFetched})) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (RowCount != nullptr) {
    *RowCount = FRowsProcessed;
  }
  return ReturnCode();
}

// Needs the text but not a prepare, so a delayed one stays pending after this call.
SQLRETURN TODBCStatement::ApiNumParams(SQLSMALLINT *ParameterCount) {
  if (State() == S::ssInactive) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (ParameterCount != nullptr) {
    *ParameterCount = ClampToSmallInt(ParamCount());
  }
  return SQL_SUCCESS;
}

// Takes no TCallGuard, unlike the calls that do the work, because it has to get through while
// another thread is inside one. What it does depends on whether such a call is running and, if
// not, on the state.
SQLRETURN TODBCStatement::ApiCancel() {
  const TStatementState St = State();
  if (FRunningCalls.load() > 0) {
    // Another thread is inside a call on this statement: stop its work on the server and
    // in the fetch, and leave the statement's objects to that thread. The diagnostics are
    // that call's: the cancel's own outcome is success once the request is sent.
    FCancelRequested.store(true, std::memory_order_release);
    // The request and its time are stored before the break is sent, so that a call woken by the
    // break already finds them.
    FCancelSentAt.store(SteadyNs(), std::memory_order_release);
    BreakExec();
    return SQL_SUCCESS;
  } else if (In(St, {S::ssNeedParamData, S::ssParamDataAvailable, S::ssNeedColumnData})) {
    // The statement is only waiting for data from the application; no call is running, so dropping
    // the exchange locally is enough.
    CancelNeedPutData();
  } else if (In(St, {S::ssFetching, S::ssFetched})) {
    // With no call running, cancelling an open result means closing it, through the same Close
    // that SQL_CLOSE uses.
    Close();
  }
  // Nothing runs: a cancel sent to the server now would end the next statement instead.
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiCloseCursor() {
  // Waiting comes before closing, since Close would otherwise take the result away from a thread
  // still working on it.
  WaitForOtherCalls(1);
  TCallGuard Guard(*this);
  // Closing without an open cursor is an error here, whereas SQL_CLOSE in ApiFreeStmt accepts it
  // silently.
  if (!IsCursorState(State())) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  Close();
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiFreeStmt(SQLUSMALLINT Option) {
  WaitForOtherCalls(1);
  TCallGuard Guard(*this);
  switch (Option) {
    case SQL_CLOSE:
      // A statement without text stays without: closing must not make it executable.
      if (State() != S::ssInactive) {
        Close();
      }
      break;
    case SQL_UNBIND:
      // The bookmark binding is released by a call of its own, and setting the count to 0 then
      // drops the column bindings. Both act on the row descriptor currently in use, which may be
      // an explicit one.
      Ard().ReleaseBookmark();
      Ard().SetCount(0);
      break;
    case SQL_RESET_PARAMS:
      // Only the application's parameter bindings go; the implementation parameter descriptor is
      // not touched here.
      Apd().SetCount(0);
      break;
    default:
      // SQL_DROP has no case above, so it ends here like an unknown option.
      AddError(TSQLState::ssHY092);
      return SQL_ERROR;
  }
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiMoreResults() {
  TCallGuard Guard(*this);
  const TStatementState St = State();
  // Relies on the order of TStatementState: everything below ssExecuted has no results yet. That
  // is reported as no data, not as an error.
  if (St < S::ssExecuted) {
    return SQL_NO_DATA;
  }
  // Comes before the look for a next result, because the output parameter data still waiting has
  // to be taken by the application first.
  if (St == S::ssParamDataAvailable) {
    return SQL_PARAM_DATA_AVAILABLE;
  }
  if (!HasNextResult()) {
    return SQL_NO_DATA;
  }
  // How opening went is seen only through the diagnostics that ReturnCode turns into the result.
  OpenNext();
  return ReturnCode();
}

SQLRETURN TODBCStatement::GetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  const TStmtAttrEntry *Entry = FindStmtAttr(Attribute);
  if (Entry == nullptr || Entry->Get == nullptr) {
    AddError(TSQLState::ssHYC00);
    return SQL_ERROR;
  }
  // Both conditions are needed: the statement may be in the fetching state without standing on a
  // row. SQL_ATTR_ROW_NUMBER is the attribute with this rule.
  if (Entry->Rule == TStmtAttrRule::arCurrentRow && (State() != S::ssFetching || FCurrentItem == nullptr)) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  // Returns before the pointer is checked, so even a null Value is accepted for an ignored
  // attribute.
  if (Entry->Kind == TStmtAttrKind::akIgnored) {
    return ReturnCode();
  }
  const SQLULEN Result = Entry->Get(*this);
  // Must precede the write. A full SQLULEN is stored even for enumerations, so the application's
  // variable has to be that wide.
  CheckOutPointer(Value, "ValuePtr");
  *static_cast<SQLULEN *>(Value) = Result;
  return ReturnCode();
}

SQLRETURN TODBCStatement::SetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  const TStmtAttrEntry *Entry = FindStmtAttr(Attribute);
  // Relies on the state order too. Setting SQL_ATTR_CURSOR_TYPE in ssPrepared gives HY011, and
  // from ssExecuted on it gives 24000. The rule applies to ignored attributes as well, such as
  // SQL_ATTR_SIMULATE_CURSOR.
  if (Entry != nullptr && Entry->Rule == TStmtAttrRule::arBeforePrepare && State() >= S::ssPrepared) {
    AddError(State() >= S::ssExecuted ? TSQLState::ss24000 : TSQLState::ssHY011);
    return SQL_ERROR;
  }
  if (Entry == nullptr || Entry->Set == nullptr) {
    AddError(TSQLState::ssHYC00);
    return SQL_ERROR;
  }
  // A refusal is returned by the setter and recorded here, once. Warnings such as 01S02 are
  // recorded by the setter itself and reach the application through ReturnCode.
  if (const TSQLState Refused = Entry->Set(*this, Value); Refused != TSQLState::ssSuccess) {
    AddError(Refused);
    return SQL_ERROR;
  }
  return ReturnCode();
}

}  // namespace qn
