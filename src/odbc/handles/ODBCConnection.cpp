/*
 * Carries out the work of a connection handle: it owns the data-access connection and stands
 * between it and what the application sets by connection string and attributes. The string builder
 * reaches parameters through GetProp, SetProp and CheckPropDefValue, which use fields here or pass
 * the property on. Attributes go through one sorted table that GetAttr and SetAttr share. Commit
 * and Rollback read open results to their end before they end a transaction. Server notices are
 * queued under a lock until a call takes them, and two atomics keep closing apart from running
 * child calls.
 */
#include "odbc/handles/ODBCConnection.h"

#include <algorithm>
#include <cstring>
#include <sqlext.h>

#include "base/RkError.h"
#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCSQLState.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "odbc/handles/ODBCProps.h"
#include "odbc/handles/ODBCStatement.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"
#include "session/MTSCall.h"

namespace qn {

namespace {

// The data-access connection's read-only switch, which a read-only access mode sets.
constexpr Integer prConnectionReadOnly = 30;

// TextToBoolean: the Boolean words and numbers; Default for anything else.
bool TextToBoolean(const Variant &Value, bool Default) {
  // A Boolean variant is taken as it is; other values go through text with blanks dropped and a to
  // z raised to capitals. A number is false only when it has no digit but 0: "-1" and "10" give
  // true, "00" and "-0" false. "yes", "1.5", a lone "-" and an empty text give Default.
  if (VarType(Value) == varBoolean) {
    return Value.AsBoolean();
  }
  String Text = VarToStr(Value);
  String Upper;
  for (char16_t C : Text) {
    if (C != u' ') {
      Upper.push_back(C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C);
    }
  }
  if (Upper == u"TRUE") {
    return true;
  }
  if (Upper == u"FALSE") {
    return false;
  }
  if (!Upper.empty()) {
    bool Digits = true;
    for (size_t I = 0; I < Upper.size(); ++I) {
      if (!(Upper[I] >= u'0' && Upper[I] <= u'9') && !(I == 0 && Upper[I] == u'-')) {
        Digits = false;
      }
    }
    if (Digits && Upper != u"-") {
      return Upper.find_first_not_of(u"-0") != String::npos;
    }
  }
  return Default;
}

String BoolText(bool Value) { return Value ? u"True" : u"False"; }

// Copies bytes, so the application's buffer needs no alignment, and a null address writes nothing.
// The width matters to the caller: 4 bytes here, a whole SQLULEN in PutInt64, chosen by the
// attribute's kind in the table.
void PutInt32(SQLPOINTER Value, SQLUINTEGER V) {
  if (Value != nullptr) {
    std::memcpy(Value, &V, sizeof V);
  }
}

void PutInt64(SQLPOINTER Value, SQLULEN V) {
  if (Value != nullptr) {
    std::memcpy(Value, &V, sizeof V);
  }
}

// ODBC passes integer attributes in the pointer argument itself, not behind it. Only the low 32
// bits are kept.
Cardinal AttrInt(SQLPOINTER Value) { return static_cast<Cardinal>(reinterpret_cast<uintptr_t>(Value)); }

}  // namespace

std::unique_ptr<TODBCConnectionStringBuilder> TODBCConnectionClass::CreateConnectionStringBuilder(
    TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
    TCheckConnectionStringParamDefValueMethod Check) const {
  return TConnectionStringBuilder::Create<TODBCConnectionStringBuilder>(std::move(Get), std::move(Set),
                                                                        std::move(Check));
}

std::unique_ptr<TODBCConnection> TODBCConnectionClass::Create(TODBCEnvironment &Owner) const {
  return std::make_unique<TODBCConnection>(*this, Owner);
}

TODBCConnection::TODBCConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner)
    : TODBCObject(&Owner), FClass(Class), FConnection(Class.CreateRkConnection()) {
  if (FConnection != nullptr) {
    FConnection->SetProp(prAutoCommit, true);
    FConnection->SetProp(prConnectionTimeout, GetDefaultLoginTimeout());
  }
  FQueryTimeout = GetDefaultQueryTimeout();
  FConnectionStringBuilder =
      Class.CreateConnectionStringBuilder([this](Integer Code) { return GetProp(Code); },
                                          [this](Integer Code, const Variant &Value) { SetProp(Code, Value); },
                                          [this](Integer Code, Variant &Value) { CheckPropDefValue(Code, Value); });
  // GetSQLParserClass goes through Rk(), which throws without a data-access connection, so FMacros
  // stays unset in that case. GetMacrosClass returns a creating function, and the second pair of
  // parentheses calls it.
  if (FConnection != nullptr) {
    FMacros = Class.GetMacrosClass()(GetSQLParserClass());
  }
  // ResetAttributes
  if (const TConnectionStringParam *P = FConnectionStringBuilder->FindParamByCode(prConnectionTimeout)) {
    FAttrConnectionTimeout = static_cast<Cardinal>(P->DefaultValue().AsInteger());
  }
}

const TSQLParserClass *TODBCConnection::GetSQLParserClass() const {
  return Rk().ClassType().GetCommandClass().GetParserClass();
}

TODBCConnection::~TODBCConnection() {
  FreeChildren();
  FConnection.reset();
}

// The way to FConnection for code that cannot do without it: a null one raises EAssertionFailed.
// Methods that have an answer without it, such as CurrentCatalog and InTransaction, test
// FConnection themselves.
TRkConnection &TODBCConnection::Rk() const {
  if (FConnection == nullptr) {
    throw EAssertionFailed(u"The connection has no data-access connection");
  }
  return *FConnection;
}

