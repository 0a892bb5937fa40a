// TPgSQLRecordSet: executing, describing and fetching.
#include "pg/PgSQLRecordSet.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "pg/PgBinaryConverter.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgMemoryProvider.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLGenerator.h"
#include "pg/PgSQLReader.h"
#include "pg/PgSQLTypes.h"
#include "pg/PgTextConverter.h"
#include "rowstore/Marshal.h"
#include "rowstore/ObjectType.h"
#include "rowstore/StringHeap.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"

namespace qn {

namespace {

// TProtocolLock: the engine's lock for one scope (Lock also waits for the reader to stop).
class TProtocolLock {
 public:
  explicit TProtocolLock(TPgSQLProtocol &P) : FP(P) { FP.Lock(); }
  ~TProtocolLock() { FP.Unlock(); }
  TProtocolLock(const TProtocolLock &) = delete;
  TProtocolLock &operator=(const TProtocolLock &) = delete;

 private:
  TPgSQLProtocol &FP;
};

// SkipBytes: consumes a value nobody takes.
void SkipBytes(TPgBufferProvider &Source, Integer Size) {
  Byte Scratch[256];
  while (Size > 0) {
    const Integer N = std::min<Integer>(Size, sizeof Scratch);
    Source.ReadBytes(Scratch, 0, N);
    Size -= N;
  }
}

Word ClampWord(Integer V) noexcept { return static_cast<Word>(std::clamp<Integer>(V, 0, 0xFFFF)); }

bool IsStringKind(Word DataType) noexcept {
  return DataType == dtAStr || DataType == dtWStr || DataType == dtExtAStr || DataType == dtExtWStr ||
         DataType == dtMemo || DataType == dtWideMemo || DataType == dtFixedChar || DataType == dtFixedWideChar;
}

// BinaryFormIsText: the server's binary form of a value of the type is its text.
bool BinaryFormIsText(Word SubDataType) noexcept {
  return IsStringKind(SubDataType) || SubDataType == dtPgName || SubDataType == dtPgChar || SubDataType == dtCursor;
}

// ReadsInBinary: every attribute of a row type, nested rows included, has a binary form
// its kind reads; an attribute kept as a string whose type sends another binary form
// (arrays, enums, unknown types) makes the whole row come as text.
bool ReadsInBinary(const TObjectType *Type, TPgSQLCommand &Command) {
  if (Type == nullptr) {
    return false;
  }
  for (Integer I = 0; I < Type->AttributeCount(); ++I) {
    const TAttribute &A = *Type->Attributes(I);
    const Word Kind = A.DataType();
    bool Binary = false;
    if (IsStringKind(Kind)) {
      Binary = BinaryFormIsText(A.SubDataType());
    } else if (Kind == dtObject) {
      Binary = ReadsInBinary(A.ObjectType(), Command);
    } else {
      Binary = Kind != dtCursor && Kind != dtPgGis && Command.GetFieldFormatCode(Kind) != 0;
    }
    if (!Binary) {
      return false;
    }
  }
  return true;
}

}  // namespace

TPgSQLRecordSet::TPgSQLRecordSet() : TRkRecordSet(RkCommandClass<TPgSQLCommand>()) {
  PgCommand().SetRecordSet(this);
  FFetchAll = true;
  FFetchRows = 25;
  FFieldProc = [this](TPgBufferProvider &Source, Integer Size, void *Block, Integer Row, Integer Column) {
    ReadFetchedField(Source, Size, Block, Row, Column);
  };
}

TPgSQLRecordSet::~TPgSQLRecordSet() {
  try {
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destruction goes on
  }
  try {
    // A borrowed information record set goes back while its connection is still there.
    ReleaseExtFieldsInfo();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destruction goes on
  }
  PgCommand().SetRecordSet(nullptr);
}

std::unique_ptr<TFieldDesc> TPgSQLRecordSet::CreateFieldDesc() const {
  return std::make_unique<TPgSQLFieldDesc>(&DataClass());
}

TPgSQLProtocol &TPgSQLRecordSet::Protocol() const {
  // The statement may run on a swap connection of the command.
  TPgSQLConnection *C = PgCommand().UsedConnection() != nullptr ? PgCommand().UsedConnection() : PgConnection();
  if (C == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  TPgSQLProtocol *P = C->GetProtocol();
  if (P == nullptr || !C->GetConnected()) {
    throw Exception(u"Operation is not allowed when the connection is closed");
  }
  return *P;
}

TPgSQLStatement &TPgSQLRecordSet::FetchStatement() const {
  TPgSQLStatement *S = PgCommand().Statement();
  QN_ASSERT(S != nullptr, u"Assertion failure");
  return *S;
}

// ---- Preparing -------------------------------------------------------------------------

void TPgSQLRecordSet::Prepare() {
  FExplicitlyPrepared = true;
  TRkRecordSet::Prepare();
}

void TPgSQLRecordSet::InternalPrepare() {
  TRkRecordSet::InternalPrepare();
  TPgSQLCommand &Cmd = PgCommand();
  if (Cmd.ChosenSimpleProtocol()) {
    // The result shape is known once the statement has run, or from the description of
    // the query a text of several statements begins with.
    const TPgSQLStatement *S = Cmd.Statement();
    Cmd.SetCommandType(S != nullptr && S->FieldsCount() > 0 ? TCommandType::ctCursor : TCommandType::ctStatement);
    return;
  }
  DetectCommandType();
  if (Cmd.CommandType() == TCommandType::ctCursor) {
    SetFieldFormats();
  } else if (TPgSQLStatement *S = Cmd.Statement()) {
    // A row of output parameters is read by the command, as text.
    for (TPgSQLItemDesc &Item : S->Fields()) {
      Item.FormatCode = 0;
    }
  }
}

void TPgSQLRecordSet::DetectCommandType() {
  TPgSQLStatement *S = PgCommand().Statement();
  // A routine call whose row only carries output parameters is a statement: the command
  // reads that row into its parameters.
  const bool Rows = S != nullptr && S->FieldsCount() > 0 && !PgCommand().IsVoidCall(*S) && PgCommand().HasResultSet();
  PgCommand().SetCommandType(Rows ? TCommandType::ctCursor : TCommandType::ctStatement);
}

void TPgSQLRecordSet::SetFieldFormats() {
  TPgSQLStatement *S = PgCommand().Statement();
  if (S == nullptr) {
    return;
  }
  for (TPgSQLItemDesc &Item : S->Fields()) {
    Word DBType = 0;
    Integer DBLength = 0;
    Word DataType = 0;
    Word SubDataType = 0;
    Integer Length = 0;
    Integer Scale = 0;
    Integer Size = 0;
    bool Fixed = false;
    TObjectType *ObjectType = nullptr;
    DetectFieldType(Item.FieldName, Item.TableCol, Item.TypeOid, Item.TypeModifier, DBType, DBLength, DataType,
                    SubDataType, Length, Scale, Size, Fixed, ObjectType);
    // An interval read as text keeps the interval's own format choice, not its string field's.
    // A value kept as a string whose type has no binary form of plain text (arrays, vectors,
    // network addresses, types without a reader) is asked for as text: its binary form
    // would be read as characters.
    Word FormatType = DBType == dbPgReal ? dtPgReal : SubDataType == dtPgInterval ? dtPgInterval : DataType;
    if (FormatType == DataType && IsStringKind(DataType) && !BinaryFormIsText(SubDataType)) {
      FormatType = 0;
    }
    // A composite comes in binary only when each of its attributes does.
    if (DataType == dtObject && !ReadsInBinary(ObjectType, PgCommand())) {
      FormatType = 0;
    }
    // A time stamp with time zone is read as the server prints it, in the session's
    // TimeZone; its binary form is UTC, which only the client's own zone could shift.
    if (DBType == dbPgTimeStampWithTimeZone) {
      FormatType = 0;
    }
    Item.FormatCode = PgCommand().GetFieldFormatCode(FormatType);
  }
}

void TPgSQLRecordSet::StopReadAhead() {
  TPgSQLStatement *S = PgCommand().Statement();
  TPgSQLConnection *C = PgCommand().UsedConnection() != nullptr ? PgCommand().UsedConnection() : PgConnection();
  if (S == nullptr || S->ReadStreamIfMade() == nullptr || C == nullptr || C->GetProtocol() == nullptr) {
    return;
  }
  // The engine's thread leaves the rest of the result on the wire for whoever closes it.
  C->GetProtocol()->Reader().Detach(*S->ReadStreamIfMade());
}

void TPgSQLRecordSet::CloseCursor() {
  TPgSQLCommand &Cmd = PgCommand();
  if (Cmd.GetCursorState() > TCursorState::csPrepared) {
    StopReadAhead();
    Cmd.Close();
  }
}

void TPgSQLRecordSet::InternalUnPrepare() {
  TPgSQLCommand &Cmd = PgCommand();
  // Rows still on the wire are read off before the statement goes.
  CloseCursor();
  TRkRecordSet::InternalUnPrepare();
  Cmd.SetCommandType(TCommandType::ctUnknown);
  FExplicitlyPrepared = false;
}

void TPgSQLRecordSet::UpdatePrefetchSize(TPgSQLStatement &Stmt) {
  Integer N = 0;
  // Read ahead, a result that comes whole would be read into memory whole.
  if (Stmt.FetchAll() || FSmartFetchState != TSmartFetchState::sfNone || FPrefetchRows < 0) {
    N = 0;
  } else if (FPrefetchRows == 0) {
    N = std::min<Integer>(FFetchRows, 50);
  } else {
    N = FPrefetchRows;
  }
  Stmt.SetPrefetchRows(N);
}

// ---- Executing -------------------------------------------------------------------------

void TPgSQLRecordSet::ExecCommand(Integer Iters, Integer Offset) {
  TPgSQLCommand &Cmd = PgCommand();
  TProtocolLock Lock(Protocol());
  if (Cmd.GetCursorState() >= TCursorState::csExecuted && Cmd.Statement() != nullptr) {
    return;
  }
  const bool NeedPrepare = !Prepared() || Cmd.GetCursorState() < TCursorState::csPrepared;
  try {
    if (NeedPrepare) {
      struct TOneRun {
        TPgSQLCommand &C;
        ~TOneRun() { C.SetPrepareForOneRun(false); }
      } OneRun{Cmd};
      Cmd.SetPrepareForOneRun(Cmd.CommandType() != TCommandType::ctCursor);
      InternalPrepare();
    }
    try {
      auto Run = [&] {
        TPgSQLStatement &Stmt = FetchStatement();
        Stmt.SetWithHold(FCursorWithHold);
        FUseReader = Cmd.CanUseReader();
        if (IsFetchAllMode() || FUseReader) {
          Stmt.SetFetchAll(true);
          Stmt.SetFetchRows(0);
          Stmt.SetPrefetchRows(0);
        } else {
          Stmt.SetFetchAll(false);
          Stmt.SetFetchRows(FFetchRows);
          UpdatePrefetchSize(Stmt);
        }
        TRkRecordSet::ExecCommand(Iters, Offset);
      };
      // Replan: the text described anew, its fields made again from the new description.
      auto Replan = [&] {
        ReleaseExtFieldsInfo();
        const bool Explicit = FExplicitlyPrepared;
        InternalUnPrepare();
        FExplicitlyPrepared = Explicit;
        InternalPrepare();
        SetForceInitFieldsOnFetch(true);
      };
      // A query whose kept plan went since its prepare may have other columns now: read
      // with the old ones, its rows would not fit.
      if (!NeedPrepare && Cmd.CommandType() == TCommandType::ctCursor && Cmd.Statement() != nullptr &&
          Protocol().LostKeptPlan(*Cmd.Statement())) {
        Replan();
      }
      // Only this execution's refusal counts, not one left by a command without a record set.
      (void)Protocol().TakeStalePlan();
      try {
        Run();
      } catch (const EPgError &E) {
        if (!Protocol().TakeStalePlan() || E.ErrorCode() != u"0A000") {
          throw;
        }
        // Another session changed the columns of this kept text while no transaction was
        // open: nothing ran, so it is described anew and run once more.
        Replan();
        Run();
      }
      if (Cmd.ChosenSimpleProtocol()) {
        DetectCommandType();
      }
      // Outside a transaction block the engine asks for every row at once; they are read
      // ahead in the background as they come, so other statements find the stream free.
      TPgSQLStatement *Ran = Cmd.Statement();
      if (Ran != nullptr && Ran->FetchAll() && !FUseReader && !IsFetchAllMode() && !Ran->HasBatchRows()) {
        FUseReader = Cmd.ReaderAvailable();
        Ran->SetPrefetchRows(0);
      }
    } catch (...) {
      ReleaseExtFieldsInfo();
      if (NeedPrepare) {
        InternalUnPrepare();
      }
      throw;
    }
    if (Cmd.CommandType() != TCommandType::ctCursor) {
      if (NeedPrepare) {
        const TCommandType Type = Cmd.CommandType();
        InternalUnPrepare();
        Cmd.SetCommandType(Type);
      } else {
        CloseCursor();
      }
    }
  } catch (...) {
    // The command leaves its after-execute event to the record set that owns it.
    if (!FDescribeExecute) {
      Cmd.DoAfterExecute(false);
    }
    throw;
  }
  if (!FDescribeExecute) {
    Cmd.DoAfterExecute(true);
  }
}

bool TPgSQLRecordSet::NeedInitFieldsOnFetch() {
  return TRkRecordSet::NeedInitFieldsOnFetch() || PgCommand().RanSeveralStatements();
}

void TPgSQLRecordSet::ExecFetch(bool DisableInitFields) {
  FIsFetchStart = true;
  FPrefetchedRowCount = 0;
  FAllRowsPrefetched = true;
  FNoFetchData = false;
  FWireSettings = PgConnection() != nullptr ? PgConnection()->GetWireSettings() : TPgWireSettings();
  TProtocolLock Lock(Protocol());
  TRkRecordSet::ExecFetch(DisableInitFields);
}

void TPgSQLRecordSet::InternalOpen(bool DisableInitFields) {
  try {
    TRkRecordSet::InternalOpen(DisableInitFields);
  } catch (...) {
    ReleaseExtFieldsInfo();
    throw;
  }
  if (FExtNeedInfo != TNeedExtFieldsInfo::efiNotNeed && FExtNeedInfo != TNeedExtFieldsInfo::efiOnDemand) {
    // Asked for while the result streamed: the query runs now that the first rows are in.
    ApplyExtFieldsInfo();
    DoAfterFetch();
  }
}

void TPgSQLRecordSet::InternalClose() {
  CloseCursor();
  TRkRecordSet::InternalClose();
  if (!Prepared()) {
    InternalUnPrepare();
  }
}

void TPgSQLRecordSet::Reopen() {
  if (!IsFullReopen()) {
    CloseCursor();
  }
  TRkRecordSet::Reopen();
}

// ---- Describing ------------------------------------------------------------------------

void TPgSQLRecordSet::DecodeTypeLength(Cardinal TypeOID, Integer TypeModifier, Integer &Length,
                                       Integer &Scale) noexcept {
  TPgSQLTypes::DecodeTypeLength(TypeOID, TypeModifier, Length, Scale);
}

void TPgSQLRecordSet::DetectFieldType(const String &FieldName, SmallInt TableCol, Cardinal TypeOID,
                                      Integer TypeModifier, Word &DBType, Integer &DBLength, Word &DataType,
                                      Word &SubDataType, Integer &Length, Integer &Scale, Integer &Size, bool &Fixed,
                                      TObjectType *&ObjectType) {
  TPgSQLConnection *C = PgConnection();
  if (C == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  DecodeTypeLength(TypeOID, TypeModifier, DBLength, Scale);
  DBType = TPgConverterManager::GetDBType(TypeOID);
  const TFetchConverter *Converter = GetMapFetchConverter(FieldName, DBType, DBLength, Scale);
  TPgSQLCommand &Cmd = PgCommand();
  C->GetTypes().DetectDataType(TypeOID, Converter, DataType, SubDataType, DBLength, Length, Scale, Size, Fixed,
                               ObjectType, FLongStrings, FFlatBuffers, Cmd.OIDAsInt(), Cmd.EnableBCD(),
                               Cmd.EnableFMTBCD(), FCursorAsString, FUnknownAsString, Cmd.FieldsAsText());
  // Large-object contents are not read by this record set: an oid is delivered as its
  // number, for the system column as for any other.
  if (DataType == dtPgLargeObject) {
    DataType = dtUInt32;
    Size = GetBufferSize(DataType, 0);
  }
  (void)TableCol;
}

void TPgSQLRecordSet::CreateFieldDescs() {
  TPgSQLCommand &Cmd = PgCommand();
  const bool WasInactive = Cmd.GetCursorState() == TCursorState::csInactive;
  struct TUnprepareAtEnd {
    TPgSQLRecordSet &R;
    bool Active;
    ~TUnprepareAtEnd() {
      if (Active) {
        try {
          R.InternalUnPrepare();
        } catch (...) {  // NOLINT(bugprone-empty-catch): the describe outcome is the one reported
        }
      }
    }
  } AtEnd{*this, WasInactive};
  if (WasInactive) {
    if (Cmd.UseSimpleProtocol()) {
      if (Cmd.ParsedSQLType() == TParsedSQLType::qtExecuteBlock) {
        return;
      }
      FDescribeExecute = true;
      try {
        ExecCommand(1, 0);
      } catch (...) {
        FDescribeExecute = false;
        throw;
      }
      FDescribeExecute = false;
    } else {
      InternalPrepare();
    }
  }
  if (Cmd.CommandType() != TCommandType::ctCursor) {
    throw Exception(u"SQL statement doesn't return rows");
  }
  TPgSQLStatement &Stmt = FetchStatement();
  const size_t Count = Stmt.Fields().size();
  FActualFields.assign(Count, -1);
  FFetchFields.assign(Count, nullptr);
  FFetchColumns.clear();
  const bool Simple = Cmd.ChosenSimpleProtocol();
  for (size_t I = 0; I < Count; ++I) {
    const TPgSQLItemDesc &Item = Stmt.Fields()[I];
    auto Fd = std::make_unique<TPgSQLFieldDesc>(&DataClass());
    Fd->SetName(Item.FieldName);
    Fd->SetActualName(Item.FieldName);
    Fd->SetFieldNo(static_cast<Word>(Fields().Count() + 1));
    Fd->SetTableOID(Item.TableOid);
    Fd->SetTableCol(Item.TableCol);
    Fd->SetUpdateable(Item.TableOid != 0 && Item.TableCol > 0);
    Word DBType = 0;
    Integer DBLength = 0;
    Word DataType = 0;
    Word SubDataType = 0;
    Integer Length = 0;
    Integer Scale = 0;
    Integer Size = 0;
    bool Fixed = false;
    TObjectType *ObjectType = nullptr;
    DetectFieldType(Item.FieldName, Item.TableCol, Item.TypeOid, Item.TypeModifier, DBType, DBLength, DataType,
                    SubDataType, Length, Scale, Size, Fixed, ObjectType);
    if (DataType == dtAStr || DataType == dtWStr) {
      // The slot holds the longest text the declared length allows: a character may take
      // two UTF-16 units, and a "char" prints a byte above 127 as four characters (\ooo).
      const Integer Chars = SubDataType == dtPgChar ? std::max(Length, 4) : Length;
      Size = std::max(Size, GetBufferSize(DataType, DataType == dtWStr ? 2 * Chars : Chars));
    }
    Integer DBScale = 0;
    Integer Unused = 0;
    DecodeTypeLength(Item.TypeOid, Item.TypeModifier, Unused, DBScale);
    Fd->SetDBType(DBType);
    Fd->SetDBLength(DBLength);
    Fd->SetDBScale(DBScale);
    // The format the statement asked for in Bind; a simple query always answers text.
    Fd->SetIsTextMode(Simple || Item.FormatCode == 0);
    Fd->SetDataType(DataType);
    Fd->SetSubDataType(SubDataType);
    Fd->SetSize(Size);
    Fd->SetLength(ClampWord(Length));
    Fd->SetScale(ClampWord(Scale));
    Fd->SetFixed(Fixed);
    Fd->SetObjectType(ObjectType);
    Fd->SetActualFieldNo(static_cast<Integer>(I));
    FActualFields[I] = Fields().Count();
    FFetchFields[I] = Fd.get();
    TPgSQLFieldDesc *Added = Fd.get();
    Fields().Add(std::move(Fd));
    if (DataType == dtObject && ObjectType != nullptr) {
      // The attributes follow as child descriptors; the next column's comes after them.
      InitObjectFields(ObjectType, Added);
    }
  }
  ExtFieldsInfoAtCreateFields();
}

// ---- Smart fetch -----------------------------------------------------------------------

std::unique_ptr<TDASQLGenerator> TPgSQLRecordSet::CreateSQLGenerator() {
  TCustomPgSQLGenerator Prototype(SQLGeneratorServiceClass<TRecordSetGeneratorService>());
  Prototype.SetIRecordSet(this);
  return Prototype.CloneGenerator();
}

void TPgSQLRecordSet::ResetReceivedFields() { std::fill(FFetchFields.begin(), FFetchFields.end(), nullptr); }

void TPgSQLRecordSet::AssignReceivedField(TRkFieldDesc &Field, TRkFieldDesc &Received) {
  TRkRecordSet::AssignReceivedField(Field, Received);
  auto *F = dynamic_cast<TPgSQLFieldDesc *>(&Field);
  auto *R = dynamic_cast<TPgSQLFieldDesc *>(&Received);
  const Integer No = Received.ActualFieldNo();
  if (F == nullptr || R == nullptr || No < 0 || static_cast<size_t>(No) >= FFetchFields.size()) {
    return;
  }
  F->SetIsTextMode(R->IsTextMode());
  FFetchFields[static_cast<size_t>(No)] = F;
}

// ---- Fetching --------------------------------------------------------------------------

void TPgSQLRecordSet::ResolveFetchColumns() {
  FFetchColumns.assign(FFetchFields.size(), TFetchColumn());
  for (size_t I = 0; I < FFetchFields.size(); ++I) {
    TPgSQLFieldDesc *F = FFetchFields[I];
    TFetchColumn &C = FFetchColumns[I];
    C.Field = F;
    // Only a plain top-level slot of a binary value: its null flag sits in the record's
    // flag area and nothing else about it is kept.
    if (F == nullptr || F->IsTextMode() || F->IsComplex() || F->IsBlob() || F->HasValueLen() ||
        F->EncryptState() >= 0 || F->HasParent() || F->ActualFieldNo() < 0) {
      continue;
    }
    const Word Sub = F->SubDataType();
    const bool IsNumeric = Sub == dtPgNumeric || Sub == dtPgNumericUnconstrained;
    switch (F->DataType()) {
      case dtInt32:
        C.Kind = IsNumeric ? TFetchKind::fkGeneral : TFetchKind::fkInt32;
        break;
      case dtInt64:
        C.Kind = IsNumeric ? TFetchKind::fkGeneral : TFetchKind::fkInt64;
        break;
      case dtFloat:
        C.Kind = IsNumeric ? TFetchKind::fkGeneral : TFetchKind::fkFloat;
        break;
      case dtBool:
        C.Kind = TFetchKind::fkBool;
        break;
      case dtDate:
        C.Kind = TFetchKind::fkDate;
        break;
      case dtSQLTimeStamp:
        // Zones move the value by the local offset: those take the general path, as do
        // the floating-point time stamps of old servers.
        if (FWireSettings.IntegerDateTimes && Sub != dtPgTimeStampTZ && Sub != dtPgTimeTZ) {
          C.Kind = TFetchKind::fkTimeStamp;
        }
        break;
      default:
        break;
    }
    C.DataOffset = F->DataOffset();
    C.NullOffset = FDataSize + F->FieldNo() - 1;
  }
}

void TPgSQLRecordSet::ReadFetchedField(TPgBufferProvider &Source, Integer Size, void *Block, Integer Row,
                                       Integer Column) {
  if (Block != nullptr && static_cast<size_t>(Column) < FFetchColumns.size()) {
    const TFetchColumn &C = FFetchColumns[static_cast<size_t>(Column)];
    // The sizes the general path reads these kinds at; any other size (a NULL included)
    // takes the general path and its answer.
    Integer Fixed = 0;
    switch (C.Kind) {
      case TFetchKind::fkGeneral:
        break;
      case TFetchKind::fkInt32:
      case TFetchKind::fkDate:
        Fixed = 4;
        break;
      case TFetchKind::fkInt64:
      case TFetchKind::fkFloat:
      case TFetchKind::fkTimeStamp:
        Fixed = 8;
        break;
      case TFetchKind::fkBool:
        Fixed = 1;
        break;
    }
    if (Fixed != 0 && Size == Fixed) {
      uint8_t *RecBuf = BlockMan->Slot(static_cast<PBlockHeader>(Block), static_cast<size_t>(Row))->RecordData();
      RecBuf[C.NullOffset] = 0;
      uint8_t *Dest = RecBuf + C.DataOffset;
      switch (C.Kind) {
        case TFetchKind::fkInt32: {
          const Integer V = Source.ReadInt32();
          std::memcpy(Dest, &V, sizeof V);
          return;
        }
        case TFetchKind::fkInt64: {
          const Int64 V = Source.ReadInt64();
          std::memcpy(Dest, &V, sizeof V);
          return;
        }
        case TFetchKind::fkFloat: {
          const double V = Source.ReadDouble();
          std::memcpy(Dest, &V, sizeof V);
          return;
        }
        case TFetchKind::fkBool: {
          const auto V = static_cast<SmallInt>(Source.ReadByte());
          std::memcpy(Dest, &V, sizeof V);
          return;
        }
        case TFetchKind::fkDate:
          TPgBufferConverter::StoreDate(Dest, Source.ReadInt32());
          return;
        case TFetchKind::fkTimeStamp:
          TPgBinaryConverter::StoreTimeStampMicros(Dest, Source.ReadInt64());
          return;
        case TFetchKind::fkGeneral:
          break;
      }
    }
  }
  ReadFetchedFieldGeneral(Source, Size, Block, Row, Column);
}

namespace {

// CheckBinaryIntegerSize: a binary integer is as wide as the server's type says, whatever
// kind it is read into; another size is a protocol fault (08P01).
void CheckBinaryIntegerSize(const TPgSQLFieldDesc &Field, Integer Size) {
  const char *Name = nullptr;
  Integer Width = 0;
  switch (Field.DBType()) {
    case dbPgSmallint:
      Name = "smallint";
      Width = 2;
      break;
    case dbPgInteger:
      Name = "integer";
      Width = 4;
      break;
    case dbPgBigInt:
      Name = "bigint";
      Width = 8;
      break;
    default:
      return;
  }
  if (Size != Width) {
    TPgBufferConverter::MalformedValue(Name, Size);
  }
}

}  // namespace

void TPgSQLRecordSet::ReadFetchedFieldGeneral(TPgBufferProvider &Wire, Integer Size, void *Block, Integer Row,
                                              Integer Column) {
  TPgSQLFieldDesc *Field =
      static_cast<size_t>(Column) < FFetchFields.size() ? FFetchFields[static_cast<size_t>(Column)] : nullptr;
  if (Field == nullptr || Block == nullptr) {
    SkipBytes(Wire, Size);
    return;
  }
  uint8_t *RecBuf = BlockMan->Slot(static_cast<PBlockHeader>(Block), static_cast<size_t>(Row))->RecordData();
  if (Field->IsComplex()) {
    CreateComplexField(RecBuf, *Field);
  }
  uint8_t *Dest = RecBuf + Field->DataOffset();
  const bool IsNull = Field->ActualFieldNo() < 0 || Size == -1;
  if (Field->EncryptState() >= 0 || Field->IsBlob()) {
    SetNull(*Field, RecBuf, IsNull);
  } else {
    // A top-level data field's null flag, as the row store lays it out.
    RecBuf[FDataSize + Field->FieldNo() - 1] = IsNull ? 1 : 0;
  }
  if (IsNull) {
    SkipBytes(Wire, Size);
    return;
  }
  const Word DataType = Field->DataType();
  std::optional<TPgMemoryBufferProvider> Checked;
  if (Field->IsTextMode() && Field->SubDataType() == dtPgInterval && DataType != dtPgInterval) {
    // An interval handed out as text is still checked to be one; none prints this long.
    constexpr Integer MaxIntervalText = 256;
    if (Size > MaxIntervalText) {
      TPgBufferConverter::MalformedValue("interval", Size);
    }
    Integer Count = Size;
    const TBytes &Text = Wire.ReadStringAsBytes(Count);
    FIntervalText.assign(Text.begin(), Text.begin() + Count);
    TPgTextConverter::CheckIntervalText(
        AnsiStringView(reinterpret_cast<const char *>(FIntervalText.data()), FIntervalText.size()));
    Checked.emplace(std::span<const Byte>(FIntervalText), Protocol().Net().ClientEncoding(), "interval");
  }
  TPgBufferProvider &Source = Checked ? static_cast<TPgBufferProvider &>(*Checked) : Wire;
  void *Target = Dest;
  if (DataType == dtExtAStr || DataType == dtExtWStr) {
    const Integer Bytes = DataType == dtExtAStr ? Size + 1 : (Size + 1) * 2;
    Target = FStringHeap->NewBuf(Bytes);
    Marshal::WriteIntPtr(Dest, Target);
  }
  const bool Trim = Field->Fixed() && FTrimFixedChar;
  if ((DataType == dtAStr || DataType == dtWStr || DataType == dtGuid) &&
      ReadInlineText(Source, Size, Target, *Field, Trim)) {
    if (Field->HasValueLen()) {
      const auto Len = static_cast<Word>(std::clamp<Integer>(Size, 0, 0xFFFF));
      std::memcpy(RecBuf + Field->Offset(), &Len, sizeof Len);
    }
    return;
  }
  if (Field->IsTextMode()) {
    TPgTextConverter::ReadValue(Source, Size, Target, DataType, Field->SubDataType(), Trim, FWireSettings);
  } else {
    CheckBinaryIntegerSize(*Field, Size);
    TPgBinaryConverter::ReadValue(Source, Size, Target, DataType, Field->SubDataType(), Trim, FWireSettings);
  }
  if (Field->HasValueLen()) {
    const auto Len = static_cast<Word>(std::clamp<Integer>(Size, 0, 0xFFFF));
    std::memcpy(RecBuf + Field->Offset(), &Len, sizeof Len);
  }
}

bool TPgSQLRecordSet::ReadInlineText(TPgBufferProvider &Source, Integer &Size, void *Target, TPgSQLFieldDesc &Field,
                                     bool Trim) {
  const Integer Room = Field.Size() - (Field.DataOffset() - Field.Offset());
  switch (Field.DataType()) {
    case dtAStr:
      TPgBufferConverter::CheckRoom(Size, 1, Room, Field.Name());
      return false;
    case dtGuid:
      // The text form, braces added when asked; the binary form is 16 bytes.
      if (Field.IsTextMode()) {
        TPgBufferConverter::CheckRoom(Size, FWireSettings.UuidWithBraces ? 3 : 1, Room, Field.Name());
      }
      return false;
    default:
      return TPgBufferConverter::ReadWideStringInRoom(Source, Size, Target, Room, Trim, FWideScratch, Field.Name());
  }
}

void TPgSQLRecordSet::StartReadAhead(TPgSQLStatement &Stmt, TPgSQLProtocol &P) {
  TPgSQLReadStream &Stream = Stmt.ReadStream();
  Stream.Reset(&P);
  Stream.SetClientEncoding(P.Net().ClientEncoding());
  // Rows of the round beyond the block are read ahead too, so the stream is free between
  // fetches.
  if (Stmt.PrefetchRows() > 0 || (!Stmt.FetchAll() && P.ProtocolState() == TPgProtocolState::psStmtFetching)) {
    FPrefetchedRowCount = Stream.PrefetchStmt(P);
    // More rows may wait on the server only when the round stopped at its limit.
    FAllRowsPrefetched = TPgSQLProtocol::Suspended(Stmt);
  }
  if (FUseReader) {
    P.Reader().Run(Stream);
  }
}

void TPgSQLRecordSet::MarkFetchEnd(TPgSQLProtocol &P) {
  if (FNoFetchData && !P.HasMoreResultSets()) {
    PgCommand().SetCursorState(TCursorState::csFetched);
  }
}

void TPgSQLRecordSet::FetchToBlock(PBlockHeader Block, bool, Integer &RowsObtained) {
  TPgSQLProtocol &P = Protocol();
  TPgSQLStatement &Stmt = FetchStatement();
  ResolveFetchColumns();
  const Integer Rows = FFetchRows;
  const bool ByKey = FSmartFetchState == TSmartFetchState::sfDataByKey;
  RowsObtained = 0;
  if (FIsFetchStart && Stmt.HasBatchRows()) {
    // A result of a text of several statements: its rows wait whole in the read stream.
    FIsFetchStart = false;
    FUseReader = false;
    FPrefetchedRowCount = Stmt.TakeBatchRows();
    FAllRowsPrefetched = false;
    FNoFetchData = FPrefetchedRowCount == 0;
  }
  if (FIsFetchStart) {
    FIsFetchStart = false;
    RowsObtained = P.FetchStmt(Stmt, Rows, 0, Block, FFieldProc);
    FNoFetchData = TPgSQLProtocol::NoData(Stmt) || ByKey;
    if (!FNoFetchData) {
      StartReadAhead(Stmt, P);
    }
  } else if (FNoFetchData) {
    // The result is read to its end; a further result set waits for FetchAll.
  } else if (FUseReader) {
    TPgSQLReadStream &Stream = Stmt.ReadStream();
    RowsObtained = Stream.FetchStmt(P, Rows, Block, FFieldProc);
    FNoFetchData = Stream.IsLastRow() && !Stream.HasData();
  } else {
    TPgSQLReadStream *Stream = FPrefetchedRowCount > 0 ? &Stmt.ReadStream() : nullptr;
    if (Stream != nullptr) {
      const Integer Take = std::min(FPrefetchedRowCount, Rows);
      RowsObtained = Stream->FetchStmt(P, Take, Block, FFieldProc);
      FPrefetchedRowCount -= RowsObtained;
    }
    if (FPrefetchedRowCount > 0) {
      FNoFetchData = false;
    } else if (!FAllRowsPrefetched) {
      FNoFetchData = true;
    } else if (RowsObtained < Rows) {
      RowsObtained = P.FetchStmt(Stmt, Rows, RowsObtained, Block, FFieldProc);
      FNoFetchData = TPgSQLProtocol::NoData(Stmt) || ByKey;
      if (!FNoFetchData && (Stmt.PrefetchRows() > 0 || P.ProtocolState() == TPgProtocolState::psStmtFetching)) {
        Stmt.ReadStream().SetIsLastRow(false);
        StartReadAhead(Stmt, P);
      }
    } else {
      FNoFetchData = false;
    }
  }
  MarkFetchEnd(P);
}

void TPgSQLRecordSet::FetchAll() {
  TPgSQLCommand &Cmd = PgCommand();
  const TCursorState S = Cmd.GetCursorState();
  if (S != TCursorState::csExecuted && S != TCursorState::csFetching) {
    return;
  }
  Cmd.SetCursorState(TCursorState::csFetchingAll);
  auto Finish = [&Cmd] {
    if (Cmd.GetCursorState() != TCursorState::csInactive) {
      Cmd.SetCursorState(TCursorState::csFetched);
    }
  };
  try {
    for (;;) {
      while (!FNoFetchData && Fetch(false)) {
      }
      TPgSQLConnection *C = Cmd.UsedConnection() != nullptr ? Cmd.UsedConnection() : PgConnection();
      if (C == nullptr || !C->GetConnected() || C->GetProtocol() == nullptr || !C->GetProtocol()->HasMoreResultSets()) {
        break;
      }
      // The next result set of the query replaces the rows of this one.
      FreeData();
      InitData();
      FEOF = false;
      FNoCountData = false;
      FIsFetchStart = true;
      FNoFetchData = false;
      CheckFieldDescs();
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TPgSQLRecordSet::SetToEnd() {
  FetchAll();
  TRkRecordSet::SetToEnd();
}

void TPgSQLRecordSet::DoBeforeFetch(bool &Cancel) {
  TRkRecordSet::DoBeforeFetch(Cancel);
  if (!Cancel) {
    return;
  }
  TPgSQLCommand &Cmd = PgCommand();
  if (TPgSQLStatement *Stmt = Cmd.Statement()) {
    TPgSQLProtocol &P = Protocol();
    // Rows read ahead are dropped; the rest is not read into memory first.
    StopReadAhead();
    if (TPgSQLReadStream *Stream = Stmt->ReadStreamIfMade()) {
      Stream->Clear();
    }
    FPrefetchedRowCount = 0;
    TProtocolLock Lock(P);
    // The rest of the result is read and dropped.
    while (P.FetchStmt(*Stmt, FFetchRows, 0, nullptr, TFetchFieldProc()) > 0 && !TPgSQLProtocol::NoData(*Stmt) &&
           IsFetchAllMode()) {
    }
    FNoFetchData = TPgSQLProtocol::NoData(*Stmt);
  }
  Cmd.SetCursorState(TCursorState::csFetched);
  if (NeedUnPrepareAfterFetch()) {
    InternalUnPrepare();
    FPrepared = false;
  }
}

bool TPgSQLRecordSet::ProcessFetchError(const std::exception &E) {
  const auto *PgE = dynamic_cast<const EPgError *>(&E);
  if (PgE == nullptr) {
    return false;
  }
  TPgSQLCommand &Cmd = PgCommand();
  try {
    CloseCursor();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the server error is the one reported
  }
  // Nothing more comes from this result.
  Cmd.SetCursorState(TCursorState::csFetched);
  FNoFetchData = true;
  if (TPgSQLConnection *C = PgConnection()) {
    C->ProcessServerError(*PgE);
  }
  return false;
}

// ---- Properties ------------------------------------------------------------------------

bool TPgSQLRecordSet::SetProp(Integer Prop, const Variant &Value) {
  TPgSQLCommand &Cmd = PgCommand();
  switch (Prop) {
    case prFetchRows: {
      const Integer Old = FFetchRows;
      TRkRecordSet::SetProp(Prop, Value);
      if (FFetchRows != Old && Cmd.Statement() != nullptr) {
        Cmd.Statement()->SetFetchRows(FFetchRows);
        UpdatePrefetchSize(*Cmd.Statement());
      }
      return true;
    }
    case prPrefetchRows: {
      const Integer V = Value.AsInteger();
      if (V != FPrefetchRows) {
        FPrefetchRows = V;
        if (Cmd.Statement() != nullptr) {
          UpdatePrefetchSize(*Cmd.Statement());
        }
      }
      return true;
    }
    case prCommandTimeout:
    case prSimpleQueryExecute:
    case prOIDAsInt:
    case prFieldsAsText:
    case prUseParamTypes:
      return Cmd.SetProp(Prop, Value);
    case prCacheBlobs:
      FCacheBlobs = Value.AsBoolean();
      return true;
    case prDeferredBlobRead:
      FDeferredBlobRead = Value.AsBoolean();
      return true;
    case prCursorAsString:
      FCursorAsString = Value.AsBoolean();
      return true;
    case prUnknownAsString:
      FUnknownAsString = Value.AsBoolean();
      return true;
    case prExtFieldsInfoOnDemand:
      FExtFieldsInfoOnDemand = Value.AsBoolean();
      return true;
    case prCursorWithHold: {
      const bool V = Value.AsBoolean();
      if (V != FCursorWithHold) {
        UnPrepare();
        FCursorWithHold = V;
      }
      return true;
    }
    case prDistinctParams: {
      Variant Old;
      Cmd.GetProp(prDistinctParams, Old);
      if (Old.AsBoolean() != Value.AsBoolean()) {
        UnPrepare();
        Cmd.SetProp(prDistinctParams, Value);
      }
      return true;
    }
    default:
      return TRkRecordSet::SetProp(Prop, Value);
  }
}

bool TPgSQLRecordSet::GetProp(Integer Prop, Variant &Value) {
  TPgSQLCommand &Cmd = PgCommand();
  switch (Prop) {
    case prCommandTimeout:
    case prOIDAsInt:
    case prFieldsAsText:
    case prUseParamTypes:
    case prDistinctParams:
      return Cmd.GetProp(Prop, Value);
    case prSimpleQueryExecute:
      Value = Cmd.ForcedProtocol() == TProtocolVersion::pv20;
      return true;
    case prCacheBlobs:
      Value = FCacheBlobs;
      return true;
    case prDeferredBlobRead:
      Value = FDeferredBlobRead;
      return true;
    case prUnknownAsString:
      Value = FUnknownAsString;
      return true;
    case prCursorWithHold:
      Value = FCursorWithHold;
      return true;
    case prExtFieldsInfoOnDemand:
      Value = FExtFieldsInfoOnDemand;
      return true;
    case prPrefetchRows:
      Value = FPrefetchRows;
      return true;
    case prFetchRows:
      Value = FFetchRows;
      return true;
    default:
      return TRkRecordSet::GetProp(Prop, Value);
  }
}

}  // namespace qn
