#include "odbc/dialect/ODBCPostgreSQLStatement.h"

#include <algorithm>
#include <sqlext.h>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCSQLState.h"
#include "odbc/catalog/ODBCCatalogCalls.h"
#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/dialect/ODBCMarkerColumns.h"
#include "odbc/dialect/ODBCPostgreSQL.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLGenerator.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLStatement.h"
#include "pg/PgSQLTypes.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"

namespace qn {

// ---- The connection classes name these ----

std::unique_ptr<TODBCStatement> TODBCPostgreSQLConnectionClass::CreateStatement(TODBCConnection &Owner) const {
  return TODBCStatement::New<TODBCPostgreSQLStatement>(Owner);
}

const TODBCDescriptorsClass &TODBCPostgreSQLConnectionClass::GetDescriptorsClass() const {
  return TODBCPostgreSQLDescriptorsClass::Instance();
}

std::unique_ptr<TODBCStatement> TODBCRedshiftConnectionClass::CreateStatement(TODBCConnection &Owner) const {
  return TODBCStatement::New<TODBCRedshiftStatement>(Owner);
}

const TODBCDescriptorsClass &TODBCRedshiftConnectionClass::GetDescriptorsClass() const {
  return TODBCRedshiftDescriptorsClass::Instance();
}

const TODBCPostgreSQLDescriptorsClass &TODBCPostgreSQLDescriptorsClass::Instance() {
  static const auto *Class = new TODBCPostgreSQLDescriptorsClass();  // used until process exit
  return *Class;
}

std::unique_ptr<TODBCDescriptors> TODBCPostgreSQLDescriptorsClass::Create(TODBCConnection &Owner,
                                                                          TODBCDescriptorType DescType) const {
  return std::make_unique<TODBCPostgreSQLDescriptors>(Owner, DescType);
}

const TODBCRedshiftDescriptorsClass &TODBCRedshiftDescriptorsClass::Instance() {
  static const auto *Class = new TODBCRedshiftDescriptorsClass();  // used until process exit
  return *Class;
}

std::unique_ptr<TODBCDescriptors> TODBCRedshiftDescriptorsClass::Create(TODBCConnection &Owner,
                                                                        TODBCDescriptorType DescType) const {
  return std::make_unique<TODBCRedshiftDescriptors>(Owner, DescType);
}

// ---- Statement ----

TODBCPostgreSQLStatement::~TODBCPostgreSQLStatement() {
  // A result still streaming from the server is cancelled there, not read to its end.
  if (HasRecordSet() && Command().GetCursorState() == TCursorState::csFetching) {
    try {
      Command().BreakExec();
    } catch (...) {  // the connection may be gone; the statement goes anyway
    }
  }
}

TRkRecordSetClass TODBCPostgreSQLStatement::GetRecordSetClass() const { return RkRecordSetClass<TPgSQLRecordSet>(); }

namespace {

// ComparedAsFetched: a kind whose fetched value the server compares equal to the stored one
// when it comes back as a parameter: text, integers, exact numerics, booleans and dates.
// Binary floats and times are left out: their round trip need not be exact.
bool ComparedAsFetched(Word Kind) noexcept {
  return (Kind >= dtAStr && Kind <= dtExtWStr) || (Kind >= dtInt8 && Kind <= dtUInt64) || Kind == dtBCD ||
         Kind == dtFMTBCD || Kind == dtBool || Kind == dtDate;
}

// TODBCPgSQLGenerator: the row statements of the cursor's changes. An UPDATE or DELETE finds
// its row by the key and also by the other values as they were fetched, so a row changed on
// the server since then matches nothing and is reported, rather than overwritten.
class TODBCPgSQLGenerator : public TCustomPgSQLGenerator {
 public:
  using TCustomPgSQLGenerator::TCustomPgSQLGenerator;