// The read side of the string builder. The metadata and regional switches come back as the words
// True and False, FReadOnly as a Boolean, and prODBCBehavior as the stored number, not the version
// that Behavior() works out. A code without a case here goes to the data-access connection, and
// Rk() throws if there is none.
Variant TODBCConnection::GetProp(Integer Code) {
  switch (Code) {
    case prCommandTimeout:
      return static_cast<Integer>(FQueryTimeout);
    case prODBCDriver:
      return FDriver;
    case prODBCDSN:
      return FDSN;
    case prODBCFileDSN:
      return FFileDSN;
    case prODBCSaveFile:
      return FSaveFile;
    case prODBCConnectionString:
      return FConnectionString;
    case prODBCDescription:
      return String();
    case prODBCReadOnly:
      return FReadOnly;
    case prAllowNullStringsInMetadata:
      return BoolText(FAllowNullStringsInMetadata);
    case prEmptyStringsAsNullInMetadata:
      return BoolText(FEmptyStringsAsNullInMetadata);
    case prReturnForeignKeys:
      return BoolText(FReturnForeignKeys);
    case prRegionalNumberSettings:
      return BoolText(FRegionalNumberSettings);
    case prRegionalDateTimeSettings:
      return BoolText(FRegionalDateTimeSettings);
    case prMinSmartFetchRows:
      return IntToStr(FMinSmartFetchRows);
    case prStringTypes:
      return FStringTypesMode;
    case prODBCBehavior:
      return FBehavior.load(std::memory_order_relaxed);
    default: {
      Variant Value;
      Rk().GetProp(Code, Value);
      return Value;
    }
  }
}

void TODBCConnection::SetProp(Integer Code, const Variant &Value) {
  // An empty value is stored but leaves FConnectType alone, so the last non-empty source parameter
  // decides. With the driver set first and the DSN after it, DataSourceName returns the DSN.
  auto SetSource = [&](String &Field, TConnectType Type) {
    Field = VarToStr(Value);
    if (!Field.empty()) {
      FConnectType = Type;
    }
  };
  switch (Code) {
    case prCommandTimeout:
      FQueryTimeout = static_cast<Cardinal>(Value.AsInteger());
      break;
    case prODBCDriver:
      SetSource(FDriver, TConnectType::ctDriver);
      break;
    case prODBCDSN:
      SetSource(FDSN, TConnectType::ctDSN);
      break;
    case prODBCFileDSN:
      SetSource(FFileDSN, TConnectType::ctFileDSN);
      break;
    case prODBCSaveFile:
      SetSource(FSaveFile, TConnectType::ctSaveFile);
      break;
    case prODBCConnectionString:
      FConnectionString = VarToStr(Value);
      break;
    case prODBCDescription:
      break;
    case prODBCReadOnly:
      FReadOnly = TextToBoolean(Value, false);
      break;
    case prAllowNullStringsInMetadata:
      FAllowNullStringsInMetadata = TextToBoolean(Value, true);
      break;
    case prEmptyStringsAsNullInMetadata:
      FEmptyStringsAsNullInMetadata = TextToBoolean(Value, false);
      break;
    case prReturnForeignKeys:
      FReturnForeignKeys = TextToBoolean(Value, true);
      break;
    case prRegionalNumberSettings:
      FRegionalNumberSettings = TextToBoolean(Value, false);
      break;
    case prRegionalDateTimeSettings:
      FRegionalDateTimeSettings = TextToBoolean(Value, false);
      break;
    case prMinSmartFetchRows:
      break;
    case prStringTypes:
      FStringTypesMode = Value.AsInteger();
      break;
    case prODBCBehavior:
      SetBehavior(Value.AsInteger());
      break;
    default:
      Rk().SetProp(Code, Value);
      break;
  }
}

// Lets values set as attributes act as defaults of the matching string parameters: the timeout,
// the catalog and the read-only mode. Value is left as it came when no branch applies, for example
// for a catalog where catalogs are not supported.
void TODBCConnection::CheckPropDefValue(Integer Code, Variant &Value) {
  if (Code == prConnectionTimeout) {
    Value = static_cast<Integer>(FAttrConnectionTimeout);
  } else if (Code == prDatabase) {
    if (IsCatalogSupported()) {
      Value = FAttrCurrentCatalog;
    }
  } else if (Code == prConnectionReadOnly || Code == prODBCReadOnly) {
    if (IsReadOnlySupported() && FAttrAccessMode == SQL_MODE_READ_ONLY) {
      Value = true;
    }
  }
}

String TODBCConnection::GetConnectionString() { return FConnectionStringBuilder->ConnectionString(); }

void TODBCConnection::SetConnectionString(StringView Value) {
  // Setting the string already in force returns here and keeps the session and its statements;
  // another string gives up both through Disconnect.
  if (Value == GetConnectionString()) {
    return;
  }
  Disconnect();
  // Back to the driver form before the new string is read, so the former string's DSN no longer
  // counts; a source parameter in the new one switches the type again through SetProp.
  FConnectType = TConnectType::ctDriver;
  FConnectionStringBuilder->SetConnectionString(Value);
  if (FConnectionStringBuilder->HasUnknownParams()) {
    AddError(TSQLState::ss01S00);
  }
}

void TODBCConnection::Connect() {
  FConnectionLost.store(false, std::memory_order_relaxed);
  Rk().Connect(String());
  InitFormatSettings();
  InitDataTypeMapRules();
}

