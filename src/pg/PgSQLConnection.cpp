/*
 * Opens and runs a PostgreSQL, Redshift or QuestDB session on top of TRkConnection. Connect sets
 * up the protocol object, checks the kind of server, then reads the server's settings into fields
 * that GetWireSettings and GetTypesOptions later hand out. Internal lookups go through QueryValue,
 * which passes protocol errors to ProcessServerError and so to the error handler. A connection
 * either owns its protocol or borrows another's through AssignConnect, and FNativeConnection tells
 * which. FLock is held while the field-info thread or the spare swap connection changes hands.
 * Properties are looked up in a sorted table first, then in the base class.
 */
#include "pg/PgSQLConnection.h"

#include "pg/PgExtFieldsInfoThread.h"
#include "pg/PgProps.h"
#include "pg/PgRow.h"
#include "pg/PgSQLInfo.h"
#include "pg/PgSQLMetaData.h"
#include "pg/PgSQLNotifications.h"
#include "pg/PgSQLProtocol20.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLResultSet.h"
#include "pg/PgSQLTransaction.h"
#include "runtime/Abort.h"
#include "session/RkProps.h"

namespace qn {

namespace {

[[noreturn]] void RaiseClosed() { throw Exception(u"Operation is not allowed when the connection is closed"); }

bool Contains(StringView Text, StringView Part) { return Text.find(Part) != StringView::npos; }

// MetaDataRestrictions: the restriction lines of a type description (CR LF separated) for
// the metadata reader. Schema and type names arrive exact (folded and unquoted as the
// type's own name says); the reader folds names that are not quoted, so they go quoted.
TRkMetaDataRestrictions MetaDataRestrictions(StringView Lines) {
  TRkMetaDataRestrictions Result;
  size_t Pos = 0;
  // The last line needs no terminator: in "A=1\r\nB=2" (8 characters) the first pass ends at 3 and
  // moves Pos to 5, the second takes End as 8 and moves Pos to 10, which stops the loop. A
  // trailing CR LF only adds an empty line, which has no '=' and is skipped.
  while (Pos <= Lines.size()) {
    size_t End = Lines.find(u"\r\n", Pos);
    if (End == StringView::npos) {
      End = Lines.size();
    }
    const StringView Line = Lines.substr(Pos, End - Pos);
    const size_t Eq = Line.find(u'=');
    if (Eq != StringView::npos) {
      const String Name = Trim(Line.substr(0, Eq));
      String Value(Line.substr(Eq + 1));
      // Only the two name restrictions are quoted, with inner quotes doubled:
      // DATATYPE_NAME=my"Type becomes DATATYPE_NAME="my""Type". A blank value stays as it is,
      // since quoting it would turn it into a name of its own.
      if ((SameText(Name, u"DATATYPE_SCHEMA") || SameText(Name, u"DATATYPE_NAME")) && !Trim(Value).empty()) {
        String Quoted(u"\"");
        for (char16_t Ch : Value) {
          Quoted += Ch;
          if (Ch == u'"') {
            Quoted += Ch;
          }
        }
        Value = Quoted + u"\"";
      }
      Result.push_back(Name + u"=" + Value);
    }
    Pos = End + 2;
  }
  return Result;
}

// TMetaDataRow: walks the rows of a metadata result and reads their columns by name.
class TMetaDataRow {
 public:
  // Starts before the first row, so Next must return true before any column is read. The one
  // record buffer is reused for each row and freed by the destructor, which is why copying is
  // disabled.
  explicit TMetaDataRow(TData &Data) : FData(Data), FRecBuf(Data.AllocRecBuf()) { FData.SetToBegin(); }
  ~TMetaDataRow() { TData::FreeRecBuf(FRecBuf); }
  TMetaDataRow(const TMetaDataRow &) = delete;
  TMetaDataRow &operator=(const TMetaDataRow &) = delete;

  // Advances first and tests afterwards, so it serves directly as a loop condition; false means
  // the buffer holds no row.
  bool Next() {
    FData.GetNextRecord(FRecBuf);
    return !FData.GetEof();
  }
  // Looks the column up by name on each call and reads it from the current buffer. Text, Oid and
  // Integer32 build on it and turn NULL into an empty string or 0.
  Variant Value(StringView Name) {
    Variant V;
    FData.GetFieldAsVariant(*FData.FieldByName(Name), FRecBuf, V);
    return V;
  }
  String Text(StringView Name) {
    const Variant V = Value(Name);
    return V.IsNull() ? String() : V.AsString();
  }
  // Oid: an OID column (read as a signed 32-bit integer) as the unsigned number it is.
  Cardinal Oid(StringView Name) {
    const Variant V = Value(Name);
    // The cast wraps modulo 2^32, so an OID read as -2147483648 comes back as 2147483648.
    return V.IsNull() ? 0 : static_cast<Cardinal>(V.AsInt64());
  }
  Integer Integer32(StringView Name) {
    const Variant V = Value(Name);
    return V.IsNull() ? 0 : V.AsInteger();
  }

