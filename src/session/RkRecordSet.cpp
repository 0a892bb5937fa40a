// TRkRecordSet: life cycle, record layout, numbered properties and the field descriptor.
#include "session/RkRecordSet.h"

#include <cstring>

#include "convert/MapRules.h"
#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"
#include "session/RkProps.h"
#include "session/RkSQLGenerator.h"

namespace qn {

// ---- TRkFieldDesc ----------------------------------------------------------------------

void TRkFieldDesc::Assign(const TFieldDesc &Source) {
  const auto *S = dynamic_cast<const TRkFieldDesc *>(&Source);
  // Checked before anything is copied, so a source of another class leaves this field unchanged.
  QN_ASSERT(S != nullptr, u"Assertion failure");
  TFieldDesc::Assign(Source);
  FDBType = S->FDBType;
  FDBLength = S->FDBLength;
  FDBScale = S->FDBScale;
  FMapRule = S->FMapRule;
  // Read through the accessor: a source without a converter gives its stored length, say 20, where
  // its own FMapLength may still be -1.
  FMapLength = S->GetMapLength();
  FMapScale = S->FMapScale;
  FMapHasValueLen = S->FMapHasValueLen;
  FOnDemandConverter = S->FOnDemandConverter;
}

// ---- Construction ----------------------------------------------------------------------

TRkRecordSet::TRkRecordSet(const TRkCommandClass &CommandClass) : FCommandClass(&CommandClass) {
  QN_ASSERT(CommandClass.Create != nullptr, u"Assertion failure");
  // The command comes first because the other methods use FCommand without testing it for null.
  SetCommand(CommandClass.Create());
  FTablesInfo = std::make_unique<TRkTablesInfo>(CommandClass.GetTableInfoClass());
  FDataTypeMap = CommandClass.GetMapRulesClass()();
}

TRkRecordSet::~TRkRecordSet() {
  // The row store's destructor would close without this class's overrides.
  try {
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destruction goes on
  }
  // Both are freed here as well, in case Close failed before reaching them. The command goes last,
  // since closing still works through it.
  FreeFetchBuffer();
  FreeSmartFetchBlock();
  FCommand.reset();
}

// ---- Life cycle ------------------------------------------------------------------------

void TRkRecordSet::Prepare() {
  if (Prepared()) {
    return;
  }
  try {
    TMemData::Prepare();
    // Only a command that returns rows has columns to describe at this point.
    if (IsCursorCommand()) {
      InitFields();
    }
  } catch (...) {
    // The flag falls before the clean-up, so the record set counts as unprepared even if
    // InternalUnPrepare throws too.
    FPrepared = false;
    InternalUnPrepare();
    throw;
  }
}

void TRkRecordSet::UnPrepare() {
  try {
    TMemData::UnPrepare();
  } catch (...) {
    // The parsed tables are forgotten whether or not unpreparing succeeds; the failure still
    // reaches the caller.
    ClearTablesInfo();
    throw;
  }
  ClearTablesInfo();
}

void TRkRecordSet::Disconnect() {
  // Unprepares the command directly, without TMemData::UnPrepare, so the parsed tables stay,
  // unlike in UnPrepare.
  InternalUnPrepare();
  FPrepared = false;
}

void TRkRecordSet::ExecCommand(Integer Iters, Integer Offset) {
  TParamDescs &Params = FCommand->Params();
  const bool FirstIsArray = Params.Count() > 0 && Params[0]->GetArraySize() > 1;
  // A plain execution needs one iteration from offset 0 and no array in the first parameter, the
  // one parameter looked at. Iters = 1 with Offset = 3 therefore still runs as a batch.
  if (Iters == 1 && Offset == 0 && !FirstIsArray) {
    FCommand->SetProp(prBatchIters, Integer{1});
    FCommand->SetProp(prBatchOffset, Integer{0});
    FCommand->Execute();
  } else {
    FCommand->ExecuteBatch(Iters, Offset);
  }
  // Cleared after the execution, so a BreakFetch that arrived before or during it is dropped and
  // only a later one stops the fetch.
  FWaitForFetchBreak = false;
}

void TRkRecordSet::ExecFetch(bool DisableInitFields) {
  TParamDescs &Params = FCommand->Params();
  const bool FirstIsArray = Params.Count() > 0 && Params[0]->GetArraySize() > 1;
  if (FCommand->BatchIters() != 1 || FCommand->BatchOffset() != 0 || FirstIsArray) {
    ExecCommand(FCommand->BatchIters(), FCommand->BatchOffset());
  } else {
    ExecCommand(1, 0);
  }
  // The fields must be described before the first fetch, because the record layout is computed
  // from them. DisableInitFields skips this unless ForceInitFieldsOnExec insists, and a prepared
  // record set is described again only when NeedInitFieldsOnFetch asks for it.
  if (!DisableInitFields || ForceInitFieldsOnExec()) {
    if (!Prepared() || NeedInitFieldsOnFetch()) {
      CheckFieldDescs();
    }
  }
  // With an outer buffer no rows are read here, and AfterExecFetch is not called.
  if (FFetchToOuterBuffer) {
    return;
  }
  try {
    if (FFetchAll || FSmartFetchState != TSmartFetchState::sfNone) {
      FetchAll();
    } else {
      Fetch(false);
    }
  } catch (...) {
    // The callback hears of failures in fetching; one raised by the execution or the field
    // description above leaves without it.
    if (FAfterExecFetch) {
      FAfterExecFetch(false);
    }
    throw;
  }
  if (FAfterExecFetch) {
    FAfterExecFetch(true);
  }
}

void TRkRecordSet::FetchAll() {
  // Also ends when ProcessFetchError swallows an error, since Fetch then returns False as it does
  // after the last row.
  while (Fetch(false)) {
  }
}

bool TRkRecordSet::CanDisconnect() {
  const TCursorState S = FCommand->GetCursorState();
  // True when no cursor is open or its rows are all fetched; in the other states the command still
  // needs its connection.
  return S == TCursorState::csInactive || S == TCursorState::csFetched;
}

void TRkRecordSet::InternalOpen(bool DisableInitFields) {
  FWaitForFetchBreak = false;
  FNoCountData = false;
  TMemData::InternalOpen(DisableInitFields);
  FEOF = false;
  try {
    if (FSmartFetchState != TSmartFetchState::sfNone) {
      OpenSmartFetch();
    } else {
      ExecFetch(DisableInitFields);
    }
  } catch (...) {
    if (!Prepared()) {
      // The open's own failure is the one to report, not what its clean-up meets on a
      // connection the failure broke.
      try {
        InternalUnPrepare();
      } catch (...) {  // NOLINT(bugprone-empty-catch)
      }
    }
    // Steps the cursor back from an executed state so that the next open starts from a command
    // that is merely prepared, or inactive if it was not prepared. The test relies on the order of
    // the TCursorState values.
    if (FCommand->GetCursorState() >= TCursorState::csExecuted) {
      FCommand->SetCursorState(Prepared() ? TCursorState::csPrepared : TCursorState::csInactive);
    }
    throw;
  }
}

void TRkRecordSet::InternalClose() {
  FNoCountData = false;
  if (FSmartFetchState != TSmartFetchState::sfNone) {
    // The next open runs every step again, from the user's query.
    RestoreOriginalSQL();
    // Not sfNone: InternalOpen must take the OpenSmartFetch branch again.
    FSmartFetchState = TSmartFetchState::sfMetaInfo;
    FDataFieldsWasSynchronized = false;
    FSmartFetchInfo.reset();
    FSmartFetchGenerator.reset();
  }
  // The next open may describe other fields: key and writable lists are found again.
  ClearCachedFieldDescs();
  FreeFetchBuffer();
}

void TRkRecordSet::FreeData() {
  FreeSmartFetchBlock();
  FFirstFetchedItem = nullptr;
  // The holes are item addresses. Kept past the release of the items, they could match a new row's
  // item at the same address and mark it as deleted.
  FHoles.clear();
  FItemRefCounts.clear();
  FLastItemRefInd = 0;
  TMemData::FreeData();
}

void TRkRecordSet::CloseCommand() {
  FCommand->Close();
  FCommand->SetCursorState(TCursorState::csInactive);
  // With the type unknown, RowsReturn answers False until the type is set again.
  FCommand->SetCommandType(TCommandType::ctUnknown);
}

void TRkRecordSet::Reopen() {
  if (Cloned()) {
    return;
  }
  // A smart fetch has to repeat all its steps from the user's query, so it takes the base class's
  // full reopen; the path below keeps the fields and the preparation.
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  if (FCommand->GetCursorState() > TCursorState::csPrepared) {
    FCommand->SetCursorState(TCursorState::csPrepared);
  }
  // Old rows go before the new execution, and FOnReopen runs between the two, when the store is
  // empty. Passing True to InternalOpen keeps the existing field descriptions.
  FreeData();
  InitData();
  if (FOnReopen) {
    FOnReopen();
  }
  InternalOpen(true);
  if (IsFiltered()) {
    FilterUpdated();
  }
}

void TRkRecordSet::FreeFetchBuffer() {
  Marshal::FreeHGlobal(FFetchBuffer);
  // The null pointer and zero size let this run repeatedly, as InternalClose, a changed
  // prFetchRows and the destructor each call it.
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
}

// ---- Record layout ---------------------------------------------------------------------

std::unique_ptr<TFieldDesc> TRkRecordSet::CreateFieldDesc() const {
  // TRkFieldDesc::Assign and InitRecordSize cast fields to this class, so a derived record set's
  // fields should descend from it.
  return std::make_unique<TRkFieldDesc>(&DataClass());
}

void TRkRecordSet::ClearFields() {
  // The cached lists point at the fields.
  ClearCachedFieldDescs();
  TMemData::ClearFields();
  FForceInitFieldsOnFetch = false;
}

void TRkRecordSet::SetTrimFixedChar(bool Value) {
  TMemData::SetTrimFixedChar(Value);
  FCommand->SetTrimFixedChar(Value);
}

bool TRkRecordSet::NeedConvertEOL() {
  TRkConnection *C = FCommand->GetConnection();
  return C != nullptr && C->ConvertEOL();
}

// Lays the extra areas out behind the values and null flags. Example: values and flags end at 42,
// with 10 fields, InsertAllSetFields, 9 encrypted fields and a smart fetch. Changed bits start at
// 42, encryption bits at 44, fetch state at 46, reference slot at 47, item pointer at 51; the end,
// 59, is rounded to 60.
void TRkRecordSet::InitRecordSize() {
  TMemData::InitRecordSize();
  const Integer Count = Fields().Count();
  Integer End = FDataSize + GetNullFlagsSize();
  FChangedIndicatorOffset = End;
  if (FInsertAllSetFields) {
    End += (Count + 7) / 8;
  }
  FEncryptStateOffset = End;
  Integer Encrypted = 0;
  for (Integer I = 0; I < Count; ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    if (F == nullptr) {
      continue;
    }
    if (F->Decryptor()) {
      // Packs the byte index above 256 and the bit mask below it: the first encrypted field gets 0
      // * 256 + 1 = 1, the tenth gets 1 * 256 + 2 = 258. Fields without a decryptor get -1.
      F->SetEncryptState((Encrypted / 8) * 256 + (1 << (Encrypted % 8)));
      ++Encrypted;
    } else {
      F->SetEncryptState(-1);
    }
  }
  End += (Encrypted + 7) / 8;
  FEncryptedFieldCount = Encrypted;
  const bool Smart = FSmartFetchState != TSmartFetchState::sfNone;
  FFetchStateOffset = End;
  End += Smart ? 1 : 0;
  FRefCountOffset = End;
  End += Smart ? 4 : 0;
  FItemPtrOffset = End;
  End += Smart ? 8 : 0;
  FRecordSize = End + (End & 1);
}

void TRkRecordSet::InitRecord(void *RecBuf) {
  TMemData::InitRecord(RecBuf);
  // Changed bits and encryption states start clear.
  std::memset(static_cast<uint8_t *>(RecBuf) + FChangedIndicatorOffset, 0,
              size_t(FFetchStateOffset - FChangedIndicatorOffset));
  if (FSmartFetchState != TSmartFetchState::sfNone) {
    // A new record counts as complete and holds no reference slot. The slot is copied bytewise
    // because its offset may be odd.
    static_cast<uint8_t *>(RecBuf)[FFetchStateOffset] = 1;
    const int32_t NoSlot = -1;
    std::memcpy(static_cast<uint8_t *>(RecBuf) + FRefCountOffset, &NoSlot, sizeof(NoSlot));
  }
}

bool TRkRecordSet::GetChanged(TFieldDesc &Field, void *RecBuf) {
  // FieldNo counts from 1; 0 or a number beyond the field list has no bit. Field 10 is bit 9,
  // found in byte 1 under mask 2.
  if (!FInsertAllSetFields || Field.FieldNo() == 0 || Field.FieldNo() > Fields().Count()) {
    return false;
  }
  const Integer Bit = Field.FieldNo() - 1;
  return (static_cast<uint8_t *>(RecBuf)[FChangedIndicatorOffset + Bit / 8] & (1 << (Bit % 8))) != 0;
}

void TRkRecordSet::SetChanged(TFieldDesc &Field, void *RecBuf, bool Value) {
  // Without this test a write with InsertAllSetFields off would hit whatever follows, as the area
  // then has no bytes.
  if (!FInsertAllSetFields || Field.FieldNo() == 0 || Field.FieldNo() > Fields().Count()) {
    return;
  }
  const Integer Bit = Field.FieldNo() - 1;
  uint8_t &B = static_cast<uint8_t *>(RecBuf)[FChangedIndicatorOffset + Bit / 8];
  const auto Mask = static_cast<uint8_t>(1 << (Bit % 8));
  B = Value ? static_cast<uint8_t>(B | Mask) : static_cast<uint8_t>(B & ~Mask);
}

// ---- Properties ------------------------------------------------------------------------

bool TRkRecordSet::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prUniDirectional:
      FUniDirectional = Value.AsBoolean();
      if (FUniDirectional) {
        // Forward-only reading excludes FetchAll, and prFetchAll below keeps to the same rule.
        // Switching forward-only off later does not bring FetchAll back.
        FFetchAll = false;
      }
      return true;
    case prFetchRows: {
      const Integer N = Value.AsInteger();
      // Setting the same count again keeps the current fetch buffer.
      if (N != FFetchRows) {
        FreeFetchBuffer();
        FFetchRows = N;
      }
      return true;
    }
    case prFetchAll:
      // While locked, the new value is dropped but the call still reports success.
      if (!FLockFetchAll) {
        FFetchAll = Value.AsBoolean() && !FUniDirectional;
      }
      return true;
    case prLongStrings:
      FLongStrings = Value.AsBoolean();
      return true;
    case prFlatBuffers:
      FFlatBuffers = Value.AsBoolean();
      return true;
    case prIndexFieldNames:
      SetIndexFieldNames(VarToStr(Value));
      return true;
    case prCompressBlobMode:
      return FCommand->SetProp(prCompressBlobMode, Value);
    case prReadOnly:
      FReadOnly = Value.AsBoolean();
      return true;
    case prLockFetchAll:
      FLockFetchAll = Value.AsBoolean();
      return true;
    case prExtendedFieldsInfo:
      FExtendedFieldsInfo = Value.AsBoolean();
      return true;
    case prDefaultValues:
      FDefaultValues = Value.AsBoolean();
      return true;
    case prFieldOrigins:
      FFieldOrigins = static_cast<TFieldOrigins>(Value.AsInteger());
      return true;
    case prRecordSetReserved41:
      return true;
    case prEncryptedFields:
      FEncryptedFields = VarToStr(Value);
      return true;
    case prFullRefresh:
      FFullRefresh = Value.AsBoolean();
      return true;
    case prSetFieldsReadOnly:
      FSetFieldsReadOnly = Value.AsBoolean();
      return true;
    case prKeyFields:
      FKeyFields = VarToStr(Value);
      // Both key lists were built from the old names. The data-field lists and the updating table
      // do not depend on them and stay, while prUpdatingTable clears everything.
      FCachedKeyFieldDescs[0].clear();
      FCachedKeyFieldDescs[1].clear();
      FKeyFieldDescsIsCached[0] = FKeyFieldDescsIsCached[1] = false;
      return true;
    case prUpdatingTable:
      FUpdatingTable = VarToStr(Value);
      ClearCachedFieldDescs();
      return true;
    case prPrefetchedFields:
      FPrefetchedFields = VarToStr(Value);
      return true;
    case prLiveBlockOnSmartFetch:
      FLiveBlockOnSmartFetch = Value.AsBoolean();
      return true;
    case prInsertAllSetFields:
      // InitRecordSize reserves the changed bits according to this flag, so it must be set before
      // the layout is computed; GetChanged and SetChanged trust it afterwards.
      FInsertAllSetFields = Value.AsBoolean();
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

bool TRkRecordSet::GetProp(Integer Prop, Variant &Value) {
  // Answers fewer ids than SetProp takes: prFetchRows, for example, can be set but not read here
  // and ends in the assertion.
  switch (Prop) {
    case prFetchAll:
      Value = FFetchAll;
      return true;
    case prReadOnly:
      Value = FReadOnly;
      return true;
    case prExtendedFieldsInfo:
      Value = FExtendedFieldsInfo;
      return true;
    case prDefaultValues:
      Value = FDefaultValues;
      return true;
    case prFieldOrigins:
      Value = static_cast<Integer>(FFieldOrigins);
      return true;
    case prFullRefresh:
      Value = FFullRefresh;
      return true;
    case prSetFieldsReadOnly:
      Value = FSetFieldsReadOnly;
      return true;
    case prKeyFields:
      Value = FKeyFields;
      return true;
    case prUpdatingTable:
      Value = FUpdatingTable;
      return true;
    case prInsertAllSetFields:
      Value = FInsertAllSetFields;
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

}  // namespace qn