void TODBCConnection::Disconnect() {
  FConnectionLost.store(false, std::memory_order_relaxed);
  ResetClientDetection();
  // The collation cached by DefaultCollation belongs to the session that ends, so the next one
  // asks anew. Children are freed before the data-access connection disconnects, so that no
  // statement outlives its session.
  FDefaultCollation.clear();
  FreeChildren();
  if (FConnection != nullptr) {
    FConnection->Disconnect();
  }
  // What the closing session said belongs to no call of the application.
  DiscardNotices();
}

void TODBCConnection::AddNotice(String Msg) {
  // Notices past MaxDiagRecords are counted, not stored, so the earliest ones survive and the
  // queue stays bounded when no call takes them. The flag is raised under the lock: outside it,
  // TakeNotices could empty the queue in between and the flag would announce nothing.
  std::lock_guard<std::mutex> Guard(FNoticeLock);
  if (FNotices.size() < MaxDiagRecords) {
    FNotices.push_back(std::move(Msg));
  } else {
    ++FDroppedNotices;
  }
  FHasNotices.store(true, std::memory_order_release);
}

bool TODBCConnection::EnterChildCall() noexcept {
  // Counting comes before the look at FClosing; the other way round, BeginClose could see no call
  // while this call sees no close. A refused call takes its count back, an admitted one leaves it
  // raised. Both atomics rely on the default sequentially consistent order: acquire and release
  // alone would let each side miss the other's write.
  FChildCalls.fetch_add(1);
  if (FClosing.load()) {
    FChildCalls.fetch_sub(1);
    return false;
  }
  return true;
}

bool TODBCConnection::BeginClose() noexcept {
  bool Open = false;
  // The exchange lets a single closer through; a second one gets false while the mark stands. On
  // success the mark stays set, and EnterChildCall refuses as long as it does.
  if (!FClosing.compare_exchange_strong(Open, true)) {
    return false;
  }
  // Both sides count themselves in before they look at the other's mark, so a call and a
  // close that meet never both go on.
  if (FChildCalls.load() > 0) {
    // A running call wins: the mark is taken off again, and the close has to be tried anew. Calls
    // that came in while it stood were refused as well.
    FClosing.store(false);
    return false;
  }
  return true;
}

bool TODBCConnection::TakeNotices(TODBCObject &Target) {
  if (!FHasNotices.load(std::memory_order_acquire)) {
    return false;
  }
  std::vector<String> Notices;
  Int64 Dropped = 0;
  {
    std::lock_guard<std::mutex> Guard(FNoticeLock);
    // The queue is emptied by swapping, and the records are built after the lock is released, so a
    // thread that adds a notice does not wait for AddRecord. With 3 notices over the limit,
    // Dropped is 3 and Target counts them without their text.
    Notices.swap(FNotices);
    std::swap(Dropped, FDroppedNotices);
    FHasNotices.store(false, std::memory_order_release);
  }
  for (String &Msg : Notices) {
    TODBCError Record;
    Record.Code = TSQLState::ss01000;
    Record.Msg = std::move(Msg);
    Record.FromServer = true;
    Target.AddRecord(std::move(Record));
  }
  Target.CountDroppedRecords(Dropped);
  return !Notices.empty() || Dropped > 0;
}

void TODBCConnection::DiscardNotices() noexcept {
  try {
    std::lock_guard<std::mutex> Guard(FNoticeLock);
    FNotices.clear();
    FDroppedNotices = 0;
    FHasNotices.store(false, std::memory_order_release);
  } catch (...) {
    // Only the lock can fail; the notices then go to the next call.
  }
}

void TODBCConnection::InitDataTypeMapRules() {
  if (FConnection != nullptr) {
    FConnection->DataTypeMap().Clear();
  }
}

// Starts from the regional record and overwrites each group whose option is off with the fixed
// one. With only FRegionalNumberSettings on, the number separators stay regional while date and
// time formats, names and the century window are fixed. The record is built in a local and moved
// in whole at the end.
void TODBCConnection::InitFormatSettings() {
  // The regional settings are the run time's own: the invariant record.
  TFormatSettings S = DefaultFormatSettings();
  const TFormatSettings &Fixed = FixedFormatSettings();
  if (!FRegionalNumberSettings) {
    S.DecimalSeparator = Fixed.DecimalSeparator;
    S.ThousandSeparator = Fixed.ThousandSeparator;
  }
  // The currency group always follows the regional settings: no option fixes it.
  if (!FRegionalDateTimeSettings) {
    S.DateSeparator = Fixed.DateSeparator;
    S.TimeSeparator = Fixed.TimeSeparator;
    S.ShortDateFormat = Fixed.ShortDateFormat;
    S.LongDateFormat = Fixed.LongDateFormat;
    S.TimeAMString = Fixed.TimeAMString;
    S.TimePMString = Fixed.TimePMString;
    S.ShortTimeFormat = Fixed.ShortTimeFormat;
    S.LongTimeFormat = Fixed.LongTimeFormat;
    for (size_t I = 0; I < 12; ++I) {
      S.ShortMonthNames[I] = Fixed.ShortMonthNames[I];
      S.LongMonthNames[I] = Fixed.LongMonthNames[I];
    }
    for (size_t I = 0; I < 7; ++I) {
      S.ShortDayNames[I] = Fixed.ShortDayNames[I];
      S.LongDayNames[I] = Fixed.LongDayNames[I];
    }
    S.TwoDigitYearCenturyWindow = Fixed.TwoDigitYearCenturyWindow;
  }
  FCustomFormatSettings = std::move(S);
}

String TODBCConnection::DataSourceName() const {
  switch (FConnectType) {
    case TConnectType::ctDSN:
      return FDSN;
    case TConnectType::ctFileDSN:
      return FFileDSN;
    case TConnectType::ctSaveFile:
      return FSaveFile;
    case TConnectType::ctDriver:
      break;
  }
  return String();
}