 protected:
  std::unique_ptr<TDASQLGenerator> NewInstance(TSQLGeneratorServiceClass ServiceClass) const override {
    return std::make_unique<TODBCPgSQLGenerator>(ServiceClass);
  }
  void GenerateConditions(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, _TStatementType StatementType,
                          const TKeyAndDataFields &KeyAndDataFields, Integer Index) override {
    TCustomPgSQLGenerator::GenerateConditions(ParamsInfo, SB, StatementType, KeyAndDataFields, Index);
    if ((StatementType != _TStatementType::_stUpdate && StatementType != _TStatementType::_stDelete) ||
        KeyAndDataFields.KeyFieldDescs.empty()) {
      return;  // without a key every data field is in the condition already
    }
    const TFieldDescArray &Keys = KeyAndDataFields.KeyFieldDescs;
    for (TFieldDesc *F : KeyAndDataFields.DataFieldDescs) {
      if (std::find(Keys.begin(), Keys.end(), F) != Keys.end() || F->IsBlob() || !ComparedAsFetched(F->DataType())) {
        continue;
      }
      AddFieldToCondition(ParamsInfo, SB, *F, StatementType, Index);
    }
  }
};

}  // namespace

std::unique_ptr<TDASQLGenerator> TODBCPostgreSQLStatement::CreateSQLGenerator() {
  return std::make_unique<TODBCPgSQLGenerator>(ODBCSQLGeneratorServiceClass());
}

void TODBCPostgreSQLStatement::SetRecordSetSQL(const String &SQL) {
  // Only a routine call fills output parameters: the last call's flag goes with its text.
  FIsOutParam = false;
  Command().SetProp(prDisableParamScan, Variant(false));
  // An application's text; the catalog functions turn it off for their own.
  RecordSet().SetProp(prExtendedFieldsInfo, Variant(true));
  RecordSet().SetSQL(SQL);
}

void TODBCPostgreSQLStatement::DetectSQLType() {
  TODBCStatement::DetectSQLType();
  const TParsedSQLType Type = Command().ParsedSQLType();
  FIsSelectSQL =
      Type == TParsedSQLType::qtSelect || Type == TParsedSQLType::qtCursor || Type == TParsedSQLType::qtSelectProc;
}

String TODBCPostgreSQLStatement::GetProcCallSQL(const String &CallText, bool UseIPD) {
  if (!FIsStoredProc) {
    return CallText;
  }
  return u"SELECT * FROM " + FStoredProcName + u" " + GetProcCallParams(UseIPD);
}

String TODBCPostgreSQLStatement::GetProcParamMarker(Integer Index) const { return u"$" + IntToStr(Index); }

String TODBCPostgreSQLStatement::GetTableKeyList(const String &Catalog, const String &Schema, const String &Table) {
  auto *C = dynamic_cast<TODBCPostgreSQLConnection *>(&Connection());
  if (C == nullptr) {
    return String();
  }
  TODBCCatalogStatement Adapter(*this);
  return C->MetaData().GetTableKeyList(Adapter, Catalog, Schema, Table);
}

void TODBCPostgreSQLStatement::InitRecordSetOptions() {
  TODBCStatement::InitRecordSetOptions();
  RecordSet().SetProp(prExtendedFieldsInfo, Variant(true));
  // Read when the application asks for a column's origin, a key or a positioned change.
  RecordSet().SetProp(prExtFieldsInfoOnDemand, Variant(true));
  // A refcursor column (a procedure's result set) holds the cursor's name: a character
  // column the application reads and fetches from.
  RecordSet().SetProp(prCursorAsString, Variant(true));
  if (auto *Pg = dynamic_cast<TPgSQLCommand *>(&Command())) {
    Pg->SetSeparateResults(true);
  }
  Command().SetProp(prOIDAsInt, Variant(true));
  Command().SetProp(prEnableBCD, Variant(true));
  Command().SetProp(prEnableFMTBCD, Variant(true));
}

void TODBCPostgreSQLStatement::PrepareProcCall() {
  if (!FIsStoredProc) {
    RecordSet().SetFetchToOuterBuffer(false);
    return;
  }
  // With markers, the routine's description decides which are arguments and which values
  // come back as output parameters; without them the call's row is its result.
  bool HasMarker = FStoredProcHasResult;
  for (const String &Param : FStoredProcParams) {
    HasMarker = HasMarker || Trim(Param) == u"?";
  }
  auto *PgCommand = dynamic_cast<TPgSQLCommand *>(&Command());
  if (PgCommand != nullptr) {
    PgCommand->MarkRoutineCall();
  }
  if (!HasMarker || PgCommand == nullptr) {
    return;
  }
  bool HasOutParam = false;
  PgCommand->CreateProcCall(FStoredProcName, FStoredProcParams, HasOutParam);
  if (!FStoredProcHasResult) {
    // The routine's value was not asked for as a parameter: it stays a result.
    TParamDescs &Params = PgCommand->Params();
    while (Params.Count() > 0 && Params.Items(0)->GetParamType() == TParamDirection::pdResult) {
      Params.Delete(0);
    }
    HasOutParam = false;
    for (Integer I = 0; I < Params.Count(); ++I) {
      HasOutParam = HasOutParam || Params.Items(I)->GetParamType() > TParamDirection::pdInput;
    }
  }
  FIsOutParam = HasOutParam;
}

void TODBCPostgreSQLStatement::InitSmartFetch() {
  TODBCStatement::InitSmartFetch();
  RecordSet().SetFetchToOuterBuffer(false);
  InitFetchRows();
}

Integer TODBCPostgreSQLStatement::GetFetchRows() {
  const Integer Min = Connection().MinFetchRows();
  const SQLULEN ArraySize = Ard().ArraySize;
  const Integer N = ArraySize > 2147483647u ? -1 : static_cast<Integer>(ArraySize);
  Integer Rows;
  FPrefetchRows = -1;
  if (Min <= 0 || N < 0 || Min < N) {
    Rows = N;
  } else if (Min > 25) {
    Rows = 25;
    FPrefetchRows = Min - 25;
  } else {
    Rows = Min;
  }
  RecordSet().SetProp(prPrefetchRows, Variant(FPrefetchRows));
  return Rows;
}

void TODBCPostgreSQLStatement::Execute() {
  if (FIsStoredProc && State() == TStatementState::ssSqlParsed) {
    Prepare();
    if (ErrorRecorded()) {
      return;
    }
  }
  // A bound value the server's type for it cannot take (text that is no number for a
  // numeric parameter) is the application's data, not the driver's fault.
  try {
    TODBCStatement::Execute();
  } catch (const EVariantTypeCastError &) {
    throw EODBCError(TSQLState::ss22018,
                     u"Invalid character value for cast specification: a parameter's value is not a valid value of "
                     u"the server's type for it");
  } catch (const EVariantOverflowError &) {
    throw EODBCError(TSQLState::ss22003,
                     u"Numeric value out of range: a parameter's value does not fit the server's type for it");
  }
}

bool TODBCPostgreSQLStatement::HasNextResult() {
  auto *Pg = dynamic_cast<TPgSQLCommand *>(&Command());
  if (Pg == nullptr || !Pg->HasNextBatchResult()) {
    return TODBCStatement::HasNextResult();
  }
  Close();
  return true;
}

void TODBCPostgreSQLStatement::OpenNext() {
  auto *Pg = dynamic_cast<TPgSQLCommand *>(&Command());
  if (Pg == nullptr || !Pg->HasNextBatchResult()) {
    return;
  }
  const bool Rows = Pg->NextBatchResultHasRows();
  Pg->TakeNextBatchResult();
  TRkRecordSet &RS = RecordSet();
  if (Rows) {
    ResetRowset();
    InitCursorOptions();
    RS.Open();
    FillIRD();
    FRowsProcessed = -1;
    SetState(TStatementState::ssFetching);
    return;
  }
  RS.ExecCommand(1, 0);
  Ird().SetCount(0);
  Variant Count;
  Command().GetProp(prRowsAffected, Count);
  FRowsProcessed = Count.AsInteger();
  SetState(TStatementState::ssExecuted);
}

bool TODBCPostgreSQLStatement::CallGivesRows() {
  if (!FIsStoredProc || FIsOutParam) {
    return false;
  }
  auto *Pg = dynamic_cast<TPgSQLCommand *>(&Command());
  return Pg == nullptr || Pg->RoutineGivesRows();
}

void TODBCPostgreSQLStatement::CloseAfterCallSP() {
  if (FIsOutParam && RecordSet().Active()) {
    Close();
  }
}

void TODBCPostgreSQLStatement::AddWhere(String &WhereClause, StringView Name, StringView Value,
                                        TCompareOperator Operator) {
  String V(Value);
  String N(Name);
  if (FMetadataID) {
    V = AnsiUpperCase(V);
    N = u"UPPER(" + N + u")";
  }
  String Literal = u"'";
  for (char16_t Ch : V) {
    if (Ch == u'\'' || Ch == u'\\') {
      Literal += Ch;  // the server reads a backslash in a literal as an escape
    }
    Literal += Ch;
  }
  Literal += u'\'';
  if (Operator == TCompareOperator::coLike && !FMetadataID) {
    TODBCStatement::AddWhere(WhereClause, N + u" LIKE " + Literal + GetLikeEscape());
  } else {
    TODBCStatement::AddWhere(WhereClause, N + u" = " + Literal);
  }
}

// ---- Descriptors ----

SmallInt TODBCPostgreSQLDescriptors::ConvertInternalTypeToCType(Word InternalType, Word InternalSubType) const {
  switch (InternalType) {
    case dtBCD:
    case dtFMTBCD:
      return InternalSubType == dtPgNumericUnconstrained ? SQL_C_DOUBLE : SQL_C_NUMERIC;
    case dtPgGis:
      return SQL_C_CHAR;
    default:
      return TODBCDescriptors::ConvertInternalTypeToCType(InternalType, InternalSubType);
  }
}

SmallInt TODBCRedshiftDescriptors::ConvertInternalTypeToConciseType(Word InternalType, Word InternalSubType) const {
  if ((InternalType == dtMemo || InternalType == dtWideMemo) &&
      (InternalSubType == dtMemo || InternalSubType == dtWideMemo)) {
    return GetConciseTypeByVer(InternalType == dtWideMemo ? SQL_WVARCHAR : SQL_VARCHAR);
  }
  return TODBCPostgreSQLDescriptors::ConvertInternalTypeToConciseType(InternalType, InternalSubType);
}

SmallInt TODBCPostgreSQLDescriptors::ConvertInternalTypeToConciseType(Word InternalType, Word InternalSubType) const {
  switch (InternalType) {
    case dtBCD:
    case dtFMTBCD:
      return InternalSubType == dtPgNumericUnconstrained ? SQL_DOUBLE : SQL_DECIMAL;
    case dtPgReal:
      return SQL_DOUBLE;
    case dtMemo:
      // An interval read as text is text of a bounded length.
      if (InternalSubType == dtAStr || InternalSubType == dtWStr || InternalSubType == dtPgInterval) {
        return SQL_VARCHAR;
      }
      break;
    case dtWideMemo:
      if (InternalSubType == dtAStr || InternalSubType == dtWStr || InternalSubType == dtPgInterval) {
        return SQL_WVARCHAR;
      }
      break;
    case dtPgName:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgGis:
      return SQL_VARCHAR;
    case dtGuid:
      return SQL_GUID;
    case dtCursor:
    case dtPgVoid:
      return SQL_UNKNOWN_TYPE;
    case dtPgChar:
      return SQL_CHAR;
    case dtPgNumeric:
      return SQL_NUMERIC;
    case dtPgOID:
      return SQL_BIGINT;
    case dtPgLargeObject:
      return SQL_LONGVARBINARY;
    case dtPgDate:
      return GetConciseTypeByVer(SQL_TYPE_DATE);
    case dtPgTime:
    case dtPgTimeTZ:
      return GetConciseTypeByVer(SQL_TYPE_TIME);
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
      return GetConciseTypeByVer(SQL_TYPE_TIMESTAMP);
    case dtPgInterval:
      return 10;
    default:
      break;
  }
  return TODBCDescriptors::ConvertInternalTypeToConciseType(InternalType, InternalSubType);
}

}  // namespace qn