 private:
  TData &FData;
  void *FRecBuf;
};

}  // namespace

// Splits a datestyle setting into style and field order. Matching is case-sensitive, so Value must
// already be in upper case, as Connect makes it. The order is read first and then corrected by the
// style: "SQL, DMY" gives dsSQL with doDMY, while "ISO, MDY" gives dsISO with doYMD.
void ParseDateStyle(StringView Value, TDateStyle &Style, TDateOrder &Order) {
  if (Contains(Value, u"DMY")) {
    Order = TDateOrder::doDMY;
  } else if (Contains(Value, u"MDY")) {
    Order = TDateOrder::doMDY;
  } else if (Contains(Value, u"HIDE_TIME")) {
    Order = TDateOrder::doHideTime;
  } else if (Contains(Value, u"SHOW_TIME")) {
    Order = TDateOrder::doShowTime;
  } else {
    Order = TDateOrder::doYMD;
  }
  // Remembers whether the text itself named one of these two orders, before the style branches
  // below change Order.
  const bool MDYorDMY = Order == TDateOrder::doMDY || Order == TDateOrder::doDMY;
  if (Contains(Value, u"ISO")) {
    Style = TDateStyle::dsISO;
    Order = TDateOrder::doYMD;
  } else if (Contains(Value, u"SQL") || Contains(Value, u"POSTGRES")) {
    Style = Contains(Value, u"SQL") ? TDateStyle::dsSQL : TDateStyle::dsPostgres;
    // These styles keep only DMY or MDY; anything else, such as "POSTGRES, YMD", falls back to
    // MDY.
    if (!MDYorDMY) {
      Order = TDateOrder::doMDY;
    }
  } else if (Contains(Value, u"GERMAN")) {
    Style = TDateStyle::dsGerman;
    Order = TDateOrder::doDMY;
  } else if (Contains(Value, u"REDWOOD")) {
    Style = TDateStyle::dsRedwood;
    // Redwood also keeps the two time-display markers, so "REDWOOD, SHOW_TIME" stays doShowTime,
    // while "REDWOOD, MDY" ends as doDMY.
    if (Order != TDateOrder::doDMY && Order != TDateOrder::doShowTime && Order != TDateOrder::doHideTime) {
      Order = TDateOrder::doDMY;
    }
  } else {
    // An unrecognised style keeps the order found at the top.
    Style = TDateStyle::dsUnknown;
  }
}

// Starts as a native connection, one that owns its protocol; AssignConnect is what changes that.
// The types object is given a reference to this connection and is dropped in the destructor.
TPgSQLConnection::TPgSQLConnection() : TRkConnection(RkConnectionClass<TPgSQLConnection>()) {
  FNativeConnection = true;
  FAutoCommit = true;
  FTypes = std::make_unique<TPgSQLTypes>(*this);
}

// Tears down in a fixed order: the notifications handler and the field-info thread go before the
// session is closed, and the protocol goes after the command, record set and types objects.
TPgSQLConnection::~TPgSQLConnection() {
  FNotificationsHandler.reset();
  FExtFieldInfoThread.reset();
  try {
    Disconnect();
  } catch (...) {
    // Destruction must not fail; the transport is dropped with the engine.
  }
  // Disconnect returns early on a connection that is not open, so the spare connection is dropped
  // here as well.
  FSwapConnection.reset();
  // The internal transaction's command refers to this connection: drop it first.
  FInternalTransaction.reset();
  FCommand.reset();
  FRecordSet.reset();
  FTypes.reset();
  FProtocol.reset();
}

const TRkCommandClass &TPgSQLConnection::GetCommandClass() { return RkCommandClass<TPgSQLCommand>(); }
TRkRecordSetClass TPgSQLConnection::GetRecordSetClass() { return RkRecordSetClass<TPgSQLRecordSet>(); }

TRkMapRulesClass TPgSQLConnection::GetMapRulesClass() { return TPgSQLCommand::GetMapRulesClass(); }
TRkTransactionClass TPgSQLConnection::GetTransactionClass() { return RkTransactionClass<TPgSQLTransaction>(); }

// An explicit port wins; 0 means the default for the server kind. QuestDB is tested before
// Redshift, so with both flags set and FPort 0 the result is 8812.
Integer TPgSQLConnection::EffectivePort() const noexcept {
  if (FPort != 0) {
    return FPort;
  }
  if (FQuestDBConnection) {
    return 8812;
  }
  return FRedshiftConnection ? 5439 : 5432;
}

// Created on first use and then kept until the destructor, so callers share one handler per
// connection.
TPgSQLNotificationsHandler &TPgSQLConnection::GetNotificationsHandler() {
  if (!FNotificationsHandler) {
    FNotificationsHandler = std::make_unique<TPgSQLNotificationsHandler>(*this);
  }
  return *FNotificationsHandler;
}

// Prepares the protocol object and opens the session. An existing object is reset and reused,
// whatever FProtocolVersion says by then, which is why SetProtocolVersion drops it on a change.
// pvAuto takes the 3.0 protocol. If anything fails the object is discarded, so the next attempt
// starts with a new one.
void TPgSQLConnection::ConnectProtocol() {
  QN_ASSERT(FProtocolVersion == TProtocolVersion::pv30 || FProtocolVersion == TProtocolVersion::pvAuto ||
                FProtocolVersion == TProtocolVersion::pv20,
            u"Invalid protocol version");
  try {
    if (FProtocol) {
      FProtocol->Reset();
    } else {
      if (FProtocolVersion == TProtocolVersion::pv20) {
        FProtocol = std::make_unique<TPgSQLProtocol20>();
      } else {
        FProtocol = std::make_unique<TPgSQLProtocol30>();
      }
    }
    // From here on this connection works with its own protocol, not one borrowed in AssignConnect.
    FSharedProtocol = nullptr;
    // The options are handed over before Connect on each attempt, so changes made while the
    // connection was closed take effect now.
    FProtocol->SetUseUnicode(FUseUnicode);
    FProtocol->SetMessagesCharset(FMessagesCharset);
    FProtocol->SetSSLOptions(FSSLMode, FIOHandler, FHttpOptions.get(), FProxyOptions.get(), FSSLOptions.get(),
                             FSSHOptions.get());
    FProtocol->SetIsQuestDBServer(FQuestDBConnection);
    FProtocol->Connect(FServer, EffectivePort(), FConnectionTimeout, FPgDatabase, FUsername, FPassword,
                       FApplicationName, FIPVersion);
  } catch (const EPgError &E) {
    FProtocol.reset();
    ProcessServerError(E);
  } catch (...) {
    FProtocol.reset();
    throw;
  }
}

// Does nothing on an open connection. The steps depend on each other: the session is opened, the
// server kind is checked, FConnected is set, and only then can the settings be queried. Any
// failure after that closes the session again before the exception goes on.
void TPgSQLConnection::Connect(const String &ConnectString) {
  if (FConnected) {
    return;
  }
  FCatalogCache.Clear();
  ConnectProtocol();
  // The check comes before FConnected is set, so the session has to be ended here by hand:
  // Disconnect would return at once.
  if (FRedshiftConnection != FProtocol->IsRedshiftServer()) {
    // End the session at once rather than leave it open until the next connect.
    try {
      FProtocol->Disconnect();
    } catch (...) {
      // The refusal below is what the caller needs to see.
    }
    // A server of the wrong kind is a failed connect (08001), not a general error.
    throw ERkError(
        0, FRedshiftConnection ? u"PostgreSQL servers are not supported" : u"Redshift servers are not supported");
  }
  // Must be set before the steps below: QueryValue refuses to run on a closed connection and the
  // version getters return 0, which would skip the show queries. It also lets Disconnect do its
  // work in the catch block.
  FConnected = true;
  try {
    FProtocol->SetImmediateNotices(FImmediateNotices);
    // The callbacks look up FOnNotice and FOnNotification when they run, so a handler assigned or
    // removed after connecting is honoured.
    FProtocol->SetOnNotice([this](TPgErrors &Errors) {
      if (FOnNotice) {
        FOnNotice(Errors);
      }
    });
    FProtocol->SetOnNotification([this](const String &Name, Integer PID, const String &PayLoad) {
      if (FOnNotification) {
        FOnNotification(Name, PID, PayLoad);
      }
    });
    SetupClientEncoding();

    const bool RedshiftOrQuestDB = FRedshiftConnection || FQuestDBConnection;
    // For these two server kinds both settings are fixed rather than read from the server.
    if (RedshiftOrQuestDB) {
      FIntegerDateTimes = true;
      FByteaOutputAsHex = true;
    } else {
      String Value = FProtocol->GetServerParameter(u"integer_datetimes");
      // The parameter reported by the server is preferred; a query is sent only when it is missing
      // and the server is new enough. If both give nothing, the comparison with "on" fails and
      // FIntegerDateTimes becomes false.
      if (Value.empty() && VersionIsEqualOrHigher(8, 0)) {
        Value = QueryValue(u"show integer_datetimes");
      }
      FIntegerDateTimes = LowerCase(Value) == u"on";
      Value = FProtocol->GetServerParameter(u"bytea_output");
      if (Value.empty() && VersionIsEqualOrHigher(9, 0)) {
        Value = QueryValue(u"show bytea_output");
      }
      FByteaOutputAsHex = LowerCase(Value) == u"hex";
    }

    String DateStyle = UpperCase(FProtocol->GetServerParameter(u"datestyle"));
    // Redshift and QuestDB are not queried here; if they report no datestyle, FDateStyle and
    // FDateOrder keep the values they had. For other servers an unavailable setting becomes
    // dsUnknown with doYMD.
    if (DateStyle.empty() && !RedshiftOrQuestDB) {
      DateStyle = VersionIsEqualOrHigher(8, 0) ? UpperCase(QueryValue(u"show datestyle")) : String();
      if (DateStyle.empty()) {
        FDateStyle = TDateStyle::dsUnknown;
        FDateOrder = TDateOrder::doYMD;
      } else {
        ParseDateStyle(DateStyle, FDateStyle, FDateOrder);
      }
    } else if (!DateStyle.empty()) {
      ParseDateStyle(DateStyle, FDateStyle, FDateOrder);
    }

    // Applies the configured schema to the new session; an empty one leaves the server's own
    // search path alone.
    if (!FSchema.empty()) {
      SetCurrentSchema(FSchema);
    }
    TRkConnection::Connect(ConnectString);
  } catch (const EFailOver &) {
    // The error handler reconnected.
  } catch (...) {
    Disconnect();
    throw;
  }
}

// Ends the session and forgets what was learned from it: the cached schema, the catalog cache and
// the binary type OID are fetched again after the next connect. Calling it on a closed connection
// does nothing.
void TPgSQLConnection::Disconnect() {
  if (!FConnected) {
    return;
  }
  CloseExtFieldsInfoConnection();
  FCachedSchema.clear();
  FCatalogCache.Clear();
  FBinaryTypeOID = 0;
  // Cleared before talking to the server, so the connection counts as closed even if the
  // protocol's own disconnect throws.
  FConnected = false;
  try {
    // A borrowed protocol is left running, since its session belongs to another connection; an own
    // one is closed only while it still has a transport.
    if (FNativeConnection && FProtocol && FProtocol->Net().Vio() != nullptr) {
      FProtocol->Disconnect();
    }
  } catch (...) {
    FSwapConnection.reset();
    throw;
  }
  FSwapConnection.reset();
}

// Callers should fetch the cache through here each time rather than keep it: Sync compares it with
// the protocol's count of catalog changes before it is handed out.
TPgCatalogCache &TPgSQLConnection::CatalogCache() {
  const TPgSQLProtocol *P = GetProtocol();
  FCatalogCache.Sync(P != nullptr ? P->CatalogChanges() : 0);
  return FCatalogCache;
}

void TPgSQLConnection::SetExtFieldsInfoThread(std::unique_ptr<TPgExtFieldsInfoThread> Thread) {
  // Old is declared outside the locked block, so the previous thread object is destroyed after
  // FLock is released and its destructor does not run under the lock.
  std::unique_ptr<TPgExtFieldsInfoThread> Old;
  {
    TCriticalSectionGuard Guard(FLock);
    Old = std::move(FExtFieldInfoThread);
    FExtFieldInfoThread = std::move(Thread);
  }
}

// Gives a thread back and clears the caller's pointer. Only the thread currently held in
// FExtFieldInfoThread is released for reuse; one that has been replaced in the meantime is told to
// terminate.
void TPgSQLConnection::ReleaseExtFieldsInfoThread(TPgExtFieldsInfoThread *&Thread) {
  if (Thread == nullptr) {
    return;
  }
  TCriticalSectionGuard Guard(FLock);
  if (Thread != FExtFieldInfoThread.get()) {
    Thread->Terminate();
    Thread = nullptr;
    return;
  }
  Thread = nullptr;
  try {
    FExtFieldInfoThread->Release();
  } catch (...) {
    // A thread whose release failed is not kept; the slot becomes empty before the exception goes
    // on.
    FExtFieldInfoThread.reset();
    throw;
  }
}

void TPgSQLConnection::CloseExtFieldsInfoConnection() {
  TCriticalSectionGuard Guard(FLock);
  if (FExtFieldInfoThread != nullptr) {
    FExtFieldInfoThread->CloseConnection();
  }
}

void TPgSQLConnection::Ping() {
  TPgSQLProtocol *P = GetProtocol();
  QN_ASSERT(P != nullptr, u"Protocol is not created");
  P->Ping(true);
}

// Pings only while the connection still counts as valid. A failed ping is swallowed and recorded,
// so later calls return false without trying again.
bool TPgSQLConnection::CheckIsValid() {
  if (FIsValid) {
    try {
      Ping();
    } catch (...) {
      FIsValid = false;
    }
  }
  return FIsValid;
}

String TPgSQLConnection::GetServerVersion() {
  TPgSQLProtocol *P = GetProtocol();
  return P != nullptr ? P->ServerVersion() : String();
}

String TPgSQLConnection::GetServerVersionFull() {
  TPgSQLProtocol *P = GetProtocol();
  return P != nullptr ? P->ServerVersionFull() : String();
}

// Returns 0 when not connected, and so does the minor version. VersionIsEqualOrHigher is therefore
// false for any real version on a closed connection.
Integer TPgSQLConnection::GetMajorServerVersion() const noexcept {
  TPgSQLProtocol *P = GetProtocol();
  return FConnected && P != nullptr ? P->MajorServerVersion() : 0;
}

Integer TPgSQLConnection::GetMinorServerVersion() const noexcept {
  TPgSQLProtocol *P = GetProtocol();
  return FConnected && P != nullptr ? P->MinorServerVersion() : 0;
}

bool TPgSQLConnection::VersionIsEqualOrHigher(Integer MajorVer, Integer MinorVer) const noexcept {
  const Integer Major = GetMajorServerVersion();
  // The minor number matters only when the majors are equal: 10.1 passes a test for 9.6 on the
  // major alone, 9.4 fails it because 4 is below 6.
  return Major > MajorVer || (Major == MajorVer && GetMinorServerVersion() >= MinorVer);
}

Integer TPgSQLConnection::GetProcessID() const {
  QN_ASSERT(GetProtocol() != nullptr, u"Protocol is not created");
  return GetProtocol()->GetBackendPID();
}

// Asks the protocol to cancel the running request; without a protocol there is nothing to cancel
// and no error.
void TPgSQLConnection::BreakExec() {
  if (TPgSQLProtocol *P = GetProtocol()) {
    P->RequestCancel();
  }
}

// Gives the error handler a say before an error reaches the caller. If DoError leaves Fail true
// the error is thrown, and if the handler clears it the operation ends through Abort instead.
void TPgSQLConnection::ProcessServerError(const EPgError &E) {
  // The client's own refusals and failures stay its own (they carry no server tag);
  // anything else is handled as the server's.
  EPgError Error = !E.OwnState().empty() || !E.FromServer()
                       ? E
                       : EPgError(E.Severity(), E.ErrorCode(), E.Message(), E.DetailMsg(), E.Hint(), E.CallStack(),
                                  E.FileName(), E.ProcedureName(), E.Position(), E.LineNumber());
  bool Fail = true;
  DoError(Error, Fail);
  if (Fail) {
    throw Error;
  }
  Abort();
}

// A parameter the server did not report counts as off.
bool TPgSQLConnection::StandardConformingStrings() const {
  const TPgSQLProtocol *P = GetProtocol();
  return P != nullptr && LowerCase(P->GetServerParameter(u"standard_conforming_strings")) == u"on";
}

// Tells whether backslashes in plain string literals act as escapes. A connected server that does
// not report standard_conforming_strings is taken to use them; a closed connection gives false.
bool TPgSQLConnection::BackslashEscapes() const {
  return FConnected && GetProtocol() != nullptr && !StandardConformingStrings();
}

// The OID of the type used for binary data, looked up once per session; 0 in FBinaryTypeOID means
// not determined yet. Redshift is asked for its varbyte type, and bytea (17) is used for other
// servers or when that lookup finds nothing.
Cardinal TPgSQLConnection::BinaryTypeOID() {
  constexpr Cardinal Bytea = 17;
  if (FBinaryTypeOID == 0) {
    Cardinal Oid = 0;
    if (FRedshiftConnection) {
      Int64 Found = 0;
      // The text must parse as a number that fits an unsigned 32-bit OID, otherwise Oid stays 0
      // and the fallback applies. An empty result from QueryValue ends up there too.
      if (TryStrToInt64(QueryValue(u"SELECT oid FROM pg_type WHERE typname = 'varbyte'"), Found) && Found > 0 &&
          Found <= 0xFFFFFFFF) {
        Oid = static_cast<Cardinal>(Found);
      }
    }
    FBinaryTypeOID = Oid != 0 ? Oid : Bytea;
  }
  return FBinaryTypeOID;
}

// Runs a statement and returns the first column of the first row as text. No rows or no columns
// give an empty string, which callers such as Connect treat as "not available". It runs directly
// on the protocol, without a command or record set.
String TPgSQLConnection::QueryValue(const String &SQL) {
  TPgSQLProtocol *P = GetProtocol();
  if (!FConnected || P == nullptr) {
    RaiseClosed();
  }
  TPgSQLResultSet Result(*P);
  try {
    Result.Open(SQL);
  } catch (const EPgError &E) {
    ProcessServerError(E);
  }
  if (Result.RecordsCount() == 0 || Result.FieldsCount() == 0) {
    return String();
  }
  return Result.GetValue(0, 0);
}

// Chooses the client character set, tells the server if it differs, and derives FCharLength,
// FEncoding and FUnicodeServer from it. It runs on connect and again when the charset or the
// Unicode option changes on an open connection, so it must give a full result each time.
void TPgSQLConnection::SetupClientEncoding() {
  TPgSQLProtocol &P = *GetProtocol();
  const bool RedshiftOrQuestDB = FRedshiftConnection || FQuestDBConnection;
  String ServerEncoding = UpperCase(P.GetServerParameter(u"server_encoding"));
  // Redshift and QuestDB are not asked; for them a missing value falls through to the configured
  // charset.
  if (ServerEncoding.empty() && !RedshiftOrQuestDB) {
    ServerEncoding = QueryValue(u"show server_encoding");
  }
  if (ServerEncoding.empty()) {
    ServerEncoding = FCharset;
  }
  const String ClientEncoding = UpperCase(P.GetServerParameter(u"client_encoding"));
  String Charset = FCharset;
  // SystemCharset keeps the name as chosen, while Charset may be rewritten below for the server.
  // The character length is taken from the first, the encoding from the second.
  String SystemCharset = Charset;
  if (Charset.empty()) {
    if (!ServerEncoding.empty()) {
      // With no charset configured, the client follows the server, so no conversion is needed;
      // only when that is unknown too does the Unicode option decide.
      Charset = ServerEncoding;
    } else {
      Charset = FUseUnicode ? String(u"UTF8") : GetSystemCharset();
    }
    SystemCharset = Charset;
  }
  const String Upper = UpperCase(Charset);
  if (Upper == u"UTF8" || Upper == u"UNICODE") {
    // Servers before 8.1 are given the name UNICODE, newer ones UTF8. With FCharset "utf8" and a
    // 9.6 server that already reports UTF8 as client encoding, no SET is sent.
    Charset = VersionIsEqualOrHigher(8, 1) ? u"UTF8" : u"UNICODE";
  }
  if (P.IsRedshiftServer()) {
    Charset = u"UTF8";
  }
  // The SET is skipped when the server already uses this encoding. An unreported client encoding
  // is empty, so it differs and the SET is sent.
  if (!Charset.empty() && UpperCase(Charset) != ClientEncoding) {
    String Quoted;
    // Doubling the quotes keeps the whole name inside the SET literal.
    for (char16_t Ch : Charset) {
      Quoted += Ch;
      if (Ch == u'\'' || Ch == u'\\') {
        Quoted += Ch;
      }
    }
    ExecuteSQL(u"SET client_encoding='" + Quoted + u"'");
  }
  // In Unicode mode the length is 1 whatever the charset. Otherwise it depends on the code page:
  // 936 gives 2, 65001 gives 4, and one not listed gives 1.
  if (FUseUnicode) {
    FCharLength = 1;
  } else {
    switch (GetCodePageByCharset(SystemCharset)) {
      case 932:
      case 936:
      case 949:
      case 950:
        FCharLength = 2;
        break;
      case 1361:
      case 20932:
      case 51932:
      case 51936:
      case 51949:
      case 51950:
        FCharLength = 3;
        break;
      case 54936:
      case 65001:
        FCharLength = 4;
        break;
      default:
        FCharLength = 1;
        break;
    }
  }
  const Cardinal CodePage = GetCodePageByCharset(Charset);
  Encoding *Enc = CodePage != 0 ? Encoding::GetEncoding(CodePage) : nullptr;
  // A charset without a known code page or encoding falls back to the default encoding, so
  // FEncoding is set before the protocol receives it.
  if (Enc == nullptr) {
    Enc = Encoding::Default();
  }
  FEncoding = Enc;
  P.SetClientEncoding(Enc);
  FUnicodeServer = ServerEncoding.empty() || ServerEncoding == u"UTF8" || ServerEncoding == u"UNICODE";
}

// Only dtObject can be created here, as an empty row object; the transaction argument is not used.
TDBObject *TPgSQLConnection::CreateObject(Word DataType, TRkTransaction *) {
  if (DataType != dtObject) {
    throw Exception(u"Invalid object type");
  }
  return new TPgRow();
}

String TPgSQLConnection::GetCurrentSchema() {
  if (!FConnected) {
    RaiseClosed();
  }
  return QueryValue(u"SELECT CURRENT_SCHEMA()");
}

// The configured schema is preferred, and the server is asked only when there is none. The result
// is kept until Disconnect or SetCurrentSchema clears it; an empty answer is not remembered, so
// the next call asks again.
String TPgSQLConnection::GetCachedSchema() {
  if (FCachedSchema.empty()) {
    FCachedSchema = !FSchema.empty() ? FSchema : GetCurrentSchema();
  }
  return FCachedSchema;
}

// Sets the server's search path, quoting each name where needed; an empty value means public. The
// fields change only after the SET succeeds, so a failed statement leaves the previous schema in
// place.
void TPgSQLConnection::SetCurrentSchema(const String &Value) {
  if (!FConnected) {
    RaiseClosed();
  }
  String Path;
  std::vector<String> Names;
  if (Value.empty()) {
    Path = u"public";
    Names = {u"public"};
  } else {
    Path = PgSQLInfo().QuoteSchemasIfNeed(Value, Names);
  }
  ExecuteSQL(u"SET search_path TO " + Path);
  // Value can be FSchema itself, as in Connect, so it must not be read after this assignment.
  FSchema = Path;
  FSchemas = std::move(Names);
  FCachedSchema.clear();
  FMultipleSchema = FSchemas.size() > 1;
}

void TPgSQLConnection::InitCommandProp(TRkCommand &Command) { Command.SetProp(prSimpleQueryExecute, true); }

void TPgSQLConnection::InitRecordSetProp(TRkRecordSet &RecordSet) {
  RecordSet.SetProp(prSimpleQueryExecute, true);
  RecordSet.SetProp(prExtendedFieldsInfo, false);
}

// Copies settings only; the session is not taken over, which is left to AssignConnect. A source of
// another class contributes just the base part.
void TPgSQLConnection::Assign(const TRkConnection &Source) {
  TRkConnection::Assign(Source);
  const auto *S = dynamic_cast<const TPgSQLConnection *>(&Source);
  if (S == nullptr) {
    return;
  }
  FPgDatabase = S->FPgDatabase;
  FPort = S->FPort;
  FProtocolVersion = S->FProtocolVersion;
  FConnectionTimeout = S->FConnectionTimeout;
  FSSLMode = S->FSSLMode;
  FUseUnicode = S->FUseUnicode;
  FCharset = S->FCharset;
  FMessagesCharset = S->FMessagesCharset;
  FSchema = S->FSchema;
  FEnablePgTimeStamps = S->FEnablePgTimeStamps;
  FIntervalAsString = S->FIntervalAsString;
  FEnableGeometrics = S->FEnableGeometrics;
  FEnableComposites = S->FEnableComposites;
  FEnableDomains = S->FEnableDomains;
  FEnablePgGis = S->FEnablePgGis;
  FEnableNumerics = S->FEnableNumerics;
  FBCDPrecision = S->FBCDPrecision;
  FBCDScale = S->FBCDScale;
  FApplicationName = S->FApplicationName;
  FIPVersion = S->FIPVersion;
  FIntegerDateTimes = S->FIntegerDateTimes;
  FImmediateNotices = S->FImmediateNotices;
  FRedshiftConnection = S->FRedshiftConnection;
  FMultipleConnections = S->FMultipleConnections;
}

// Joins the session of another connection instead of opening one. Its own session is closed first,
// while FNativeConnection still has its old value; setting that flag to false afterwards makes a
// later Disconnect leave the borrowed session open. The protocol is not owned here, so its owner
// must outlive the sharing.
void TPgSQLConnection::AssignConnect(TRkConnection &Source) {
  if (&Source == this) {
    return;
  }
  Disconnect();
  auto *S = dynamic_cast<TPgSQLConnection *>(&Source);
  if (S == nullptr) {
    return;
  }
  Assign(*S);
  FSharedProtocol = S->GetProtocol();
  FInternalTransaction->AssignConnect(&S->GetInternalTransaction());
  FConnected = FSharedProtocol != nullptr && FSharedProtocol->Net().Vio() != nullptr;
  FNativeConnection = false;
}

void TPgSQLConnection::SetServer(const String &Value) {
  if (Value == FServer) {
    return;
  }
  TRkConnection::SetServer(Value);
  // Full verification checks the certificate against the host name, so the expected name has to
  // follow the server. SetSSLMode does the same, which lets the two properties be set in either
  // order.
  if (FSSLMode == TPgSSLMode::smVerifyFull) {
    FSSLOptions->SetIdentityDNSName(FServer);
  }
}

// Takes a connection from the pool callback if there is one, otherwise creates one. The result may
// still be closed; GetSwapConnection opens it.
std::unique_ptr<TPgSQLConnection> TPgSQLConnection::CreateSwapConnection() {
  std::unique_ptr<TPgSQLConnection> Result;
  if (FGetPooledConnection) {
    TRkConnection *Pooled = FGetPooledConnection();
    Result.reset(dynamic_cast<TPgSQLConnection *>(Pooled));
    if (Result == nullptr && Pooled != nullptr) {
      // The failed cast left Result empty, so the object of the wrong class has to be deleted here
      // or it would leak.
      delete Pooled;
      throw Exception(u"Invalid connection class");
    }
  }
  if (!Result) {
    Result = std::make_unique<TPgSQLConnection>();
  }
  // A pooled connection that is already open keeps its own settings and handlers; only a closed
  // one is set up like this connection.
  if (!Result->GetConnected()) {
    Result->Assign(*this);
    Result->SetOnError(FOnError);
    Result->SetOnReconnectError(FOnReconnectError);
    Result->SetOnReconnectSuccess(FOnReconnectSuccess);
    Result->FOnNotice = FOnNotice;
    Result->FOnNotification = FOnNotification;
  }
  return Result;
}

// Hands out a second connection for work beside the main one, using the spare if present. The slot
// is emptied, so a second request before the first is returned gets a different connection. The
// caller owns the result and gives it back through ReleaseSwapConnection; if Connect throws, the
// object is freed here.
TPgSQLConnection *TPgSQLConnection::GetSwapConnection() {
  TCriticalSectionGuard Guard(FLock);
  std::unique_ptr<TPgSQLConnection> Result = std::move(FSwapConnection);
  if (!Result) {
    Result = CreateSwapConnection();
  }
  if (!Result->GetConnected()) {
    Result->Connect(String());
  }
  return Result.release();
}

void TPgSQLConnection::ReleaseSwapConnection(TPgSQLConnection *&Connection) {
  if (Connection == nullptr) {
    return;
  }
  // Declared before the guard, so a connection that is not kept is destroyed after FLock is
  // released. At most one valid, open spare is kept.
  std::unique_ptr<TPgSQLConnection> Owned(Connection);
  Connection = nullptr;
  TCriticalSectionGuard Guard(FLock);
  if (!FSwapConnection && Owned->IsValid() && Owned->GetConnected()) {
    FSwapConnection = std::move(Owned);
  }
  // If the main connection was closed while the spare was out, it must not stay open on its own.
  if (!FConnected) {
    FSwapConnection.reset();
  }
}

// The same release for callers that hold the types interface. The cast yields null for an object
// of another class, which the assertion catches, and the caller's pointer is cleared in either
// case.
void TPgSQLConnection::ReleaseSwapConnection(TPgTypesConnection *&Connection) {
  auto *Swap = dynamic_cast<TPgSQLConnection *>(Connection);
  QN_ASSERT(Connection == nullptr || Swap != nullptr, u"Not a swap connection");
  Connection = nullptr;
  ReleaseSwapConnection(Swap);
}

// Refills one shared member on each call and returns a reference to it. A caller that needs the
// values to stay fixed must copy them, since the next call overwrites them.
const TPgTypesOptions &TPgSQLConnection::GetTypesOptions() const {
  TPgTypesOptions &O = FTypesOptions;
  O.CharLength = FCharLength;
  O.UseUnicode = FUseUnicode;
  O.IntervalAsString = FIntervalAsString;
  O.EnableGeometrics = FEnableGeometrics;
  O.EnablePgGis = FEnablePgGis;
  O.EnableNumerics = FEnableNumerics;
  O.EnablePgTimeStamps = FEnablePgTimeStamps;
  O.EnableComposites = FEnableComposites;
  O.EnableDomains = FEnableDomains;
  O.BCDPrecision = FBCDPrecision;
  O.BCDScale = FBCDScale;
  O.RedshiftConnection = FRedshiftConnection;
  O.MultipleConnections = FMultipleConnections;
  O.EnableBCD = FEnableBCD;
  O.EnableFMTBCD = FEnableFMTBCD;
  return O;
}

bool TPgSQLConnection::IsReadyForQuery() const {
  const TPgSQLProtocol *P = GetProtocol();
  return P != nullptr && FConnected &&
         (P->ProtocolState() == TPgProtocolState::psIsReadyForQuery ||
          P->ProtocolState() == TPgProtocolState::psAuthenticated);
}

// Looks a type up through the metadata reader and takes the first row only. When nothing matches
// it returns false and leaves Desc untouched.
bool TPgSQLConnection::DescribeDataType(StringView Restrictions, TPgDataTypeDesc &Desc) {
  if (!FConnected || GetProtocol() == nullptr) {
    RaiseClosed();
  }
  TPgSQLMetaData MetaData;
  TData &Types =
      MetaData.GetMetaData(this, &GetInternalTransaction(), u"DataTypes", MetaDataRestrictions(Restrictions));
  TMetaDataRow Row(Types);
  if (!Row.Next()) {
    return false;
  }
  Desc.TypeOID = Row.Oid(u"DATATYPE_OID");
  Desc.TableOID = Row.Oid(u"TABLE_OID");
  Desc.BaseTypeOID = Row.Oid(u"DATATYPE_BASETYPE");
  Desc.Schema = Row.Text(u"DATATYPE_SCHEMA");
  Desc.Name = Row.Text(u"DATATYPE_NAME");
  return true;
}

void TPgSQLConnection::DescribeColumns(Cardinal TableOID, std::vector<TPgAttributeDesc> &Columns) {
  // Cleared before the connection check, so the caller never sees old columns, even when the call
  // raises.
  Columns.clear();
  if (!FConnected || GetProtocol() == nullptr) {
    RaiseClosed();
  }
  TPgSQLMetaData MetaData;
  TData &Result =
      MetaData.GetMetaData(this, &GetInternalTransaction(), u"Columns", {u"TABLE_OID=" + UIntToStr(TableOID)});
  TMetaDataRow Row(Result);
  while (Row.Next()) {
    TPgAttributeDesc D;
    D.Name = Row.Text(u"COLUMN_NAME");
    D.TypeOID = Row.Oid(u"DATA_TYPE");
    D.TypeModifier = Row.Integer32(u"TYPE_MODIFIER");
    Columns.push_back(std::move(D));
  }
}

// Returns a copy of the settings needed to read and write values, so later changes to the
// connection do not affect it. The server version comes from the protocol's reported text where
// that can be parsed, even if FConnected is false and the getters give 0.
TPgWireSettings TPgSQLConnection::GetWireSettings() const {
  TPgWireSettings S;
  S.UseUnicode = FUseUnicode;
  S.ByteaOutputAsHex = FByteaOutputAsHex;
  S.IntegerDateTimes = FIntegerDateTimes;
  S.UuidWithBraces = FUuidWithBraces;
  S.DateStyle = FDateStyle;
  S.DateOrder = FDateOrder;
  S.TimeKind = FTimeKind;
  S.ClientEncoding = FEncoding;
  S.MajorServerVersion = GetMajorServerVersion();
  S.MinorServerVersion = GetMinorServerVersion();
  if (const TPgSQLProtocol *P = GetProtocol()) {
    const String Reported = P->GetServerParameter(u"server_version");
    Integer Major = 0;
    Integer Minor = 0;
    size_t I = 0;
    // Reads the leading digits only: "9.6.24" gives 9 and 6, "16.2 (Debian)" gives 16 and 2,
    // "17beta1" gives 17 and 0. The limit of 100000 stops the loop at six digits, well before an
    // Integer could overflow.
    while (I < Reported.size() && Reported[I] >= u'0' && Reported[I] <= u'9' && Major < 100000 && Minor < 100000) {
      Major = Major * 10 + (Reported[I++] - u'0');
    }
    if (I < Reported.size() && Reported[I] == u'.') {
      ++I;
      while (I < Reported.size() && Reported[I] >= u'0' && Reported[I] <= u'9' && Major < 100000 && Minor < 100000) {
        Minor = Minor * 10 + (Reported[I++] - u'0');
      }
    }
    // A major of 0 or of 1000 and more is not taken as a version, and the numbers from the getters
    // stand.
    if (Major > 0 && Major < 1000) {
      S.MajorServerVersion = Major;
      S.MinorServerVersion = Minor;
    }
  }
  return S;
}

// TPgSQLConnectionProps: the PostgreSQL connection's own properties, sorted by id; the
// others, and those it only sets, are the base connection's.
struct TPgSQLConnectionProps {
  using TEntry = TPropEntry<TPgSQLConnection>;