String TODBCConnection::CurrentCatalog() const {
  if (!IsCatalogSupported() || FConnection == nullptr) {
    return String();
  }
  Variant Value;
  FConnection->GetProp(prDatabase, Value);
  return VarToStr(Value);
}

String TODBCConnection::ServerVersion() const { return Connected() ? FConnection->GetServerVersion() : String(); }

String TODBCConnection::Username() const {
  if (FConnection == nullptr) {
    return String();
  }
  // The name from the settings is only the fallback. A connected session is asked through the
  // class's own query, if it has one; a null answer or a failed query leaves the first name.
  String Name = FConnection->GetUsername();
  if (Connected()) {
    if (String SQL = GetCurrentUserSQL(); !SQL.empty()) {
      try {
        Variant Value = SelectValue(SQL, 1);
        if (!Value.IsNull()) {
          Name = VarToStr(Value);
        }
      } catch (const std::exception &) {
        // The settings' name stands.
      }
    }
  }
  return Name;
}

String TODBCConnection::GetDefaultCollationSQL() const {
  AssertFailed(u"The GetDefaultCollationSQL function must be overriden", __FILE__, __LINE__);
}

String TODBCConnection::DefaultCollation() {
  // The answer is kept for later calls until Disconnect clears it. An empty one cannot be told
  // from one not asked for yet, so after a null answer or a failed query the next call asks again.
  if (Connected() && FDefaultCollation.empty()) {
    if (String SQL = GetDefaultCollationSQL(); !SQL.empty()) {
      try {
        Variant Value = SelectValue(SQL, 1);
        FDefaultCollation = Value.IsNull() ? String() : VarToStr(Value);
      } catch (const std::exception &) {
        FDefaultCollation.clear();
      }
    }
  }
  return FDefaultCollation;
}

// Reads one value from the first row only. Column counts from 1 while Fields() counts from 0, so
// column 2 is Fields()[1]. No record set, no row, a column out of range and a null field all give
// a Null variant.
Variant TODBCConnection::SelectValue(const String &SQL, Integer Column) const {
  TRkConnection &C = Rk();
  std::unique_ptr<TRkRecordSet> RecordSet = C.OpenRecordSet(SQL);
  if (RecordSet == nullptr) {
    return Variant::Null();
  }
  Variant Value = Variant::Null();
  void *RecBuf = nullptr;
  try {
    RecBuf = RecordSet->AllocRecBuf();
    RecordSet->SetToBegin();
    RecordSet->GetNextRecord(RecBuf);
    if (!RecordSet->Eof() && Column >= 1 && Column <= RecordSet->Fields().Count()) {
      TFieldDesc &Field = *RecordSet->Fields()[Column - 1];
      if (!RecordSet->GetNull(Field, RecBuf)) {
        RecordSet->GetFieldAsVariant(Field, RecBuf, Value);
      }
    }
  } catch (...) {
    // RecBuf is declared outside the try so that this path can free it; the buffer goes before the
    // record set it was allocated from, here as on the normal path.
    TData::FreeRecBuf(RecBuf);
    C.ReleaseRecordSet(RecordSet);
    throw;
  }
  TData::FreeRecBuf(RecBuf);
  C.ReleaseRecordSet(RecordSet);
  return Value;
}

Integer TODBCConnection::Timeout() {
  Variant Value;
  Rk().GetProp(prConnectionTimeout, Value);
  return Value.AsInteger();
}

void TODBCConnection::SetTimeout(Integer Value) { Rk().SetProp(prConnectionTimeout, Value); }

void TODBCConnection::SetDatabase(const String &Value) {
  Variant Current;
  Rk().GetProp(prDatabase, Current);
  if (VarToStr(Current) != Value) {
    Rk().SetProp(prDatabase, Value);
  }
}

void TODBCConnection::SetAttrAccessMode(Cardinal Value) {
  if (IsReadOnlySupported()) {
    FAttrAccessMode = Value;
    FReadOnly = Value == SQL_MODE_READ_ONLY;
  }
}

void TODBCConnection::SetAttrCurrentCatalog(const String &Value) {
  if (IsCatalogSupported()) {
    FAttrCurrentCatalog = Value;
    SetDatabase(Value);
  }
}

void TODBCConnection::SetAttrConnectionTimeout(Cardinal Value) {
  FAttrConnectionTimeout = Value;
  SetTimeout(static_cast<Integer>(Value));
}

TRkIsolationLevel TODBCConnection::ToIsolationLevel() const {
  // The ODBC levels are single bits; 0 or a value with two of them, such as 3, matches no case and
  // throws.
  switch (FTransactionIsolation) {
    case SQL_TXN_READ_UNCOMMITTED:
      return TRkIsolationLevel::ilReadUnCommitted;
    case SQL_TXN_READ_COMMITTED:
      return TRkIsolationLevel::ilReadCommitted;
    case SQL_TXN_REPEATABLE_READ:
      return TRkIsolationLevel::ilRepeatableRead;
    case SQL_TXN_SERIALIZABLE:
      return TRkIsolationLevel::ilIsolated;
    default:
      throw Exception(u"Internal error: unsupported transaction isolation level");
  }
}

void TODBCConnection::SetTransactionIsolation(Cardinal Value) {
  // An unsupported level is refused before it is stored, so that later transactions keep
  // the level they had.
  Cardinal Old = FTransactionIsolation;
  // The value has to be in the field first because ToIsolationLevel reads it there. If that throws
  // on an unknown level, or the data-access connection refuses it, the old one returns.
  FTransactionIsolation = Value;
  try {
    Rk().SetIsolationLevel(ToIsolationLevel());
  } catch (...) {
    FTransactionIsolation = Old;
    throw;
  }
}

