#include "pg/PgSQLProtocol.h"

#include <atomic>
#include <chrono>

#include "net/RkVioTcp.h"
#include "pg/PgSQLReader.h"
#include "pg/PgSQLResultSet.h"

namespace qn {

namespace {

// Protocol constants (PostgreSQL frontend/backend protocol, "Message Formats").
constexpr Integer SSLRequestCode = 80877103;     // 1234 << 16 | 5679
constexpr Integer CancelRequestCode = 80877102;  // 1234 << 16 | 5678
// A message of a type that is never long and declares more than this is corrupt.
constexpr Integer ShortMessageLimit = 30000;

bool IsLongMessageType(AnsiChar Type) noexcept {
  switch (Type) {
    case 'A':  // NotificationResponse
    case 'D':  // DataRow
    case 'E':  // ErrorResponse
    case 'N':  // NoticeResponse
    case 'R':  // Authentication (SSPI and GSS tokens)
    case 'T':  // RowDescription
    case 'V':  // FunctionCallResponse
    case 'd':  // CopyData
    case 't':  // ParameterDescription: four bytes for each of up to 65535 parameters
      return true;
    default:
      return false;
  }
}

struct TCharsetRow {
  Cardinal CodePage;
  const char16_t *Name;
};

constexpr TCharsetRow Charsets[] = {
    {866, u"WIN866"},
    {874, u"WIN874"},
    {936, u"GBK"},
    {949, u"UHC"},
    {950, u"BIG5"},
    {1361, u"JOHAB"},
    {1250, u"WIN1250"},
    {1251, u"WIN1251"},
    {1252, u"WIN1252"},
    {1253, u"WIN1253"},
    {1254, u"WIN1254"},
    {1255, u"WIN1255"},
    {1256, u"WIN1256"},
    {1257, u"WIN1257"},
    {1258, u"WIN1258"},
    {20866, u"KOI8R"},
    {21866, u"KOI8U"},
    {28595, u"ISO_8859_5"},
    {28596, u"ISO_8859_6"},
    {28597, u"ISO_8859_7"},
    {28598, u"ISO_8859_8"},
    {28591, u"LATIN1"},
    {28592, u"LATIN2"},
    {28593, u"LATIN3"},
    {28594, u"LATIN4"},
    {28599, u"LATIN5"},
    {28600, u"LATIN6"},
    {28603, u"LATIN7"},
    {28604, u"LATIN8"},
    {28605, u"LATIN9"},
    {54936, u"GB18030"},
    {932, u"SJIS"},
    {20932, u"EUC_JIS_2004"},
    {50220, u"EUC_JIS_2004"},
    {50221, u"EUC_JIS_2004"},
    {50222, u"EUC_JIS_2004"},
    {51932, u"EUC_JP"},
    {51936, u"EUC_CN"},
    {51949, u"EUC_KR"},
    {51950, u"EUC_TW"},
    {65001, u"UTF8"},
};

std::atomic<UInt64> EngineCounter{0};

String TypeText(AnsiChar Type) { return String(1, static_cast<WideChar>(static_cast<uint8_t>(Type))); }

}  // namespace

Cardinal GetCodePageByCharset(StringView Name) noexcept {
  if (Name.empty()) {
    return 0;
  }
  for (const TCharsetRow &R : Charsets) {
    if (SameText(Name, R.Name)) {
      return R.CodePage;
    }
  }
  return 0;
}

String GetCharsetByCodePage(Cardinal CodePage) {
  for (const TCharsetRow &R : Charsets) {
    if (R.CodePage == CodePage) {
      return R.Name;
    }
  }
  return String();
}

String GetSystemCharset() { return GetCharsetByCodePage(65001); }

// ---- Lifecycle and settings ----------------------------------------------------------

TPgSQLProtocol::TPgSQLProtocol()
    : FNet(std::make_unique<TPgSQLNet>()), FBufferProvider(*FNet), FReader(std::make_unique<TPgSQLReader>(*this)),
      FEngineNumber(++EngineCounter) {
  InstallReceiveTimeout();
}

void TPgSQLProtocol::InstallReceiveTimeout() {
  // A request that runs past the time limit is cancelled on the server; its answer (the
  // cancel error, then ReadyForQuery) is still read, so the session stays usable.
  FNet->SetOnReceiveTimeout([this] {
    if (FProcessID == 0 || FProtocolState == TPgProtocolState::psIsReadyForQuery) {
      return false;
    }
    RequestCancel();
    return true;
  });
}

TPgSQLProtocol::~TPgSQLProtocol() {
  FReader.reset();
  SetActiveStmt(nullptr);
  FNet.reset();
  FNewIOHandler.reset();
}

void TPgSQLProtocol::Reset() {
  FReader->Stop();
  ForgetServerState();
  FNet = std::make_unique<TPgSQLNet>();
  InstallReceiveTimeout();
  FBufferProvider.SetNet(*FNet);
  FBrokenError.reset();
  FActiveError.reset();
  FActiveNotices.reset();
  SetActiveStmt(nullptr);
  FDataRowAnnounced = false;
  FRowsAllowed = false;
  FDrainToReady = false;
}

void TPgSQLProtocol::SetSSLOptions(TPgSSLMode SSLMode, TRkIOHandler * /*IOHandler*/, THttpOptions *HttpOptions,
                                   TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions, TSSHOptions *SSHOptions) {
  FSSLMode = SSLMode;
  FHttpOptions = HttpOptions;
  FProxyOptions = ProxyOptions;
  FSSLOptions = SSLOptions;
  FSSHOptions = SSHOptions;
}

void TPgSQLProtocol::SetUseUnicode(bool Value) {
  FNet->SetUseUnicode(Value);
  if (FNet->ClientEncoding() == nullptr) {
    FNet->SetClientEncoding(Value ? Encoding::UTF8() : Encoding::Default());
  }
}

namespace {

// ParameterKey: a parameter name upper-cased in ASCII, as names compare.
String ParameterKey(StringView Name) {
  String Key(Name);
  for (char16_t &C : Key) {
    if (C >= u'a' && C <= u'z') {
      C = static_cast<char16_t>(C - (u'a' - u'A'));
    }
  }
  return Key;
}

}  // namespace

String TPgSQLProtocol::GetServerParameter(StringView Name) const {
  const auto Found = FServerDefaults.find(ParameterKey(Name));
  return Found != FServerDefaults.end() ? Found->second : String();
}

void TPgSQLProtocol::SetTimeout(Integer Value) {
  if (!FNet || FNet->Vio() == nullptr) {
    throw EAssertionFailed("Assertion failure");
  }
  FNet->ClearTimedOut();
  FNet->SetTimeLimit(Value);
  FNet->Vio()->SetTimeout(Value);
}

void TPgSQLProtocol::SetMessagesCharset(const String &Value) {
  if (Value != FMessagesCharset) {
    FMessagesCharset = Value;
  }
}

const Encoding &TPgSQLProtocol::ClientEncodingOrDefault() const noexcept {
  return FNet->ClientEncoding() != nullptr ? *FNet->ClientEncoding() : *Encoding::UTF8();
}

String TPgSQLProtocol::DecodeText(std::span<const uint8_t> Bytes, const Encoding &Enc) {
  if (Bytes.empty()) {
    return String();
  }
  return Enc.GetWideString(Bytes.data(), static_cast<Integer>(Bytes.size()));
}

TPgSQLCriticalSection &TPgSQLProtocol::Lock() {
  FLock.Enter();
  FReader->WaitForStop();
  return FLock;
}

void TPgSQLProtocol::Unlock() { FLock.Leave(); }

// ---- Failures ----------------------------------------------------------------------------

void TPgSQLProtocol::ProtocolFault(const String &Msg) {
  EPgError E(TPgSeverity::sFatal, Msg);
  if (!FBrokenError) {
    FBrokenError = std::make_unique<EPgError>(E);
  }
  throw E;
}

void TPgSQLProtocol::Malformed(AnsiChar Type) { ProtocolFault(u"Malformed server message : " + TypeText(Type)); }

void TPgSQLProtocol::UnexpectedMessage(AnsiChar Type, const String &What) {
  FDrainToReady = true;
  FRowsAllowed = false;
  if (!FActiveError) {
    // 08P01: protocol violation.
    FActiveError = std::make_unique<EPgError>(TPgSeverity::sError, u"08P01",
                                              u"Unexpected server response : " + TypeText(Type) + u" (" + What + u")",
                                              String(), String(), String(), String(), String(), 0, 0);
  }
}

void TPgSQLProtocol::NoteFailure(const std::exception &E) {
  if (FBrokenError) {
    return;
  }
  if (const auto *Pg = dynamic_cast<const EPgError *>(&E)) {
    FBrokenError = std::make_unique<EPgError>(*Pg);
  } else if (const auto *Ex = dynamic_cast<const Exception *>(&E)) {
    FBrokenError = std::make_unique<EPgError>(TPgSeverity::sFatal, Ex->Message());
  } else {
    FBrokenError = std::make_unique<EPgError>(TPgSeverity::sFatal, Utf8ToString(E.what()));
  }
  if (FBrokenError->Message().empty()) {
    // A receive of nothing without an error text: the server closed the connection.
    FBrokenError = std::make_unique<EPgError>(TPgSeverity::sFatal, FBrokenError->IntErrorCode(),
                                              u"The server forcibly closed the connection");
  }
}

void TPgSQLProtocol::CheckUsable() const {
  if (FBrokenError) {
    throw EPgError(*FBrokenError);
  }
}

// ---- Framing -----------------------------------------------------------------------------

TByteReader TPgSQLProtocol::ReadMessageBody(AnsiChar Type) {
  return ReadMessageBodyOfLength(Type, ReadMessageLength());
}

void TPgSQLProtocol::SkipAnnouncedDataRow() {
  Integer Length = ReadMessageLength();
  if (Length < 4) {
    Malformed('D');
  }
  FNet->FlushReceive(Length - 4);
}

TByteReader TPgSQLProtocol::ReadMessageBodyOfLength(AnsiChar Type, Integer Length) {
  if (Length < 4 || (Length - 4 > ShortMessageLimit && !IsLongMessageType(Type))) {
    Malformed(Type);
  }
  // Grown as the bytes arrive, so a declared length alone allocates nothing.
  size_t Need = static_cast<size_t>(Length) - 4;
  FMessageLen = 0;
  while (FMessageLen < Need) {
    size_t Chunk = std::min<size_t>(Need - FMessageLen, TPgSQLNet::ReadBufferSize);
    if (FMessage.size() < FMessageLen + Chunk) {
      FMessage.resize(FMessageLen + Chunk);
    }
    FNet->ReadBytes(FMessage.data(), static_cast<Integer>(FMessageLen), static_cast<Integer>(Chunk));
    FMessageLen += Chunk;
  }
  return TByteReader(FMessage.data(), FMessageLen);
}

void TPgSQLProtocol::ExpectEnd(bool Ok, const TByteReader &Body, AnsiChar Type) {
  if (!Ok || !Body.Empty()) {
    Malformed(Type);
  }
}

void TPgSQLProtocol::SkipEmptyBody(AnsiChar Type) {
  TByteReader Body = ReadMessageBody(Type);
  ExpectEnd(true, Body, Type);
}

// ---- Message level -------------------------------------------------------------------

void TPgSQLProtocol::BeginMessage(AnsiChar Type) { FNet->WriteAnsiChar(Type); }

void TPgSQLProtocol::EndMessage() {}

bool TPgSQLProtocol::FlushMessage() {
  CheckUsable();
  try {
    return FNet->FlushSend();
  } catch (const std::exception &E) {
    NoteFailure(E);
    throw;
  }
}

void TPgSQLProtocol::SetActiveStmt(TPgSQLStatement *Stmt) noexcept {
  if (FActiveStmt != nullptr) {
    FActiveStmt->FEngine = nullptr;
  }
  FActiveStmt = Stmt;
  if (Stmt != nullptr) {
    Stmt->FEngine = this;
  }
}

void TPgSQLProtocol::SetProtocolState(TPgProtocolState State, TPgSQLStatement *Stmt) {
  FProtocolState = State;
  switch (State) {
    case TPgProtocolState::psIsReadyForQuery:
      SetActiveStmt(nullptr);
      break;
    case TPgProtocolState::psStmtPreparing:
    case TPgProtocolState::psStmtExecuting:
      SetActiveStmt(Stmt);
      break;
    case TPgProtocolState::psStmtFetching:
      if (FActiveStmt != nullptr) {
        FActiveStmt->FNoData = false;
      }
      break;
    default:
      break;
  }
}

void TPgSQLProtocol::ProcessMessageQueue(AnsiChar RequiredResponse, bool WhileEqual, bool Wait) {
  CheckUsable();
  // What a failed loop left behind belongs to a request that has ended.
  FActiveError.reset();
  FActiveNotices.reset();
  if (FNet->Vio() == nullptr) {
    return;
  }
  AnsiChar Last = WhileEqual ? RequiredResponse : static_cast<AnsiChar>(0xFF);
  FDrainToReady = false;
  try {
    if (FDataRowAnnounced) {
      // A row nobody fetched (its statement was given up): skipped, so the loop starts at
      // the next message.
      FDataRowAnnounced = false;
      SkipAnnouncedDataRow();
    }
    while (Wait || FDrainToReady || ((Last == RequiredResponse) == WhileEqual)) {
      if (Wait) {
        if (FNet->GetReadBufferAvailable() == 0) {
          FNet->Vio()->WaitForData(-1);
        }
        if (FTerminated.exchange(false)) {
          Wait = false;
        }
      }
      Last = FNet->ReadAnsiChar();
      if (!ProcessMessage(Last) && !Wait) {
        break;
      }
    }
  } catch (const std::exception &E) {
    // The request's remaining messages are unread (or the stream failed): the connection
    // cannot serve another request. The pending error stays for the connect loop.
    NoteFailure(E);
    FActiveNotices.reset();
    throw;
  }
  DeliverNotices();
  const bool TimedOut = FNet->TimedOut();
  if (TimedOut && (FActiveError || FProtocolState == TPgProtocolState::psIsReadyForQuery)) {
    FNet->ClearTimedOut();
  }
  if (FActiveError) {
    std::unique_ptr<EPgError> E = std::move(FActiveError);
    if (TimedOut) {
      throw ERkTimeoutError(0, u"Timeout expired");
    }
    throw EPgError(*E);
  }
}

void TPgSQLProtocol::DeliverNotices() {
  std::unique_ptr<TPgErrors> Notices = std::move(FActiveNotices);
  if (Notices && Notices->Count() > 0 && !FImmediateNotices && FOnNotice) {
    FOnNotice(*Notices);
  }
}

void TPgSQLProtocol::TerminateMessageLoop() {
  FTerminated = true;
  try {
    Ping(false);
  } catch (...) {
    // The loop may already have ended; waking it is all that matters.
  }
}

bool TPgSQLProtocol::ProcessMessage(AnsiChar Type) {
  if (FDrainToReady && Type != 'Z') {
    // The answer broke the protocol: what follows, up to ReadyForQuery, is skipped.
    switch (Type) {
      case 'E': {
        // A fatal error still ends the session at once.
        std::unique_ptr<EPgError> E = ReadError(true, true);
        if (E->IsFatalError()) {
          FActiveError = std::move(E);
          FDrainToReady = false;
          return false;
        }
        return true;
      }
      case '1':
      case '2':
      case '3':
      case 'A':
      case 'C':
      case 'D':
      case 'G':
      case 'I':
      case 'K':
      case 'N':
      case 'S':
      case 'T':
      case 'V':
      case 'n':
      case 's':
      case 't':
      case 'H':
      case 'W':
      case 'd':
      case 'c':
        ReadMessageBody(Type);
        return true;
      default:
        ProtocolFault(u"Unexpected server response : " + TypeText(Type));
    }
  }
  switch (Type) {
    case '1':  // ParseComplete
    case '2':  // BindComplete
      SkipEmptyBody(Type);
      return false;
    case '3':  // CloseComplete
      SkipEmptyBody(Type);
      return true;
    case 'A':
      ReadNotification();
      return true;
    case 'C':
      ReadCommandComplete();
      FRowsAllowed = false;
      if (FActiveStmt != nullptr && FActiveStmt->FSplitResults) {
        FActiveStmt->FResultDone = true;
        FProtocolState = TPgProtocolState::psStmtExecuting;
        return false;
      }
      return true;
    case 'D':  // DataRow: the fetch reads the row itself
      if (!FRowsAllowed) {
        ReadMessageBody(Type);
        UnexpectedMessage(Type, u"a row outside a result");
        return true;
      }
      FDataRowAnnounced = true;
      SetProtocolState(TPgProtocolState::psStmtFetching);
      return false;
    case 'E': {
      bool UseClientEncoding =
          FProtocolState != TPgProtocolState::psAuthenticating && FProtocolState != TPgProtocolState::psAuthenticated;
      FActiveError = ReadError(true, UseClientEncoding);
      return !FActiveError->IsFatalError();
    }
    case 'G': {  // CopyInResponse
      TByteReader Body = ReadMessageBody(Type);
      uint8_t Format = 0;
      int16_t Columns = 0;
      bool Ok = Body.U8(Format) && Body.I16BE(Columns) && Columns >= 0 && Body.Skip(2 * static_cast<size_t>(Columns));
      ExpectEnd(Ok, Body, Type);
      if (FActiveStmt == nullptr || !FActiveStmt->FAcceptsCopyIn) {
        // A copy the request did not ask for is failed, so the server ends it with an
        // error and ReadyForQuery, and the session stays in step.
        UnexpectedMessage(Type, u"a COPY FROM STDIN the request did not ask for");
        BeginMessage('f');
        FNet->WriteAnsiString("COPY FROM STDIN is not supported here");
        EndMessage();
        if (FActiveStmt != nullptr && !FActiveStmt->FSimpleQueryExecute) {
          // The request's own Sync was ignored in copy mode; after the failed copy the
          // server waits for another.
          BeginMessage('S');
          EndMessage();
        }
        FlushMessage();
        return true;
      }
      SetProtocolState(TPgProtocolState::psCopyIn);
      return false;
    }
    case 'H': {  // CopyOutResponse: nothing here reads a COPY TO STDOUT
      TByteReader Body = ReadMessageBody(Type);
      uint8_t Format = 0;
      int16_t Columns = 0;
      bool Ok = Body.U8(Format) && Body.I16BE(Columns) && Columns >= 0 && Body.Skip(2 * static_cast<size_t>(Columns));
      ExpectEnd(Ok, Body, Type);
      // Its rows and CopyDone are skipped up to ReadyForQuery; the session stays usable.
      UnexpectedMessage(Type, u"COPY TO STDOUT is not supported");
      return true;
    }
    case 'I':  // EmptyQueryResponse
      SkipEmptyBody(Type);
      FActiveError = std::make_unique<EPgError>(TPgSeverity::sError, u"No SQL statement provided");
      return true;
    case 'K': {  // BackendKeyData
      TByteReader Body = ReadMessageBody(Type);
      int32_t Pid = 0;
      int32_t Key = 0;
      bool Ok = Body.I32BE(Pid) && Body.I32BE(Key);
      ExpectEnd(Ok, Body, Type);
      FProcessID = Pid;
      FKey = Key;
      return true;
    }
    case 'N':
      ReadNotice();
      return true;
    case 'R':  // Authentication: the exchange reads the body from LastMessageBody
      ReadMessageBody(Type);
      if (FProtocolState == TPgProtocolState::psAuthenticated) {
        // The login already succeeded: a server asking again is not one to go on with.
        const EPgError E = EPgError::Own(
            u"08P01", u"Unexpected server response : R (an authentication request after the login succeeded)");
        if (!FBrokenError) {
          FBrokenError = std::make_unique<EPgError>(E);
        }
        throw E;
      }
      if (FProtocolState != TPgProtocolState::psAuthenticating) {
        UnexpectedMessage(Type, u"an authentication request outside the login");
      }
      return true;
    case 'S':
      ReadParameterStatus();
      return true;
    case 'T': {  // RowDescription
      FHasMoreResultSets = FProtocolState == TPgProtocolState::psStmtFetching;
      ReadRowDescription();
      FRowsAllowed = true;
      return FActiveStmt->FSimpleQueryExecute;
    }
    case 'V': {  // FunctionCallResponse: the function call reads LastMessageBody
      ReadMessageBody(Type);
      if (FProtocolState != TPgProtocolState::psFunctionExecuting) {
        UnexpectedMessage(Type, u"a function result without a function call");
        return true;
      }
      SetProtocolState(TPgProtocolState::psFunctionExecuted);
      return false;
    }
    case 'Z': {  // ReadyForQuery
      TByteReader Body = ReadMessageBody(Type);
      uint8_t Status = 0;
      ExpectEnd(Body.U8(Status), Body, Type);
      FTransactionStatus = static_cast<AnsiChar>(Status);
      if (Status == 'I') {
        ++FTransactionEnds;
        FCatalogChangeOpen = false;  // its ROLLBACK, if any, has been counted
      }
      SetProtocolState(TPgProtocolState::psIsReadyForQuery);
      FRowsAllowed = false;
      FDrainToReady = false;
      return false;
    }
    case 'n':  // NoData
      SkipEmptyBody(Type);
      return false;
    case 's': {  // PortalSuspended
      SkipEmptyBody(Type);
      FRowsAllowed = false;
      bool Simple = FActiveStmt != nullptr && FActiveStmt->FSimpleQueryExecute;
      if (FActiveStmt != nullptr) {
        FActiveStmt->FSuspended = true;
      }
      SetProtocolState(TPgProtocolState::psIsReadyForQuery);
      return !Simple;
    }
    case 't':
      ReadParameterDescription();
      return true;
    default:
      // The length of an unknown message cannot be trusted: nothing more is read.
      ProtocolFault(u"Unexpected server response : " + TypeText(Type));
  }
}

void TPgSQLProtocol::ReadParameterStatus() {
  TByteReader Body = ReadMessageBody('S');
  std::span<const uint8_t> Name;
  std::span<const uint8_t> Value;
  ExpectEnd(Body.CString(Name) && Body.CString(Value), Body, 'S');
  const Encoding &Enc = ClientEncodingOrDefault();
  FServerDefaults.insert_or_assign(ParameterKey(DecodeText(Name, Enc)), DecodeText(Value, Enc));
}

void TPgSQLProtocol::ReadNotice() {
  if (!FActiveNotices) {
    FActiveNotices = std::make_unique<TPgErrors>();
  }
  FActiveNotices->Add(ReadError(false, true));
  // A statement may raise any number of notices: they go on in batches, not all at its end.
  constexpr Integer NoticeBatch = 64;
  if (FImmediateNotices || FActiveNotices->Count() >= NoticeBatch) {
    if (FOnNotice) {
      FOnNotice(*FActiveNotices);
    }
    FActiveNotices->Clear();
  }
}

// ---- Transport and session start ---------------------------------------------------------

namespace {
std::atomic<TPgIOHandlerFactory *> DefaultFactory{nullptr};
}  // namespace

void TPgSQLProtocol::SetDefaultIOHandlerFactory(TPgIOHandlerFactory *Factory) noexcept { DefaultFactory = Factory; }

TPgIOHandlerFactory &TPgSQLProtocol::Factory() {
  TPgIOHandlerFactory *F = FIOHandlerFactory != nullptr ? FIOHandlerFactory : DefaultFactory.load();
  if (F == nullptr) {
    throw EAssertionFailed("No transport handler factory for TLS, SSH or the HTTP tunnel");
  }
  return *F;
}

bool TPgSQLProtocol::SSLEnabled() const noexcept { return FSSLOptions != nullptr && FSSLOptions->Enabled(); }

std::unique_ptr<TRkVio> TPgSQLProtocol::CreateVio() {
  bool SSL = SSLEnabled();
  bool SSH = FSSHOptions != nullptr && FSSHOptions->Enabled();
  bool Http = FHttpOptions != nullptr && FHttpOptions->Enabled();
  std::unique_ptr<TRkVio> Vio;
  if (SSL || SSH) {
    // One handler serves every transport of the engine (the cancel request's too).
    if (!FNewIOHandler) {
      if (SSL) {
        FNewIOHandler = Factory().CreateSSLHandler(SSH ? Factory().CreateSSHHandler() : nullptr);
      } else {
        FNewIOHandler = Factory().CreateSSHHandler();
      }
    }
    Vio = std::make_unique<TRkVioHandler>(FServer, FPort, FNewIOHandler.get(), FHttpOptions, FProxyOptions, FSSLOptions,
                                          FSSHOptions, FIPVersion);
  } else if (Http) {
    if (!FNewIOHandler) {
      FNewIOHandler = Factory().CreateSSLHandler(nullptr);
    }
    Vio = Factory().CreateHttpVio(*FNewIOHandler, FHttpOptions, FProxyOptions, FServer, FPort, FIPVersion);
  } else {
    Vio = std::make_unique<TRkVioTcp>(FProxyOptions, String(), FServer, FPort, FIPVersion);
  }
  try {
    Vio->SetTimeout(FConnectionTimeout);
    if (FConnectUntil) {
      // The transport's stages (tunnel, proxy, SSH login, TLS) get what is left of the connect's time.
      if (auto *Handler = dynamic_cast<TRkVioHandler *>(Vio.get())) {
        Handler->SetConnectUntil(FConnectUntil);
      } else {
        const Int64 LeftS =
            std::chrono::ceil<std::chrono::seconds>(*FConnectUntil - std::chrono::steady_clock::now()).count();
        if (LeftS <= 0) {
          throw ERkTimeoutError(0, u"Timeout expired");
        }
        Vio->SetConnectionTimeout(static_cast<Integer>(std::min<Int64>(LeftS, FConnectionTimeout)));
      }
    }
    Vio->Connect();
  } catch (const SocketException &E) {
    String Text = Vio->LastError();
    Integer Code = Vio->LastErrorCode();
    if (Text.empty()) {
      Text = E.Message();
      Code = E.ErrorCode();
    }
    throw EPgError(TPgSeverity::sFatal, Code, Text);
  }
  return Vio;
}

bool TPgSQLProtocol::RequestSSL(TPgSQLNet &Net) {
  Net.WriteInt32(8);
  Net.WriteInt32(SSLRequestCode);
  Net.FlushSend();
  Byte Answer = Net.ReadByte();
  if (Answer == 'S') {
    // Bytes that came with the answer were not encrypted: accepting them would let a man in
    // the middle inject the start of the session.
    if (Net.GetReadBufferAvailable() > 0) {
      throw EPgError(TPgSeverity::sFatal, u"Unexpected server response : received unencrypted data after SSL response");
    }
    auto *Handler = dynamic_cast<TRkVioHandler *>(Net.Vio());
    if (Handler == nullptr) {
      throw EAssertionFailed("Assertion failure");
    }
    try {
      Handler->SetIsSecure(true);
    } catch (const EPgError &) {
      throw;
    } catch (const ERkTimeoutError &) {
      throw;
    } catch (const Exception &E) {
      // A refused handshake or certificate ends the connect like any other refusal.
      throw EPgError(TPgSeverity::sFatal, E.Message());
    }
    return true;
  }
  if (FSSLMode == TPgSSLMode::smRequire || FSSLMode == TPgSSLMode::smVerifyCA || FSSLMode == TPgSSLMode::smVerifyFull) {
    throw EPgError(TPgSeverity::sFatal, u"SSL connection is not allowed");
  }
  return false;
}

bool TPgSQLProtocol::StartSession(TPgTlsTry Try, const String &Database, const String &UserName,
                                  const String &ApplicationName) {
  ForgetServerState();
  FNet->SetVio(CreateVio());
  FNet->SetTimeLimit(FConnectionTimeout);
  FDataRowAnnounced = false;
  FRowsAllowed = false;
  FDrainToReady = false;
  // A server that sends no BackendKeyData leaves no key of an earlier session behind.
  FProcessID = 0;
  FKey = 0;
  FBrokenError.reset();
  FActiveError.reset();
  FActiveNotices.reset();
  const bool ModeStartsWithTls = FSSLMode == TPgSSLMode::smRequire || FSSLMode == TPgSSLMode::smPrefer ||
                                 FSSLMode == TPgSSLMode::smVerifyCA || FSSLMode == TPgSSLMode::smVerifyFull;
  bool Secure = false;
  if (SSLEnabled() && (Try == TPgTlsTry::ttWithTls || (Try == TPgTlsTry::ttAsMode && ModeStartsWithTls))) {
    Secure = RequestSSL(*FNet);
  }
  SendStartupMessage(Database, UserName, ApplicationName);
  return Secure;
}

void TPgSQLProtocol::Connect(const String &Server, Integer Port, Integer ConnectionTimeout, const String &Database,
                             const String &UserName, const String &Password, const String &ApplicationName,
                             TIPVersion IPVersion) {
  FServer = Server;
  FPort = Port;
  FConnectionTimeout = ConnectionTimeout;
  FIPVersion = IPVersion;
  // The connection time-out bounds the whole login, not each receive of it.
  struct TLoginDeadline {
    TPgSQLProtocol &P;
    ~TLoginDeadline() {
      P.FConnectUntil.reset();
      if (P.FNet) {
        P.FNet->ClearDeadline();
      }
    }
  } Deadline{*this};
  const auto LoginUntil =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max<Integer>(ConnectionTimeout, 0));
  if (ConnectionTimeout > 0) {
    FConnectUntil = LoginUntil;
  }
  TPgTlsTry Try = TPgTlsTry::ttAsMode;
  String AppName = ApplicationName;
  for (;;) {
    if (ConnectionTimeout > 0) {
      FNet->SetDeadline(LoginUntil);
      FNet->CheckDeadline();
    }
    const bool Secure = StartSession(Try, Database, UserName, AppName);
    try {
      Authenticate(UserName, Password);
    } catch (const Exception &E) {
      const auto *Pg = dynamic_cast<const EPgError *>(&E);
      // A refused login is tried once more the other way where the mode allows both: allow
      // goes on with TLS after a refusal in clear, prefer in clear after one over TLS.
      // disable never tries TLS.
      if (Try == TPgTlsTry::ttAsMode && SSLEnabled() && (Pg == nullptr || Pg->Severity() == TPgSeverity::sFatal)) {
        if (FSSLMode == TPgSSLMode::smAllow) {
          Try = TPgTlsTry::ttWithTls;
          continue;
        }
        if (FSSLMode == TPgSSLMode::smPrefer && Secure) {
          Try = TPgTlsTry::ttInClear;
          continue;
        }
      }
      const bool Closed = Pg != nullptr && Pg->ErrorCode() == ServerClosedState;
      if (!E.Message().empty() && !Closed) {
        throw;
      }
      String Msg = u"The server forcibly closed the connection";
      if (Database.empty()) {
        Msg += u". Try to specify the database name in the connection settings.";
      }
      if (Closed) {
        throw EPgError::Engine(TPgSeverity::sFatal, String(ServerClosedState), Msg);
      }
      if (Pg != nullptr) {
        throw EPgError(TPgSeverity::sFatal, Pg->IntErrorCode(), Msg);
      }
      throw Exception(Msg);
    }
    try {
      ProcessMessageQueue(FIsQuestDBServer ? 'Z' : 'K', false, false);
    } catch (const EPgError &E) {
      // A server that does not know a startup parameter gets one more startup without the
      // application name.
      if (E.Severity() == TPgSeverity::sFatal && E.ErrorCode() == u"42704" && !AppName.empty()) {
        AppName.clear();
        continue;
      }
      if (FActiveError) {
        std::unique_ptr<EPgError> Pending = std::move(FActiveError);
        throw EPgError(Pending->Severity(), Pending->Message());
      }
      throw;
    }
    break;
  }
  // BackendKeyData is optional: without it the loop above has read ReadyForQuery already
  // (and cancel requests are unavailable).
  if (!FIsQuestDBServer && FProtocolState != TPgProtocolState::psIsReadyForQuery) {
    ProcessMessageQueue('Z', false, false);
  }
  ReadServerVersion();
}