  // Stores the value for the next connect and also passes it to the protocol of an open session.
  static void SetConnectionTimeout(TPgSQLConnection &C, const Variant &Value) {
    C.FConnectionTimeout = Value.AsInteger();
    if (C.FConnected && C.GetProtocol() != nullptr) {
      C.GetProtocol()->SetTimeout(C.FConnectionTimeout);
    }
  }

  static void SetUseUnicode(TPgSQLConnection &C, const Variant &Value) {
    const bool V = Value.AsBoolean();
    if (V != C.FUseUnicode) {
      // Redshift connections stay in Unicode mode even when false is asked for.
      C.FUseUnicode = C.FRedshiftConnection || V;
      if (C.FConnected && C.GetProtocol() != nullptr) {
        C.GetProtocol()->SetUseUnicode(C.FUseUnicode);
        // The character length and possibly the charset depend on the Unicode option, so they are
        // worked out again for the open session.
        C.SetupClientEncoding();
      }
    }
  }

  static void SetSchema(TPgSQLConnection &C, const Variant &Value) {
    // Redshift ignores the schema: it is cleared, so Connect sends no search_path for it.
    if (C.FRedshiftConnection) {
      C.FSchema.clear();
      return;
    }
    const String V = Value.AsString();
    if (V != C.FSchema) {
      if (C.FConnected) {
        C.SetCurrentSchema(V);
      }
      // SetCurrentSchema stored the quoted path; this puts back the caller's own text, which
      // GetProp returns and the comparison above uses. If the SET fails, the old value stays.
      C.FSchema = V;
    }
  }