bool TODBCConnection::InTransaction() {
  if (FConnection == nullptr) {
    return false;
  }
  // Where HasAutoCommitSupport() holds, a switched-off auto-commit counts as an open transaction
  // even if nothing ran yet. SetAttr then refuses a new isolation level with HY011.
  if (HasAutoCommitSupport() && !FConnection->AutoCommit()) {
    return true;
  }
  return FConnection->GetInternalTransaction().GetInTransaction();
}

void TODBCConnection::StartTransaction() {
  TRkTransaction &T = Rk().GetInternalTransaction();
  T.SetProp(prIsolationLevel, static_cast<Integer>(ToIsolationLevel()));
  T.StartTransaction();
}

void TODBCConnection::ReadOpenResults(bool Strict) {
  // Children that are no statements, such as descriptors, are passed over. Strict lets the first
  // failure out and leaves the remaining statements unread; otherwise a failure is swallowed and
  // the next statement has its turn.
  ForEachChild([Strict](TODBCObject &Child) {
    auto *Statement = dynamic_cast<TODBCStatement *>(&Child);
    if (Statement == nullptr) {
      return;
    }
    if (Strict) {
      Statement->ReadRestOfResult();
      return;
    }
    try {
      Statement->ReadRestOfResult();
    } catch (...) {  // NOLINT(bugprone-empty-catch): its next fetch reports the loss
    }
  });
}

void TODBCConnection::Commit() {
  // Results are read while the transaction they came from is still open. A failure to read one
  // stops the commit before anything is ended.
  ReadOpenResults(true);
  try {
    Rk().GetInternalTransaction().Commit();
  } catch (const ERkTransactionRolledBack &E) {
    if (HasAutoCommitSupport()) {
      // The transaction is gone in this case too, so the switch that StartImplicitTransaction
      // turned off is turned on again before the error leaves as 25S03. Other exceptions pass with
      // the switch as it was.
      Rk().SetProp(prAutoCommit, true);
    }
    throw EODBCError(TSQLState::ss25S03, E.Message());
  }
  if (HasAutoCommitSupport()) {
    Rk().SetProp(prAutoCommit, true);
  }
}

void TODBCConnection::Rollback() {
  // A result that cannot be read must not keep the application from rolling back, hence the
  // lenient form.
  ReadOpenResults(false);
  Rk().GetInternalTransaction().Rollback();
  if (HasAutoCommitSupport()) {
    Rk().SetProp(prAutoCommit, true);
  }
}

bool TODBCConnection::StartImplicitTransaction() {
  // The result tells the caller whether this call opened the transaction. Nothing is opened on a
  // read-only connection, in auto-commit mode or inside a transaction. In manual mode with
  // HasAutoCommitSupport() the switch alternates: this method turns it off, Commit or Rollback
  // turns it on, and the next call here turns it off again.
  if (ReadOnly() || FAutoCommit || InTransaction()) {
    return false;
  }
  if (HasAutoCommitSupport()) {
    Rk().SetProp(prAutoCommit, false);
  } else {
    StartTransaction();
  }
  return true;
}

bool TODBCConnection::StartReadOnlyTransaction() {
  TRkTransaction &T = Rk().GetInternalTransaction();
  T.SetProp(prTransactionReadOnly, true);
  T.SetProp(prIsolationLevel, static_cast<Integer>(ToIsolationLevel()));
  T.StartTransaction();
  return true;
}

void TODBCConnection::RollbackReadOnlyTransaction() { Rollback(); }

void TODBCConnection::CommitImplicitTransaction() {
  // In manual mode the application ends the transaction itself, so nothing is done there.
  if (IsMultipleTransactionsSupported() && FAutoCommit) {
    Rk().GetInternalTransaction().CommitRetaining();
  }
}

void TODBCConnection::RollbackImplicitTransaction() {
  // The counterpart of StartImplicitTransaction, split by the same test: where that switched
  // auto-commit off, this switches it on; where that started a transaction, Rollback ends it.
  if (HasAutoCommitSupport()) {
    Rk().SetProp(prAutoCommit, true);
  } else {
    Rollback();
  }
}

void TODBCConnection::SetAutoCommit(bool Value) {
  if (Value == FAutoCommit) {
    return;
  }
  // Turning auto-commit on commits what is open. FAutoCommit changes last, so it stays off when
  // the commit throws. Turning it off starts nothing by itself; StartImplicitTransaction does that
  // later.
  if (Value && InTransaction()) {
    if (HasAutoCommitSupport()) {
      Rk().SetProp(prAutoCommit, true);
    }
    Commit();
  }
  FAutoCommit = Value;
}

namespace {

struct TAttrRange {
  SQLINTEGER Low;
  SQLINTEGER High;
};

// The attributes ODBC defines for SQLSetConnectAttr: its own, the statement attributes an
// ODBC 2 application may set on a connection, the distributed-transaction ones and the
// 3.x additions. One of them that the driver does not offer is HYC00; anything else HY092.
constexpr TAttrRange OdbcConnectionAttributes[] = {
    {SQL_QUERY_TIMEOUT, SQL_USE_BOOKMARKS},
    {SQL_ATTR_ACCESS_MODE, 122},
    {SQL_ATTR_ENLIST_IN_DTC, SQL_ATTR_CONNECTION_DEAD},
    {SQL_ATTR_AUTO_IPD, SQL_ATTR_AUTO_IPD},
    {SQL_ATTR_METADATA_ID, SQL_ATTR_METADATA_ID},
};

// Both ends of a range belong to it. Attribute 5 lies in the first range, the statement attributes
// 0 to 12, and gives HYC00; 50 and 1205 lie in none and give HY092.
TSQLState UnknownAttributeState(SQLINTEGER Attribute) noexcept {
  for (const TAttrRange &R : OdbcConnectionAttributes) {
    if (Attribute >= R.Low && Attribute <= R.High) {
      return TSQLState::ssHYC00;
    }
  }
  return TSQLState::ssHY092;
}

}  // namespace

