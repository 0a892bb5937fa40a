/*
 * Carries out an HTTP exchange over a connection taken from a pool or created for the request.
 * GetResponse checks the settings, then loops: attach a connection, open a CONNECT tunnel if an
 * HTTP proxy is set, send head and body, read the answer's head. A redirect, a gateway status, a
 * dropped pooled connection or an authentication challenge drops the connection and starts another
 * pass; otherwise the loop returns or throws. FConnection also serves as the "executing" flag that
 * locks the setters, and FSendBuffer outlives a pass so that the body can be sent again.
 */
#include "http/NvHttpRequest.h"

#include "base/RkFunctions.h"
#include "runtime/SyncObjs.h"

namespace qn {

namespace {

const char *const ExecutingText = "The operation is not allowed when the request is executed";

// The literals include the colon because the parser keeps it on Scheme.
bool IsSecureScheme(StringView Scheme) { return SameText(Scheme, u"https:") || SameText(Scheme, u"wss:"); }

// SameOrigin: scheme, host and port (RFC 6454) of two parsed URLs.
bool SameOrigin(const TNvHttpRequestHead &A, StringView Scheme, StringView Host, Integer Port) {
  // All three must match, so a move from http: to https: on the same host already counts as
  // another origin.
  return SameText(A.Url().Scheme, Scheme) && SameText(A.HostName(), Host) && A.PortNo() == Port;
}

}  // namespace

// An empty URL leaves the head without an address; SetRequestUri can supply it later.
TNvHttpWebRequest::TNvHttpWebRequest(StringView URL) {
  FRequestUri = Trim(URL);
  if (!FRequestUri.empty()) {
    FHead.SetAddress(FRequestUri);
  }
}

TNvHttpWebRequest::~TNvHttpWebRequest() { ReleaseConnection(false); }

void TNvHttpWebRequest::CheckNotExecuting() const {
  // The connection stays attached after a successful GetResponse, so the request remains locked
  // until Disconnect detaches it.
  if (FConnection != nullptr) {
    throw HttpException(ExecutingText);
  }
}

TNvHttpRequestHead &TNvHttpWebRequest::Head() {
  CheckNotExecuting();
  return FHead;
}

void TNvHttpWebRequest::SetRequestUri(StringView Value) {
  CheckNotExecuting();
  FRequestUri = Trim(Value);
  FHead.SetAddress(FRequestUri);
}

void TNvHttpWebRequest::SetReadWriteTimeout(Integer Value) {
  CheckNotExecuting();
  FReadWriteTimeout = Value;
}

void TNvHttpWebRequest::SetConnectionGroupName(StringView Value) {
  CheckNotExecuting();
  FConnectionGroupName = String(Value);
}

void TNvHttpWebRequest::SetSendChunked(bool Value) {
  CheckNotExecuting();
  FHead.SendChunked = Value;
  // Chunked sending and "binary" exclude each other: this setter rewrites the encoding, while
  // SetTransferEncoding refuses it. Switching chunking off leaves the encoding alone, and
  // CheckRequest then rejects a remaining "chunked".
  if (Value && SameText(FHead.TransferEncoding, u"binary")) {
    FHead.TransferEncoding = u"chunked";
  }
}

void TNvHttpWebRequest::SetTransferEncoding(StringView Value) {
  CheckNotExecuting();
  if (FHead.SendChunked && SameText(Value, u"binary")) {
    throw ArgumentException("TransferEncoding can not be 'binary' when SendChunked is set");
  }
  FHead.TransferEncoding = String(Value);
}

void TNvHttpWebRequest::SetAllowedStatuses(std::set<Integer> Value) {
  CheckNotExecuting();
  FAllowedStatuses = std::move(Value);
}

// Appends, so calls of 3 and 4 bytes leave 7 in the buffer. ContentLength is not touched here; the
// caller sets it to match.
void TNvHttpWebRequest::WriteBuffer(const Byte *Buffer, Integer Offset, Integer Count) {
  if (FHead.SendChunked) {
    throw HttpException("You can not write buffered data when SendChunked is set");
  }
  if (Count <= 0 || Buffer == nullptr) {
    return;
  }
  FSendBuffer.insert(FSendBuffer.end(), Buffer + Offset, Buffer + Offset + Count);
}

// Replaces the buffered body, unlike WriteBuffer, with what lies between the stream's position and
// its end: size 100 at position 40 gives 60 bytes.
void TNvHttpWebRequest::WriteData(TNvStream &Stream) {
  if (FHead.SendChunked) {
    throw HttpException("You can not write buffered data when SendChunked is set");
  }
  const Int64 Rest = Stream.Size() - Stream.Position();
  FSendBuffer.assign(static_cast<size_t>(Rest > 0 ? Rest : 0), 0);
  Integer Got = 0;
  // A stream may deliver less than asked, so reading goes on until the buffer is full or the
  // stream gives nothing.
  while (Got < static_cast<Integer>(FSendBuffer.size())) {
    const Integer N = Stream.Read(FSendBuffer.data() + Got, static_cast<Integer>(FSendBuffer.size()) - Got);
    if (N <= 0) {
      break;
    }
    Got += N;
  }
  // Cuts off the zero filling left when the stream ended early, so only bytes really read are
  // sent.
  FSendBuffer.resize(static_cast<size_t>(Got));
}

// Encodes by UTF-8 byte, not by character: "a b&é" becomes "a+b%26%C3%A9".
String TNvHttpWebRequest::FormEncode(StringView Text) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  String R;
  size_t I = 0;
  while (I < Text.size()) {
    const WideChar C = Text[I];
    if (C == u' ') {
      R += u'+';
      ++I;
      continue;
    }
    if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'*' || C == u'-' ||
        C == u'.' || C == u'_') {
      R += C;
      ++I;
      continue;
    }
    // A surrogate pair is one character.
    size_t Len = 1;
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Len = 2;
    }
    for (uint8_t B : StringToUtf8(Text.substr(I, Len))) {
      R += u'%';
      // The high half of the byte comes first: 0x26 gives '2', then '6'.
      R += Digits[B >> 4];
      R += Digits[B & 15];
    }
    I += Len;
  }
  return R;
}