  static void SetCharset(TPgSQLConnection &C, const Variant &Value) {
    const String V = Trim(Value.AsString());
    if (V != C.FCharset) {
      C.FCharset = V;
      if (C.FConnected) {
        C.SetupClientEncoding();
      }
    }
  }

  static void SetProtocolVersion(TPgSQLConnection &C, const Variant &Value) {
    const auto V = static_cast<TProtocolVersion>(Value.AsInteger());
    if (V != C.FProtocolVersion) {
      // The version cannot change within a session, so the connection is closed. Dropping the
      // owned protocol object is needed as well, because ConnectProtocol would reuse it. Redshift
      // is held to pv30 whatever is asked for.
      C.Disconnect();
      if (C.FNativeConnection) {
        C.FProtocol.reset();
      }
      C.FProtocolVersion = C.FRedshiftConnection ? TProtocolVersion::pv30 : V;
    }
  }

  static void SetSSLMode(TPgSQLConnection &C, const Variant &Value) {
    C.FSSLMode = static_cast<TPgSSLMode>(Value.AsInteger());
    // Both verifying modes turn off blind acceptance of the server certificate; full verification
    // also needs the host name to compare with.
    if (C.FSSLMode == TPgSSLMode::smVerifyCA || C.FSSLMode == TPgSSLMode::smVerifyFull) {
      C.FSSLOptions->SetTrustServerCertificate(false);
    }
    if (C.FSSLMode == TPgSSLMode::smVerifyFull) {
      C.FSSLOptions->SetIdentityDNSName(C.FServer);
    }
  }