namespace qn {

namespace {

constexpr Cardinal OidText = 25;
constexpr Cardinal OidBpChar = 1042;
constexpr Cardinal OidVarChar = 1043;

bool IsTextOid(Cardinal Oid) { return Oid == OidText || Oid == OidBpChar || Oid == OidVarChar; }

// MarkerColumnType: the type and modifier of the text column the marker stands for, read
// from the catalog; false when the statement names no such column.
bool MarkerColumnType(TPgSQLCommand &Cmd, Integer ParamNo, Cardinal &TypeOid, Integer &Modifier) {
  TPgSQLConnection *Connection = Cmd.PgConnection();
  TMarkerColumn Found;
  if (Connection == nullptr || !FindMarkerColumn(Cmd.UserSQL(), ParamNo, Found)) {
    return false;
  }
  for (const TMarkerTable &Table : CandidateTables(Found)) {
    const String Schema = Table.Schema.empty() ? String(u"pg_catalog.pg_table_is_visible(c.oid)")
                                               : u"n.nspname = " + QuoteCatalogValue(Table.Schema);
    const String SQL =
        u"SELECT CAST(a.atttypid AS varchar) || ' ' || CAST(a.atttypmod AS varchar) FROM pg_catalog.pg_attribute a "
        u"JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        u"WHERE c.relname = " +
        QuoteCatalogValue(Table.Name) + u" AND a.attname = " + QuoteCatalogValue(Found.Column) +
        u" AND a.attnum > 0 AND NOT a.attisdropped AND " + Schema;
    // Kept per connection: the same column is asked for by every statement that names it.
    TPgCatalogCache &Cache = Connection->CatalogCache();
    const String Key = u"marker column: " + SQL;
    String Answer;
    if (!Cache.FindValue(Key, Answer)) {
      const UInt64 Generation = Cache.Generation();
      try {
        Answer = Connection->QueryValue(SQL);
      } catch (const Exception &) {
        return false;  // described without the column then
      }
      Cache.StoreValue(Key, Answer, Generation);
    }
    const size_t Space = Answer.find(u' ');
    Int64 Oid = 0;
    Integer Value = 0;
    if (Space == String::npos || !TryStrToInt64(StringView(Answer).substr(0, Space), Oid) ||
        !TryStrToInt(StringView(Answer).substr(Space + 1), Value)) {
      continue;
    }
    if (!IsTextOid(static_cast<Cardinal>(Oid))) {
      return false;
    }
    TypeOid = static_cast<Cardinal>(Oid);
    Modifier = Value;
    return true;
  }
  return false;
}

}  // namespace

bool TODBCPostgreSQLStatement::DescribeParamFromServer(Integer ParamNo, SmallInt &DataType, SQLULEN &Size,
                                                       SmallInt &Digits) {
  auto *Cmd = dynamic_cast<TPgSQLCommand *>(&Command());
  TPgSQLStatement *Stmt = Cmd != nullptr ? Cmd->Statement() : nullptr;
  TPgSQLConnection *Connection = Cmd != nullptr ? Cmd->PgConnection() : nullptr;
  if (Stmt == nullptr || Connection == nullptr || ParamNo < 1 || !Stmt->Prepared() || ParamNo > Stmt->ParamsCount() ||
      static_cast<size_t>(ParamNo) > Stmt->Params().size()) {
    return false;
  }
  // The answers hold for this text as prepared with these types, until the catalog changes.
  const Cardinal TypeOid = Stmt->Params()[static_cast<size_t>(ParamNo - 1)].TypeOid;
  const UInt64 Generation = Connection->CatalogCache().Generation();
  if (FParamAnswersSQL != Cmd->UserSQL() || FParamAnswersGeneration != Generation) {
    FParamAnswers.clear();
    FParamAnswersSQL = Cmd->UserSQL();
    FParamAnswersGeneration = Generation;
  }
  auto It = FParamAnswers.find(ParamNo);
  if (It != FParamAnswers.end() && It->second.TypeOid == TypeOid) {
    DataType = It->second.DataType;
    Size = It->second.Size;
    Digits = It->second.Digits;
    return It->second.Described;
  }
  TParamAnswer Answer;
  Answer.TypeOid = TypeOid;
  Answer.Described = DescribeParamOnce(ParamNo, Answer.DataType, Answer.Size, Answer.Digits);
  FParamAnswers[ParamNo] = Answer;
  DataType = Answer.DataType;
  Size = Answer.Size;
  Digits = Answer.Digits;
  return Answer.Described;
}

bool TODBCPostgreSQLStatement::DescribeParamOnce(Integer ParamNo, SmallInt &DataType, SQLULEN &Size,
                                                 SmallInt &Digits) {
  auto *Cmd = dynamic_cast<TPgSQLCommand *>(&Command());
  auto *RS = dynamic_cast<TPgSQLRecordSet *>(&RecordSet());
  if (Cmd == nullptr || RS == nullptr || Cmd->Statement() == nullptr || ParamNo < 1) {
    return false;
  }
  TPgSQLStatement &Stmt = *Cmd->Statement();
  if (!Stmt.Prepared() || ParamNo > Stmt.ParamsCount() || static_cast<size_t>(ParamNo) > Stmt.Params().size()) {
    return false;
  }
  const Cardinal TypeOid = Stmt.Params()[static_cast<size_t>(ParamNo - 1)].TypeOid;
  // The server names no type (unspecified or unknown): nothing to tell.
  if (TypeOid == 0 || TypeOid == 705) {
    return false;
  }
  Word DBType = 0;
  Integer DBLength = 0;
  Word Kind = 0;
  Word SubKind = 0;
  Integer Length = 0;
  Integer Scale = 0;
  Integer BufferSize = 0;
  bool Fixed = false;
  TObjectType *ObjectType = nullptr;
  // Text goes by the column it is stored in or compared with, with that column's declared
  // length; else by the bare type, so by the longest text the server takes. Never a size
  // that refuses a value the server would take.
  Cardinal DescribedOid = TypeOid;
  Integer Modifier = -1;
  if (IsTextOid(TypeOid) && !MarkerColumnType(*Cmd, ParamNo, DescribedOid, Modifier)) {
    DescribedOid = TypeOid;
    Modifier = -1;
  }
  RS->DetectFieldType(String(), 0, DescribedOid, Modifier, DBType, DBLength, Kind, SubKind, Length, Scale, BufferSize,
                      Fixed, ObjectType);
  Length = std::max(Length, 0);
  Scale = std::max(Scale, 0);
  if (IsTextOid(DescribedOid) && DBLength > 0) {
    Length = DBLength;  // characters declared, not the bytes a buffer of them takes
  }
  SmallInt Concise = 0;
  try {
    Concise = Ipd().ConvertInternalTypeToConciseType(Kind, SubKind);
  } catch (const Exception &) {
    return false;  // a kind without an ODBC type
  }
  if (Concise == SQL_UNKNOWN_TYPE) {
    return false;
  }
  DataType = Concise;
  Size = static_cast<SQLULEN>(
      std::max(Ipd().Catalog().GetColumnSize(Concise, Length, Scale, !IsNumericDataType(Kind)), 0));
  switch (Concise) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      Digits = static_cast<SmallInt>(Scale);
      break;
    default:
      Digits = 0;
      break;
  }
  return true;
}

}  // namespace qn