void TNvHttpWebRequest::WriteAsStringParams(const std::vector<String> &Params) {
  String Text;
  for (size_t I = 0; I < Params.size(); ++I) {
    if (I > 0) {
      Text += u'&';
    }
    const String &Line = Params[I];
    // Only the first "=" separates name from value; later ones are encoded as data, so "a=b=c"
    // becomes "a=b%3Dc". A line without "=" is written as a bare name.
    const size_t Eq = Line.find(u'=');
    if (Eq == String::npos) {
      Text += FormEncode(Line);
    } else {
      Text += FormEncode(StringView(Line).substr(0, Eq)) + u"=" + FormEncode(StringView(Line).substr(Eq + 1));
    }
  }
  const AnsiString Bytes = StringToUtf8(Text);
  // Going through WriteBuffer means the text is added to what is already buffered and is refused
  // when SendChunked is set.
  WriteBuffer(reinterpret_cast<const Byte *>(Bytes.data()), 0, static_cast<Integer>(Bytes.size()));
}

TBytes TNvHttpWebRequest::ReadBuffer() const {
  TBytes R = FSendBuffer;
  // A ContentLength of -1 means not set and returns the whole buffer. Otherwise the copy ends
  // where SendBody would stop: 10 buffered bytes with a length of 4 give 4.
  if (FHead.ContentLength >= 0 && static_cast<Int64>(R.size()) > FHead.ContentLength) {
    R.resize(static_cast<size_t>(FHead.ContentLength));
  }
  return R;
}