  // SetBCDPrecision: "precision" or "precision, scale"; empty for none.
  static void SetBCDPrecision(TPgSQLConnection &C, const Variant &Value) {
    const String Text = Trim(Value.AsString());
    if (Text.empty()) {
      C.FBCDPrecision = 0;
      C.FBCDScale = 0;
    } else if (const size_t Comma = Text.find(u','); Comma == String::npos) {
      C.FBCDPrecision = StrToInt(Text);
      C.FBCDScale = 0;
    } else {
      C.FBCDPrecision = StrToInt(Trim(StringView(Text).substr(0, Comma)));
      C.FBCDScale = StrToInt(Trim(StringView(Text).substr(Comma + 1)));
    }
  }

  static void SetImmediateNotices(TPgSQLConnection &C, const Variant &Value) {
    C.FImmediateNotices = Value.AsBoolean();
    if (C.FConnected && C.GetProtocol() != nullptr) {
      C.GetProtocol()->SetImmediateNotices(C.FImmediateNotices);
    }
  }

  static void SetMessagesCharset(TPgSQLConnection &C, const Variant &Value) {
    const String V = Trim(Value.AsString());
    if (V != C.FMessagesCharset) {
      C.FMessagesCharset = V;
      // Needs a protocol object but not an open session, unlike the setters that test FConnected.
      if (C.GetProtocol() != nullptr) {
        C.GetProtocol()->SetMessagesCharset(C.FMessagesCharset);
      }
    }
  }