namespace {

using TConn = TODBCConnection;

// Attribute 1204 has no name in ODBC's headers; applications set it and expect no effect.
constexpr SQLINTEGER AttrNoStandardName1204 = 1204;

// TConnAttrKind: what an attribute's value is and how it is written back.
enum class TConnAttrKind : Byte {
  akUInteger,  // a 32-bit number or enumeration
  akULen,      // a pointer-sized number (the statement attributes ODBC 2 sets on a connection)
  akText,      // UTF-16 text, its length counted in bytes
  akPointer,   // an application address; never read back
  akIgnored,   // taken without effect; reading it succeeds and writes nothing
};

// TConnAttrRule: when an attribute may be set.
enum class TConnAttrRule : Byte {
  arAnyState,
  arOutsideTransaction,  // HY011 while a transaction is open
};

// TConnAttrEntry: one connection attribute. Numbers go through Get and Set, text through
// GetText and SetText; a missing reader or setter answers as for an attribute the driver
// does not know (HYC00 for an ODBC one). Set records its own diagnostics and returns false
// only to refuse the call without one.
struct TConnAttrEntry {
  SQLINTEGER Attribute;
  TConnAttrKind Kind;
  TConnAttrRule Rule;
  SQLULEN (*Get)(TConn &C);
  bool (*Set)(TConn &C, SQLPOINTER Value);
  String (*GetText)(TConn &C);
  void (*SetText)(TConn &C, const String &Value);
};

// NoValue and Ignore stand in for a reader and a setter with no work to do. They must not give way
// to nullptr, which GetAttr and SetAttr answer as an unknown attribute.
SQLULEN NoValue(TConn &) { return 0; }
bool Ignore(TConn &, SQLPOINTER) { return true; }

bool SetAccessMode(TConn &C, SQLPOINTER Value) {
  C.SetAttrAccessMode(AttrInt(Value));
  if (AttrInt(Value) == SQL_MODE_READ_ONLY && !C.ReadOnly()) {
    // Not kept: the connection stays read-write, as reading the attribute tells.
    C.AddError(TSQLState::ss01S02);
  }
  return true;
}

bool SetAsyncEnable(TConn &C, SQLPOINTER Value) {
  // Every call runs synchronously: that setting is the only one there is.
  if (AttrInt(Value) != SQL_ASYNC_ENABLE_OFF) {
    C.AddError(TSQLState::ssHYC00);
  }
  return true;
}

bool SetEnlistInDtc(TConn &C, SQLPOINTER Value) {
  // Joining the application's distributed transaction needs the coordinator's library,
  // which Linux lacks; where one loads, the data-access connection still cannot enlist.
  // SQL_DTC_DONE ends an enlistment, and there never is one.
  String Reason = u"MS DTC transactions not supported";
  if (Value != nullptr) {
    try {
      LoadDtcLibrary();
    } catch (const Exception &E) {
      Reason = E.Message();
    }
  }
  C.AddError(TSQLState::ssHYC00, std::move(Reason));
  return true;
}

// These helpers give each kind of row the pointers it uses and nullptr for the rest. GetAttr calls
// Get for the number kinds without a further test, so such a row must not have GetText alone.
constexpr TConnAttrEntry UInteger(SQLINTEGER Attribute, SQLULEN (*Get)(TConn &), bool (*Set)(TConn &, SQLPOINTER),
                                  TConnAttrRule Rule = TConnAttrRule::arAnyState) {
  return {Attribute, TConnAttrKind::akUInteger, Rule, Get, Set, nullptr, nullptr};
}
constexpr TConnAttrEntry ULen(SQLINTEGER Attribute, SQLULEN (*Get)(TConn &), bool (*Set)(TConn &, SQLPOINTER)) {
  return {Attribute, TConnAttrKind::akULen, TConnAttrRule::arAnyState, Get, Set, nullptr, nullptr};
}
constexpr TConnAttrEntry Text(SQLINTEGER Attribute, String (*GetText)(TConn &),
                              void (*SetText)(TConn &, const String &)) {
  return {Attribute, TConnAttrKind::akText, TConnAttrRule::arAnyState, nullptr, nullptr, GetText, SetText};
}
constexpr TConnAttrEntry Pointer(SQLINTEGER Attribute, bool (*Set)(TConn &, SQLPOINTER)) {
  return {Attribute, TConnAttrKind::akPointer, TConnAttrRule::arAnyState, nullptr, Set, nullptr, nullptr};
}
// Ignored: Readable false makes reading it answer as for an unknown attribute.
constexpr TConnAttrEntry Ignored(SQLINTEGER Attribute, bool Readable) {
  return {Attribute, TConnAttrKind::akIgnored, TConnAttrRule::arAnyState, Readable ? NoValue : nullptr, Ignore, nullptr,
          nullptr};
}

// The connection attributes, sorted by number.
constexpr TConnAttrEntry ConnAttrTable[] = {
    ULen(
        SQL_QUERY_TIMEOUT, [](TConn &C) -> SQLULEN { return C.QueryTimeout(); },
        [](TConn &C, SQLPOINTER V) {
          C.SetQueryTimeout(AttrInt(V));
          return true;
        }),
    Ignored(SQL_MAX_ROWS, true),
    ULen(SQL_ATTR_ASYNC_ENABLE, NoValue, SetAsyncEnable),
    UInteger(
        SQL_ATTR_ACCESS_MODE,
        [](TConn &C) -> SQLULEN { return C.ReadOnly() ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE; }, SetAccessMode),
    UInteger(
        SQL_ATTR_AUTOCOMMIT,
        [](TConn &C) -> SQLULEN { return C.AutoCommit() ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF; },
        [](TConn &C, SQLPOINTER V) {
          C.SetAutoCommit(AttrInt(V) == SQL_AUTOCOMMIT_ON);
          return true;
        }),
    UInteger(
        SQL_ATTR_LOGIN_TIMEOUT, [](TConn &C) -> SQLULEN { return static_cast<SQLUINTEGER>(C.Timeout()); },
        [](TConn &C, SQLPOINTER V) {
          // The same setter serves SQL_ATTR_CONNECTION_TIMEOUT, so the two attributes share one
          // value and the later call wins.
          C.SetAttrConnectionTimeout(AttrInt(V));
          return true;
        }),
    UInteger(
        SQL_ATTR_TXN_ISOLATION, [](TConn &C) -> SQLULEN { return C.TransactionIsolation(); },
        [](TConn &C, SQLPOINTER V) {
          C.SetTransactionIsolation(AttrInt(V));
          return true;
        },
        TConnAttrRule::arOutsideTransaction),
    Text(
        SQL_ATTR_CURRENT_CATALOG, [](TConn &C) { return C.CurrentCatalog(); },
        [](TConn &C, const String &V) { C.SetAttrCurrentCatalog(V); }),
    Ignored(SQL_ATTR_QUIET_MODE, false),
    UInteger(
        SQL_ATTR_CONNECTION_TIMEOUT, [](TConn &C) -> SQLULEN { return static_cast<SQLUINTEGER>(C.Timeout()); },
        [](TConn &C, SQLPOINTER V) {
          C.SetAttrConnectionTimeout(AttrInt(V));
          return true;
        }),
    // Only the ANSI form is refused, and silently: the Driver Manager then uses the W forms.
    UInteger(SQL_ATTR_ANSI_APP, nullptr, [](TConn &, SQLPOINTER V) { return AttrInt(V) != SQL_AA_TRUE; }),
    Ignored(AttrNoStandardName1204, false),
    Pointer(SQL_ATTR_ENLIST_IN_DTC, SetEnlistInDtc),
    UInteger(
        SQL_ATTR_CONNECTION_DEAD, [](TConn &C) -> SQLULEN { return C.ConnectionDead() ? SQL_CD_TRUE : SQL_CD_FALSE; },
        nullptr),
    UInteger(
        SQL_ATTR_AUTO_IPD, [](TConn &C) -> SQLULEN { return C.CanDescribeParamAfterPrepare() ? SQL_TRUE : SQL_FALSE; },
        nullptr),
    UInteger(
        SQL_ATTR_METADATA_ID, [](TConn &C) -> SQLULEN { return C.MetadataID() ? 1 : 0; },
        [](TConn &C, SQLPOINTER V) {
          C.SetMetadataID(AttrInt(V) == 1);
          return true;
        }),
    Text(
        ClientApplicationAttribute, [](TConn &) { return String(); },
        [](TConn &C, const String &V) { C.DetectApplicationName(V); }),
};

// The lookup is a binary search, which needs ascending numbers without repeats; a row in the wrong
// place stops the build instead of hiding an attribute at run time.
static_assert(std::ranges::is_sorted(ConnAttrTable, {}, &TConnAttrEntry::Attribute));
static_assert(std::ranges::adjacent_find(ConnAttrTable, {}, &TConnAttrEntry::Attribute) == std::end(ConnAttrTable));

const TConnAttrEntry *FindConnAttr(SQLINTEGER Attribute) noexcept {
  // lower_bound gives the first row not below Attribute, which may be another one: for 1205 it is
  // the row of SQL_ATTR_ENLIST_IN_DTC, 1207. The comparison after it turns that into nullptr.
  const TConnAttrEntry *Found = std::ranges::lower_bound(ConnAttrTable, Attribute, {}, &TConnAttrEntry::Attribute);
  return Found != std::end(ConnAttrTable) && Found->Attribute == Attribute ? Found : nullptr;
}

}  // namespace