// Runs before a connection is attached, so a contradictory setup fails without network traffic.
void TNvHttpWebRequest::CheckRequest() const {
  const TNvRequestMethod M = FHead.Method;
  // Even a ContentLength of 0 is refused for these methods; it must stay at -1.
  if ((M == TNvRequestMethod::rmGET || M == TNvRequestMethod::rmHEAD) &&
      (FHead.ContentLength >= 0 || FHead.SendChunked)) {
    throw HttpException(u"Cannot send a content-body with the " + RequestMethodText(M) + u" verb-type");
  }
  // Only the unset length fails; 0 is a valid empty body.
  if ((M == TNvRequestMethod::rmPOST || M == TNvRequestMethod::rmPUT) && FHead.ContentLength == -1 &&
      !FHead.SendChunked) {
    throw HttpException("ContentLength must be set for POST or PUT requests");
  }
  if (FHead.SendChunked) {
    if (RequestStream == nullptr && !OnGetNextChunkData) {
      throw HttpException("RequestStream must be assigned when SendChunked is set");
    }
    if (!FSendBuffer.empty()) {
      throw HttpException("Buffered data should not be wrote when SendChunked is set");
    }
  } else {
    if (RequestStream != nullptr) {
      throw HttpException("RequestStream should not be assigned when SendChunked is set");
    }
    // SendBody takes ContentLength bytes straight from the buffer's memory, so a shorter buffer
    // would be read past its end. Surplus bytes are accepted but not sent.
    if (FHead.ContentLength > 0 && static_cast<Int64>(FSendBuffer.size()) < FHead.ContentLength) {
      throw HttpException("You must write ContentLength bytes to the request buffer before calling GetResponse");
    }
    if (FHead.TransferEncoding == u"chunked") {
      throw HttpException("SendChunked must be set when TransferEncoding is set");
    }
  }
}

// The lock keeps Abort, which may run on another thread, from using the pointer while it changes.
void TNvHttpWebRequest::SetConnection(TNvSecureConnection *Connection) noexcept {
  std::lock_guard<std::mutex> Guard(FConnectionLock);
  FConnection = Connection;
}

void TNvHttpWebRequest::ReleaseConnection(bool Discard) noexcept {
  if (FConnection == nullptr) {
    return;
  }
  TNvSecureConnection *C = FConnection;
  // The field is cleared before the connection is closed and released, so a concurrent Abort sees
  // either a connection still held or null.
  SetConnection(nullptr);
  // A pooled connection that served its request goes back through its response.
  if (Discard || !FFromPool) {
    // This method is noexcept and also runs in the destructor; an escaping exception would end the
    // program.
    try {
      C->Disconnect();
    } catch (...) {
    }
  }
  try {
    TRkWebHandler::Release(C);
  } catch (...) {
  }
}

void TNvHttpWebRequest::Abort() {
  // Under the lock the connection cannot be released meanwhile by the request's own thread.
  std::lock_guard<std::mutex> Guard(FConnectionLock);
  if (FConnection != nullptr) {
    FConnection->Abort();
  }
}

// Unlocks the setters and empties the body, so the next request starts with nothing buffered.
void TNvHttpWebRequest::Disconnect() {
  ReleaseConnection(false);
  FSendBuffer.clear();
}

void TNvHttpWebRequest::ForgetOriginSecrets() {
  FHead.Credentials.UserName.clear();
  FHead.Credentials.Password.clear();
  FHead.Credentials.AuthenticationType = TNvWebAuthenticationType::watBasic;
  FHead.Cookies.clear();
  // An Authorization line (a Digest answer or the caller's own) belongs to the old origin.
  std::vector<std::pair<String, String>> Kept;
  // Every entry is checked, so repeated lines of either name all go. The others are copied out in
  // order, because Clear destroys the strings that P refers to.
  for (Integer I = 0; I < FHead.Headers.Count(); ++I) {
    const auto &P = FHead.Headers.Item(I);
    if (!SameText(P.Key, u"Authorization") && !SameText(P.Key, u"Cookie")) {
      Kept.emplace_back(P.Key, P.Value);
    }
  }
  FHead.Headers.Clear();
  for (const auto &P : Kept) {
    FHead.Headers.Add(P.first, P.second);
  }
}