void TPgSQLProtocol::ReadServerVersion() {
  TPgSQLResultSet Version(*this);
  Version.Open(u"SELECT VERSION()");
  if (Version.RecordsCount() != 1) {
    throw EAssertionFailed("Unable to get server version");
  }
  FServerVersionFull = Version.GetValue(0, 0);
  const String &Full = FServerVersionFull;
  auto IsSeparator = [](WideChar C) { return C == u' ' || C == u','; };
  size_t First = 0;
  while (First < Full.size() && !IsSeparator(Full[First])) {
    ++First;
  }
  if (First < Full.size()) {
    size_t Second = First + 1;
    while (Second < Full.size() && !IsSeparator(Full[Second])) {
      ++Second;
    }
    if (Second < Full.size()) {
      FServerVersion = Full.substr(First + 1, Second - First - 1);
    }
  }
  // Major: the digits before the first non-digit; minor: the next run of digits, when a
  // non-digit follows it. A run that ends the text is not taken.
  auto IsDigit = [](WideChar C) { return C >= u'0' && C <= u'9'; };
  const String &V = FServerVersion;
  size_t I = 0;
  while (I < V.size() && IsDigit(V[I])) {
    ++I;
  }
  if (I < V.size()) {
    FMajorServerVersion = StrToIntDef(StringView(V).substr(0, I), 0);
    size_t Start = I;
    while (Start < V.size() && !IsDigit(V[Start])) {
      ++Start;
    }
    size_t End = Start;
    while (End < V.size() && IsDigit(V[End])) {
      ++End;
    }
    if (Start < V.size() && End < V.size()) {
      FMinorServerVersion = StrToIntDef(StringView(V).substr(Start, End - Start), 0);
    }
  }
  FIsRedshiftServer = Full.find(u"Redshift") != String::npos;
}