void TODBCConnection::GetAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                              SQLINTEGER *StringLength) {
  const TConnAttrEntry *Entry = FindConnAttr(Attribute);
  // An attribute that can only be set, such as SQL_ATTR_ANSI_APP, has a row without readers and is
  // answered like an unknown one.
  if (Entry == nullptr || (Entry->Get == nullptr && Entry->GetText == nullptr)) {
    AddError(UnknownAttributeState(Attribute));
    return;
  }
  switch (Entry->Kind) {
    case TConnAttrKind::akIgnored:
    case TConnAttrKind::akPointer:
      break;
    case TConnAttrKind::akUInteger:
      PutInt32(Value, static_cast<SQLUINTEGER>(Entry->Get(*this)));
      break;
    case TConnAttrKind::akULen:
      PutInt64(Value, Entry->Get(*this));
      break;
    case TConnAttrKind::akText: {
      Int64 Length = 0;
      TSQLState State = PutWideStringArg(Entry->GetText(*this), Value, BufferLength, Length, true);
      if (StringLength != nullptr) {
        *StringLength = ClampToInteger(Length);
      }
      CheckError(State);
      break;
    }
  }
}

// True means that a problem, if there was one, is already recorded as a diagnostic; false comes
// from setters that refuse without one, as SQL_ATTR_ANSI_APP does for SQL_AA_TRUE. A row without a
// setter, such as SQL_ATTR_CONNECTION_DEAD, is answered like an unknown attribute.
bool TODBCConnection::SetAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
  const TConnAttrEntry *Entry = FindConnAttr(Attribute);
  if (Entry == nullptr || (Entry->Set == nullptr && Entry->SetText == nullptr)) {
    AddError(UnknownAttributeState(Attribute));
    return true;
  }
  if (Entry->Rule == TConnAttrRule::arOutsideTransaction && InTransaction()) {
    AddError(TSQLState::ssHY011);
    return true;
  }
  if (Entry->Kind == TConnAttrKind::akText) {
    String Text;
    // CheckError gives true when the text could not be taken; the setter is then not called and
    // the old value stays.
    if (!CheckError(GetWideStringArg(static_cast<const SQLWCHAR *>(Value), StringLength, Text, true))) {
      Entry->SetText(*this, Text);
    }
    return true;
  }
  return Entry->Set(*this, Value);
}