// Writes chunk framing without going through SendData, so it neither counts in FContentWrote nor
// reaches BeforeSendData.
void TNvHttpWebRequest::WriteText(StringView Text) {
  const AnsiString Bytes = StringToUtf8(Text);
  FConnection->Write(reinterpret_cast<const Byte *>(Bytes.data()), 0, static_cast<Integer>(Bytes.size()));
}

void TNvHttpWebRequest::SendRequest(const TNvCancellationToken *Token) {
  QN_ASSERT(FConnection != nullptr, u"Connection");
  // The encoding must be filled in before the head is built; otherwise the head would not announce
  // the chunk framing that SendBody writes.
  if (FHead.SendChunked && FHead.TransferEncoding.empty()) {
    FHead.TransferEncoding = u"chunked";
  }
  const AnsiString HeadBytes = FHead.Head();
  // Head and body are written between the begin and end of buffering, so the body has to be
  // complete before EndWriteBuffering.
  FConnection->BeginWriteBuffering();
  FConnection->Write(reinterpret_cast<const Byte *>(HeadBytes.data()), 0, static_cast<Integer>(HeadBytes.size()));
  if (Token != nullptr) {
    Token->ThrowIfCancellationRequested();
  }
  if (MethodSendsBody(FHead.Method)) {
    SendBody(Token);
  }
  FConnection->EndWriteBuffering();
}

void TNvHttpWebRequest::SendData(const Byte *Buffer, Integer Count, const TNvCancellationToken *Token) {
  if (BeforeSendData) {
    bool Cancel = false;
    // The handler gets the offset before this piece and the full ContentLength, which is -1 for a
    // chunked body of unknown size. Cancelling throws before the piece is written. A 40000-byte
    // body in blocks of 16384 reports offsets 0, 16384 and 32768.
    BeforeSendData(*this, FContentWrote, FHead.ContentLength, Cancel);
    if (Cancel) {
      throw OperationCanceledException("Data sending canceled");
    }
  }
  FConnection->Write(Buffer, 0, Count);
  FContentWrote += Count;
  if (Token != nullptr) {
    Token->ThrowIfCancellationRequested();
  }
}

void TNvHttpWebRequest::SendBody(const TNvCancellationToken *Token) {
  // Each pass of GetResponse sends the body from its start, so the count left by an earlier pass
  // must not remain.
  FContentWrote = 0;
  const Int64 Length = FHead.ContentLength;
  if (FHead.SendChunked) {
    TBytes Piece;
    if (RequestStream != nullptr) {
      // The read size is SendBlockSize, failing that the whole ContentLength, failing that 16384.
      // No buffer is needed for the callback, which supplies its own memory.
      Piece.resize(SendBlockSize >= 1 ? SendBlockSize : (Length >= 1 ? static_cast<size_t>(Length) : 16384));
    }
    // With a known length the loop stops once that many bytes are written; with -1 it runs until
    // the source has no more.
    while (Length == -1 || FContentWrote < Length) {
      const Byte *Data = nullptr;
      Integer Count = 0;
      if (RequestStream == nullptr) {
        OnGetNextChunkData(*this, Data, Count);
      } else {
        Int64 Want = static_cast<Int64>(Piece.size());
        // Keeps the last read within ContentLength: 20000 bytes in blocks of 16384 are read as
        // 16384 and 3616. Pieces from the callback are not shortened.
        if (Length >= 0 && Length - FContentWrote < Want) {
          Want = Length - FContentWrote;
        }
        Count = RequestStream->Read(Piece.data(), static_cast<Integer>(Want));
        Data = Piece.data();
      }
      if (Count <= 0 || Data == nullptr) {
        break;
      }
      // The chunk size goes out in hexadecimal, so a 16384-byte piece is preceded by "4000".
      WriteText(IntToHex(Count, 1) + u"\r\n");
      SendData(Data, Count, Token);
      WriteText(u"\r\n");
    }
    // The zero-size chunk ends the body and is written even when the source gave nothing.
    WriteText(u"0\r\n\r\n");
    return;
  }
  // An unset length of -1 skips the loop, so a method that may carry a body but has none sends
  // nothing here.
  while (FContentWrote < Length) {
    Int64 Piece = Length - FContentWrote;
    if (SendBlockSize > 0 && SendBlockSize < Piece) {
      Piece = SendBlockSize;
    }
    SendData(FSendBuffer.data() + FContentWrote, static_cast<Integer>(Piece), Token);
  }
}