void TPgSQLProtocol::Disconnect() {
  try {
    FNet->WriteAnsiChar('X');
    FNet->WriteInt32(4);
    FNet->FlushSend();
  } catch (const EPgError &) {
    // The server may be gone already.
  }
  FNet->ClearWriteBuffer();
  FNet->SetVio(nullptr);
  FNewIOHandler.reset();
  ForgetServerState();
}

void TPgSQLProtocol::RequestCancel(bool WaitForServer) {
  if (FProcessID == 0 && FKey == 0) {
    return;  // the server sent no BackendKeyData: it takes no cancel requests
  }
  TPgSQLNet Net;
  Net.SetVio(CreateVio());
  if (SSLEnabled() && (FSSLMode == TPgSSLMode::smRequire || FSSLMode == TPgSSLMode::smPrefer ||
                       FSSLMode == TPgSSLMode::smVerifyCA || FSSLMode == TPgSSLMode::smVerifyFull)) {
    RequestSSL(Net);
  }
  Net.WriteInt32(16);
  Net.WriteInt32(CancelRequestCode);
  Net.WriteInt32(FProcessID);
  Net.WriteInt32(FKey);
  Net.FlushSend();
  if (!WaitForServer) {
    return;
  }
  // The server closes the cancel connection once it has passed the request on: until then
  // the request may still reach a statement sent after this one.
  Net.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  try {
    for (Integer Extra = 0; Extra < 64; ++Extra) {
      Net.ReadByte();
    }
  } catch (const Exception &) {
    // The close (or the short wait running out) is what was waited for.
  }
}

}  // namespace qn