  // One entry per property id: value kind, setter, getter. A null getter, as for
  // prApplicationName, sends the read to the base class. New entries must be placed by id.
  static constexpr TEntry Table[] = {
      {prConnectionTimeout, TPropValue::vkInteger, SetConnectionTimeout,
       [](TPgSQLConnection &C, Variant &V) { V = C.FConnectionTimeout; }},
      {prDatabase, TPropValue::vkText, [](TPgSQLConnection &C, const Variant &V) { C.FPgDatabase = V.AsString(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FPgDatabase; }},
      {prPort, TPropValue::vkInteger, [](TPgSQLConnection &C, const Variant &V) { C.FPort = V.AsInteger(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FPort; }},
      {prLastInsertId, TPropValue::vkInteger,
       [](TPgSQLConnection &C, const Variant &V) { C.FLastInsertId = V.AsInt64(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FLastInsertId; }},
      {prMultipleConnections, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FMultipleConnections = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FMultipleConnections; }},
      {prIPVersion, TPropValue::vkInteger,
       [](TPgSQLConnection &C, const Variant &V) { C.FIPVersion = static_cast<TIPVersion>(V.AsInteger()); },
       [](TPgSQLConnection &C, Variant &V) { V = static_cast<Integer>(C.FIPVersion); }},
      {prUseUnicode, TPropValue::vkBoolean, SetUseUnicode, [](TPgSQLConnection &C, Variant &V) { V = C.FUseUnicode; }},
      {prSchema, TPropValue::vkText, SetSchema, [](TPgSQLConnection &C, Variant &V) { V = C.FSchema; }},
      {prCharset, TPropValue::vkText, SetCharset, [](TPgSQLConnection &C, Variant &V) { V = C.FCharset; }},
      {prEnablePgTimeStamps, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FEnablePgTimeStamps = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FEnablePgTimeStamps; }},
      {prIntervalAsString, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FIntervalAsString = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FIntervalAsString; }},
      {prEnableGeometrics, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FEnableGeometrics = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FEnableGeometrics; }},
      {prEnableComposites, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FEnableComposites = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FEnableComposites; }},
      {prProtocolVersion, TPropValue::vkInteger, SetProtocolVersion,
       [](TPgSQLConnection &C, Variant &V) { V = static_cast<Integer>(C.FProtocolVersion); }},
      {prSSLMode, TPropValue::vkInteger, SetSSLMode,
       [](TPgSQLConnection &C, Variant &V) { V = static_cast<Integer>(C.FSSLMode); }},
      {prApplicationName, TPropValue::vkText,
       [](TPgSQLConnection &C, const Variant &V) { C.FApplicationName = V.AsString(); }, nullptr},
      {prBCDPrecision, TPropValue::vkText, SetBCDPrecision, nullptr},
      {prEnableDomains, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FEnableDomains = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FEnableDomains; }},
      {prImmediateNotices, TPropValue::vkBoolean, SetImmediateNotices,
       [](TPgSQLConnection &C, Variant &V) { V = C.FImmediateNotices; }},
      {prMessagesCharset, TPropValue::vkText, SetMessagesCharset,
       [](TPgSQLConnection &C, Variant &V) { V = C.FMessagesCharset; }},
      {prRedshiftConnection, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FRedshiftConnection = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FRedshiftConnection; }},
      {prQuestDBConnection, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FQuestDBConnection = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FQuestDBConnection; }},
      {prEnablePgGis, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FEnablePgGis = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FEnablePgGis; }},
      {prEnableNumerics, TPropValue::vkBoolean,
       [](TPgSQLConnection &C, const Variant &V) { C.FEnableNumerics = V.AsBoolean(); },
       [](TPgSQLConnection &C, Variant &V) { V = C.FEnableNumerics; }},
  };
};

// Stops the build if an entry is out of order.
static_assert(PropTableIsSorted(TPgSQLConnectionProps::Table));

// Ids missing from the table, or without a setter, go to the base class, whose result is returned.
bool TPgSQLConnection::SetProp(Integer Prop, const Variant &Value) {
  const TPropEntry<TPgSQLConnection> *Entry = FindProp(TPgSQLConnectionProps::Table, Prop);
  if (Entry == nullptr || Entry->Set == nullptr) {
    return TRkConnection::SetProp(Prop, Value);
  }
  Entry->Set(*this, Value);
  return true;
}

bool TPgSQLConnection::GetProp(Integer Prop, Variant &Value) {
  const TPropEntry<TPgSQLConnection> *Entry = FindProp(TPgSQLConnectionProps::Table, Prop);
  if (Entry == nullptr || Entry->Get == nullptr) {
    return TRkConnection::GetProp(Prop, Value);
  }
  Entry->Get(*this, Value);
  return true;
}

}  // namespace qn