TODBCEnvironment &TODBCConnection::Environment() const noexcept { return *static_cast<TODBCEnvironment *>(Parent()); }

Integer TODBCConnection::Behavior() const noexcept {
  // A stored 0 means no override, so the environment's version applies; a stored 2 or 3 wins over
  // it.
  Integer Value = FBehavior.load(std::memory_order_relaxed);
  return Value != 0 ? Value : Environment().Version();
}

void TODBCConnection::SetBehavior(Integer Value) {
  if (Value != 0 && Value != 2 && Value != 3) {
    throw Exception(u"Invalid ODBC version");
  }
  FBehavior.store(Value, std::memory_order_relaxed);
}

TODBCStatement *TODBCConnection::CreateStatement() { return TODBCObject::Register(FClass.CreateStatement(*this)); }

TODBCDescriptors *TODBCConnection::CreateDescriptors() {
  return TODBCObject::Register(FClass.GetDescriptorsClass().Create(*this, TODBCDescriptorType::dtCustom));
}

namespace {

struct TIdRange {
  SQLUSMALLINT Low;
  SQLUSMALLINT High;
};

// The function ids each form of SQLGetFunctions reports: no form claims 17 and 21 (cursor
// names answer IM001); the 100-entry array lacks 6 as well.
constexpr TIdRange BitmapFunctions[] = {{4, 9},   {11, 13}, {16, 16},     {18, 20},     {24, 24},    {40, 41},
                                        {43, 45}, {47, 49}, {52, 54},     {56, 56},     {58, 63},    {65, 68},
                                        {70, 70}, {72, 72}, {1001, 1012}, {1014, 1014}, {1016, 1021}};
// The ids serve as indexes into the caller's 100 entries, so none of them may reach 100; the ids
// from 1001 up belong to the other two lists.
constexpr TIdRange ArrayFunctions[] = {{4, 5},   {7, 9},   {11, 13}, {16, 16}, {18, 20}, {24, 24}, {40, 41}, {43, 45},
                                       {47, 49}, {52, 54}, {56, 56}, {58, 63}, {65, 68}, {70, 70}, {72, 72}};
// Holds the same ids as BitmapFunctions; a function added to one belongs in the other, or the two
// forms of the question would disagree.
constexpr TIdRange SingleFunctions[] = {{4, 9},   {11, 13}, {16, 16},     {18, 20},     {24, 24},    {40, 41},
                                        {43, 45}, {47, 49}, {52, 54},     {56, 56},     {58, 63},    {65, 68},
                                        {70, 70}, {72, 72}, {1001, 1012}, {1014, 1014}, {1016, 1021}};

template <size_t N>
bool InIdRanges(const TIdRange (&Ranges)[N], SQLUSMALLINT Id) {
  for (const TIdRange &R : Ranges) {
    if (Id >= R.Low && Id <= R.High) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TODBCConnection::GetFunctions(SQLUSMALLINT FunctionId, SQLUSMALLINT *Supported) {
  // The caller's array must fit the question: SQL_API_ODBC3_ALL_FUNCTIONS_SIZE entries for the
  // bitmap, 100 for SQL_API_ALL_FUNCTIONS, one for a single id.
  CheckOutPointer(Supported, "Supported");
  if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    for (size_t I = 0; I < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++I) {
      Supported[I] = 0;
    }
    for (const TIdRange &R : BitmapFunctions) {
      for (unsigned F = R.Low; F <= R.High; ++F) {
        // Each id is one bit, 16 to an entry: 1001 >> 4 is 62 and 1001 & 0xF is 9, so id 1001 is
        // bit 9 of entry 62. ODBC's SQL_FUNC_EXISTS macro reads it the same way.
        Supported[F >> 4] = static_cast<SQLUSMALLINT>(Supported[F >> 4] | (1u << (F & 0xF)));
      }
    }
  } else if (FunctionId == SQL_API_ALL_FUNCTIONS) {
    for (size_t I = 0; I < 100; ++I) {
      Supported[I] = 0;
    }
    for (const TIdRange &R : ArrayFunctions) {
      for (unsigned F = R.Low; F <= R.High; ++F) {
        Supported[F] = SQL_TRUE;
      }
    }
  } else {
    *Supported = InIdRanges(SingleFunctions, FunctionId) ? SQL_TRUE : SQL_FALSE;
  }
}

}  // namespace qn