std::unique_ptr<TNvHttpWebResponse> TNvHttpWebRequest::GetResponse(const TNvCancellationToken *Token) {
  CheckNotExecuting();
  CheckRequest();
  FStatusCode = 0;
  FStatusDescription.clear();
  String ServerMessage;
  Integer Reconnects = 0;
  Integer Redirects = 0;
  bool SocketRetry = false;
  bool DigestTried = false;
  auto Response = std::make_unique<TNvHttpWebResponse>();
  try {
    struct TConnectedAtEnd {
      TNvHttpWebRequest *R;
      // Leaving the try block in any way fires OnConnected once more, on top of the call made
      // after each sending. During an exception this runs before the catch block, so the
      // connection is still attached. An exception leaving this destructor would end the program,
      // hence the catch.
      ~TConnectedAtEnd() {
        try {
          R->Fire(R->OnConnected);
        } catch (...) {
        }
      }
    } AtEnd{this};
    for (;;) {
      bool Retry = false;
      // Fires at every pass while no connection is attached, so the handler may still call Head()
      // and the setters. Address, proxy and public settings are read after it and take up its
      // changes.
      Fire(BeforeSendRequest);
      FHead.SetAddress(FHead.Address());
      const TNvWebProxy &Proxy = FHead.Proxy;
      const bool HttpProxy = !Proxy.Address.empty() && Proxy.SocksVersion == TRkSocksVersion::svNoSocks;
      const bool Secure = IsSecureScheme(FHead.Url().Scheme);

      TNvSecureConnectionParameters P = PoolSettings;
      P.ConnectionGroupName = FConnectionGroupName;
      // With an HTTP proxy the socket goes to the proxy, and the target host is reached through
      // CONNECT. A SOCKS proxy leaves the target here and is described in ProxyOptions.
      P.Hostname = HttpProxy ? Proxy.Address : FHead.HostName();
      P.Port = HttpProxy ? Proxy.Port : FHead.PortNo();
      P.IPVersion = IPVersion;
      P.Timeout = FReadWriteTimeout;
      P.IsSecure = Secure;
      P.SSLOptions = SSLOptions;
      P.IOHandler = IOHandler;
      P.ProxyOptions = TProxyOptions();
      P.ProxyOptions.SetHostname(Proxy.Address);
      P.ProxyOptions.SetPort(Proxy.Port);
      P.ProxyOptions.SetUsername(Proxy.Credentials().UserName);
      P.ProxyOptions.SetPassword(Proxy.Credentials().Password);
      P.ProxyOptions.SetSocksVersion(Proxy.SocksVersion);
      P.ProxyOptions.SetDenyHttp(true);
      // The pool is used only when a group is named and the connection is to be kept alive;
      // otherwise the connection serves this pass alone.
      if (!FConnectionGroupName.empty() && FHead.KeepAlive()) {
        SetConnection(TNvConnectionPoolManager::GetConnection(P));
        FFromPool = true;
        // This is the request's own reference, given back by ReleaseConnection.
        FConnection->AddRef();
        FConnection->SetReadWriteTimeout(FReadWriteTimeout);
      } else {
        auto *C = new TNvSecureConnection();
        try {
          C->CreateVio(P);
        } catch (...) {
          // FConnection does not hold C yet, so the outer handler could not release it.
          TRkWebHandler::Release(C);
          throw;
        }
        SetConnection(C);
        FFromPool = false;
      }
      // The response takes a reference of its own, so request and response let go independently.
      Response->SetConnection(FConnection);
      if (Token != nullptr) {
        Token->ThrowIfCancellationRequested();
      }
      bool Fresh = false;
      // A pooled connection through a proxy is a tunnel opened before.
      FHead.Tunnelled = HttpProxy && FConnection->IsConnected();
      if (!FConnection->IsConnected()) {
        Fresh = true;
        FConnection->Connect(Token);
        if (HttpProxy && FHead.Method != TNvRequestMethod::rmCONNECT) {
          // The proxy sees only a CONNECT; the request proper travels through the tunnel.
          const TNvRequestMethod Saved = FHead.Method;
          FHead.SavedMethod = Saved;
          FHead.Method = TNvRequestMethod::rmCONNECT;
          try {
            const AnsiString ConnectHead = FHead.Head();
            // The method is put back as soon as the CONNECT head is built, before any network call
            // that may throw.
            FHead.Method = Saved;
            FConnection->Write(reinterpret_cast<const Byte *>(ConnectHead.data()), 0,
                               static_cast<Integer>(ConnectHead.size()));
            Response->Method = TNvRequestMethod::rmCONNECT;
            Response->RetrieveHeaders(Token);
          } catch (...) {
            FHead.Method = Saved;
            FHead.SavedMethod = Saved;
            throw;
          }
          FHead.SavedMethod = Saved;
          // Proxy credentials are for the proxy only, never for the origin behind it.
          FHead.Tunnelled = true;
        }
      }
      // Status 0 means no CONNECT was sent in this pass, and 200 means the tunnel is open. With
      // any other proxy answer, such as 407, the request is held back and that status is handled
      // below.
      if (Response->StatusNumber() == 0 || Response->StatusNumber() == 200) {
        try {
          if (Secure) {
            // TLS starts only now because the CONNECT exchange with the proxy had to travel in
            // plain form.
            FConnection->SetIsSecure(true);
          }
          Response->Method = FHead.Method;
          SendRequest(Token);
          Fire(AfterSendRequest);
          Fire(OnConnected);
          Response->RetrieveHeaders(Token);
          Fire(AfterRetrieveHeaders);
        } catch (const SocketException &) {
          if (Fresh) {
            throw;
          }
          // A pooled connection the server had closed meanwhile: try a fresh one.
          SocketRetry = true;
          Retry = true;
        }
      }
      // A dropped pooled connection has no status, so it is treated as 504 and shares the
      // reconnection limit. Retry is tested too because SocketRetry stays set in later passes.
      const Integer Status = SocketRetry && Retry ? 504 : Response->StatusNumber();
      if (Status == 502 || Status == 503 || Status == 504) {
        ++Reconnects;
        // With the default of 10, ten failures are retried and the eleventh throws.
        if (Reconnects > MaximumAutomaticReconnections) {
          if (SocketRetry) {
            FConnection->RaiseLastError();
          }
          throw HttpException(Status, Response->StatusDescription());
        }
        if (Status == 503 && !SocketRetry) {
          const Integer After = Response->RetryAfter();
          // Retry-After is in seconds and must lie between 1 and the read/write timeout. With the
          // default of 15, a value of 10 waits 10 seconds, while 30 or a missing header gives up
          // at once.
          if (After < 1 || After > FReadWriteTimeout) {
            throw HttpException(503, Response->StatusDescription());
          }
          Sleep(static_cast<Cardinal>(After) * 1000);
        } else if (!SocketRetry) {
          // The pause grows with the count: one second, then two, then three. A dropped pooled
          // connection is retried without a pause.
          Sleep(static_cast<Cardinal>(Reconnects) * 1000);
        }
        Retry = true;
      } else if (Status >= 300 && Status <= 308) {
        ++Redirects;
        const String Location = Response->Location();
        // A redirect to the current address would only repeat itself, so it ends with the status
        // as an error, as does an answer without Location.
        if (Redirects > MaximumAutomaticRedirections || Location.empty() || Location == FHead.Address() ||
            Status == 305) {
          // A server never picks the proxy a client uses (305 is not followed).
          throw HttpException(Status, Response->StatusDescription());
        }
        // The old parts are copied because SetAddress below replaces them, and SameOrigin still
        // needs them.
        const String OldScheme = FHead.Url().Scheme;
        const String OldHost = FHead.HostName();
        const Integer OldPort = FHead.PortNo();
        const String OldPrefix = FHead.Url().Scheme + u"//" + FHead.Url().NetworkLocation + FHead.Url().Port;
        String Next = Location;
        if (Next.find(u"//") == String::npos && !Next.empty() && Next.front() == u'/') {
          Next = OldPrefix + Next;
        }
        if (FHead.Method == TNvRequestMethod::rmCONNECT) {
          FHead.Method = TNvRequestMethod::rmGET;
        }
        FHead.SetAddress(Next);
        if (!SameOrigin(FHead, OldScheme, OldHost, OldPort)) {
          ForgetOriginSecrets();
          // User information in the new URL is that URL's own.
          FHead.SetAddress(Next);
        } else if (!Response->Cookies().empty()) {
          // Within one origin the answer's cookies replace those held; an answer without cookies
          // leaves them as they are.
          FHead.Cookies = Response->Cookies();
        }
        Retry = true;
      } else if (Status >= 400 && FAllowedStatuses.count(Status) != 0 && Status != 401) {
        // An allowed status is the caller's to read, body included.
      } else if (Status >= 400) {
        // The error text is read only when the body has a stated end; without one, reading could
        // last until the server closes.
        if (Response->ContentLength() > 0 || Response->Chunked()) {
          ServerMessage = Response->ReadAsString();
        }
        if (Status == 401) {
          // A Digest answer is tried once per GetResponse. A second 401 goes to
          // OnAuthenticationNeeded if it is assigned, or becomes an exception.
          if (!DigestTried && FHead.ProcessAuthenticationChallenge(Response->WWWAuthenticate())) {
            DigestTried = true;
            Retry = true;
          } else if (OnAuthenticationNeeded) {
            Fire(OnAuthenticationNeeded);
            Retry = true;
          }
        }
        if (!Retry) {
          throw HttpException(Status, Response->StatusDescription(), ServerMessage);
        }
      }
      if (!Retry) {
        Response->ResponseUri = FHead.Address();
        break;
      }
      ServerMessage.clear();
      ReleaseConnection(true);
      // With its connection taken away, the old response's destructor returns at once instead of
      // reading the remaining body and offering the connection to the pool.
      Response->SetConnection(nullptr);
      // The new object also clears the status, which the test before sending relies on.
      Response = std::make_unique<TNvHttpWebResponse>();
    }
  } catch (const std::exception &E) {
    FStatusCode = Response->StatusNumber();
    FStatusDescription = Response->StatusDescription();
    // When no status text arrived, for example because connecting failed, the exception's own
    // message is kept for StatusDescription.
    if (FStatusDescription.empty()) {
      if (const auto *QE = dynamic_cast<const Exception *>(&E)) {
        FStatusDescription = QE->Message();
      }
    }
    // An allowed status turns the failure back into a normal result, with the connection still
    // attached.
    if (FStatusCode != 0 && FAllowedStatuses.count(FStatusCode) != 0) {
      return Response;
    }
    ReleaseConnection(true);
    Response.reset();
    // An error of another kind that follows a received status is rethrown as an HttpException
    // carrying that status. Errors after status 200, or after a dropped pooled connection, keep
    // their own type.
    if (!SocketRetry && FStatusCode != 0 && FStatusCode != 200 && dynamic_cast<const HttpException *>(&E) == nullptr) {
      throw HttpException(FStatusCode, FStatusDescription, ServerMessage);
    }
    throw;
  }
  return Response;
}

}  // namespace qn
