/*
 * Speaks the 3.0 wire format over FNet: writes the startup packet, Sync and the authentication
 * answers, and decodes errors, descriptions, notifications and rows. Descriptions, notifications
 * and ordinary errors are taken as a whole body and parsed with a bounds-checked TByteReader,
 * while a data row is read straight from the stream and measured by its received byte count. The
 * column count stored by the row description is what later rows are checked against, so the
 * description has to be read first. Startup and Ping flush for themselves; the authentication
 * answers only append a message and leave the flush to the caller.
 */
#include "pg/PgSQLProtocol30.h"

#include "pg/PgCrypt.h"
#include "pg/PgSQLReader.h"

namespace qn {

namespace {

// An old-style error text where a 3.0 length is expected: "FATA" read as a length.
constexpr Integer OldStyleErrorLength = 0x46415441;

// CStringPart: the text up to its first zero character: a zero inside a startup value
// would end it early on the wire and start another parameter.
AnsiString CStringPart(const String &S) {
  AnsiString U = StringToUtf8(S);
  size_t Zero = U.find('\0');
  if (Zero != AnsiString::npos) {
    U.resize(Zero);
  }
  return U;
}

// Two lower-case digits per byte, high half first: 0xAF gives "af". The case matters, since the
// MD5 answer hashes this text again and upper-case digits would give another digest.
AnsiString HexDigest(const TBytes &Digest) {
  static const char Digits[] = "0123456789abcdef";
  AnsiString Hex;
  for (uint8_t B : Digest) {
    Hex.push_back(Digits[B >> 4]);
    Hex.push_back(Digits[B & 15]);
  }
  return Hex;
}

}  // namespace

TPgSQLProtocol30::TPgSQLProtocol30(TSecurityFunctions *Sspi) : FNTLMAuth(std::make_unique<TRkNTLMAuth>(Sspi)) {}

TPgSQLProtocol30::~TPgSQLProtocol30() { FNTLMAuth.reset(); }

// The type byte goes out before the size block opens because a 3.0 length covers its own four
// bytes and the body, but not the type. A Sync is thus 'S' followed by a length of 4.
void TPgSQLProtocol30::BeginMessage(AnsiChar Type) {
  FNet->WriteAnsiChar(Type);
  FNet->EnterSizeBlock();
}

void TPgSQLProtocol30::EndMessage() { FNet->LeaveSizeBlock(true); }

// The value returned still includes the length field's own four bytes, so a caller that skips or
// bounds the body subtracts 4.
Integer TPgSQLProtocol30::ReadMessageLength() { return FNet->ReadInt32(); }

String TPgSQLProtocol30::DefaultUserName() {
  char16_t Buffer[256];
  uint32_t Size = 256;
  if (!FNTLMAuth->GetUserName(NameSamCompatible, Buffer, Size)) {
    return String();
  }
  String Name(Buffer, Size);
  size_t Slash = Name.find(u'\\');
  if (Slash != String::npos) {
    Name = Name.substr(Slash + 1) + u"@" + Name.substr(0, Slash);
  }
  return Name;
}

void TPgSQLProtocol30::SendStartupMessage(const String &Database, const String &UserName,
                                          const String &ApplicationName) {
  String User = UserName.empty() ? DefaultUserName() : UserName;
  // The startup packet has no type byte, so the size block is opened directly and not through
  // BeginMessage.
  FNet->EnterSizeBlock();
  FNet->WriteInt32(ProtocolVersion);
  FNet->WriteAnsiString("user");
  FNet->WriteAnsiString(CStringPart(User));
  FNet->WriteAnsiString("database");
  FNet->WriteAnsiString(CStringPart(Database));
  if (!ApplicationName.empty()) {
    FNet->WriteAnsiString("application_name");
    FNet->WriteAnsiString(CStringPart(ApplicationName));
  }
  // Ends the list of name and value pairs: the zero byte stands where the next parameter name
  // would begin.
  FNet->WriteByte(0);
  FNet->LeaveSizeBlock(true);
  FlushMessage();
}

std::unique_ptr<EPgError> TPgSQLProtocol30::ReadError(bool IsError, bool UseClientEncoding) {
  const AnsiChar Type = IsError ? 'E' : 'N';
  Integer Length = ReadMessageLength();
  const Encoding *Enc = &ClientEncodingOrDefault();
  // Unless the client encoding is asked for, texts are decoded by the charset noted for server
  // messages; one without a known code page (0) falls back to the default encoding.
  if (!UseClientEncoding && !FMessagesCharset.empty()) {
    Cardinal CodePage = GetCodePageByCharset(FMessagesCharset);
    Enc = CodePage == 0 ? Encoding::Default() : Encoding::GetEncoding(CodePage);
  }
  FMessagesEncoding = Enc;
  std::unique_ptr<EPgError> Result;
  // The four bytes already consumed as a length were the start of the text, so "FATA" is put back
  // in front before the severity is split off. Read as a number they make 1178686529, over a
  // gigabyte, far beyond a real error message.
  if (Length == OldStyleErrorLength) {
    String Text = u"FATA" + FNet->ReadString(-1);
    TPgSeverity Severity;
    String Msg = SplitSeverity(Text, Severity);
    Result = std::make_unique<EPgError>(Severity, Msg);
  } else {
    TByteReader Body = ReadMessageBodyOfLength(Type, Length);
    TPgSeverity Severity = TPgSeverity::sUnknown;
    String Fields[7];  // C M D H W F R
    enum { fC, fM, fD, fH, fW, fF, fR };
    Integer Position = 0;
    Integer Line = 0;
    for (;;) {
      uint8_t Code = 0;
      // The field list ends with a zero code byte, so a body that runs out before it is malformed
      // even if each field so far was whole.
      if (!Body.U8(Code)) {
        Malformed(Type);
      }
      if (Code == 0) {
        break;
      }
      std::span<const uint8_t> Raw;
      if (!Body.CString(Raw)) {
        Malformed(Type);
      }
      String Value = DecodeText(Raw, *Enc);
      switch (Code) {
        case 'S':
          Severity = SeverityOfWord(Value);
          break;
        case 'C':
          Fields[fC] = std::move(Value);
          // SQLSTATE 28000 is a refused authorization, which ends the connection attempt. It
          // counts as fatal only while no severity is known; an 'S' field that comes after this
          // one still overwrites it.
          if (Severity == TPgSeverity::sUnknown && Fields[fC] == u"28000") {
            Severity = TPgSeverity::sFatal;
          }
          break;
        case 'M':
          Fields[fM] = std::move(Value);
          break;
        case 'D':
          Fields[fD] = std::move(Value);
          break;
        case 'H':
          Fields[fH] = std::move(Value);
          break;
        case 'P':
          Position = StrToInt(Value);
          break;
        case 'W':
          Fields[fW] = std::move(Value);
          break;
        case 'F':
          Fields[fF] = std::move(Value);
          break;
        case 'L':
          Line = StrToInt(Value);
          break;
        case 'R':
          Fields[fR] = std::move(Value);
          break;
        default:
          break;  // fields added by later servers are skipped
      }
    }
    ExpectEnd(true, Body, Type);
    if (Severity == TPgSeverity::sUnknown) {
      Severity = TPgSeverity::sError;
    }
    Result = std::make_unique<EPgError>(Severity, Fields[fC], Fields[fM], Fields[fD], Fields[fH], Fields[fW],
                                        Fields[fF], Fields[fR], Position, Line);
  }
  // The state changes only once the message has been read and decoded; a notice leaves it alone.
  if (IsError) {
    SetProtocolState(TPgProtocolState::psError);
  }
  return Result;
}

void TPgSQLProtocol30::ReadRowDescription() {
  TByteReader Body = ReadMessageBody('T');
  if (ActiveStmt() == nullptr) {
    ProtocolFault(u"Unexpected server response : T");
  }
  TPgSQLStatement &Stmt = *ActiveStmt();
  int16_t Count = 0;
  // The sign is checked before the resize: 0xFFFF reads as -1, which the cast to size_t would turn
  // into an enormous count.
  if (!Body.I16BE(Count) || Count < 0) {
    Malformed('T');
  }
  TPgSQLItemDescs &Fields = Stmt.Fields();
  Fields.resize(static_cast<size_t>(Count));
  const Encoding &Enc = ClientEncodingOrDefault();
  for (TPgSQLItemDesc &F : Fields) {
    std::span<const uint8_t> Name;
    uint32_t TableOid = 0;
    int16_t TableCol = 0;
    uint32_t TypeOid = 0;
    int16_t TypeSize = 0;
    int32_t TypeModifier = 0;
    int16_t FormatCode = 0;
    // The reads follow the wire order and stop at the first that runs short. One column takes its
    // name, a zero byte and 18 bytes of numbers, so at least 19 bytes.
    if (!(Body.CString(Name) && Body.U32BE(TableOid) && Body.I16BE(TableCol) && Body.U32BE(TypeOid) &&
          Body.I16BE(TypeSize) && Body.I32BE(TypeModifier) && Body.I16BE(FormatCode))) {
      Malformed('T');
    }
    F.FieldName = DecodeText(Name, Enc);
    F.TableOid = TableOid;
    F.TableCol = TableCol;
    F.TypeOid = TypeOid;
    F.TypeSize = TypeSize;
    F.TypeModifier = TypeModifier;
    F.FormatCode = FormatCode;
  }
  ExpectEnd(true, Body, 'T');
  // Set last, after the whole message has been accepted; ReadDataRow compares the column count of
  // each row it decodes with this value.
  Stmt.FFieldsCount = Count;
}

void TPgSQLProtocol30::ReadParameterDescription() {
  TByteReader Body = ReadMessageBody('t');
  if (ActiveStmt() == nullptr) {
    ProtocolFault(u"Unexpected server response : t");
  }
  TPgSQLStatement &Stmt = *ActiveStmt();
  // The count is unsigned: a statement takes up to 65535 parameters.
  uint16_t Count = 0;
  if (!Body.U16BE(Count)) {
    Malformed('t');
  }
  Stmt.FParams.resize(Count);
  for (TPgSQLItemDesc &P : Stmt.FParams) {
    // A message for n parameters has a body of 2 + 4n bytes: too few are caught here, too many by
    // ExpectEnd below.
    if (!Body.U32BE(P.TypeOid)) {
      Malformed('t');
    }
  }
  ExpectEnd(true, Body, 't');
  Stmt.FParamsCount = Count;
}

void TPgSQLProtocol30::ReadNotification() {
  TByteReader Body = ReadMessageBody('A');
  int32_t Pid = 0;
  std::span<const uint8_t> Channel;
  std::span<const uint8_t> Payload;
  // The message is consumed and checked even when no handler is set, so the stream stays in step;
  // the handler runs only after that.
  ExpectEnd(Body.I32BE(Pid) && Body.CString(Channel) && Body.CString(Payload), Body, 'A');
  if (FOnNotification) {
    const Encoding &Enc = ClientEncodingOrDefault();
    FOnNotification(DecodeText(Channel, Enc), Pid, DecodeText(Payload, Enc));
  }
}

void TPgSQLProtocol30::ReadDataRow(TPgSQLStatement &Stmt, Integer RowNo, void *FetchBlock,
                                   const TFetchFieldProc &FetchFieldProc) {
  CheckUsable();
  // Cleared before the first read, so a row that fails part way is not taken for one still waiting
  // to be read.
  FDataRowAnnounced = false;
  try {
    Integer Length = ReadMessageLength();
    // The least a row can have is its length (4 bytes) and its column count (2 bytes).
    if (Length < 6) {
      Malformed('D');
    }
    // The stream position where this row ends. A row with a 3-byte value and a null has Length 4 +
    // 2 + 4 + 3 + 4 = 17, so End lies 13 bytes ahead; Left() is then 11 after the count, 7 after
    // the first size, 4 after the value and 0 after the null's size.
    const Int64 End = FNet->ReceivedCount() + (Length - 4);
    if (!FetchFieldProc) {
      // Without a fetch procedure the row is discarded unparsed, its column count included.
      FNet->FlushReceive(Length - 4);
      return;
    }
    auto Left = [&] { return End - FNet->ReceivedCount(); };
    if (FNet->ReadInt16() != Stmt.FFieldsCount) {
      Malformed('D');
    }
    for (Integer FieldNo = 0; FieldNo < Stmt.FFieldsCount; ++FieldNo) {
      if (Left() < 4) {
        Malformed('D');
      }
      Integer Size = FNet->ReadInt32();
      // -1 marks a null, which has no value bytes. Left() no longer includes the size field here,
      // so a value may fill the row exactly but not pass its end.
      if (Size < -1 || Size > Left()) {
        Malformed('D');
      }
      const Int64 Before = FNet->ReceivedCount();
      try {
        // Nulls are handed over too, with Size -1, and the procedure must then consume nothing.
        FetchFieldProc(FBufferProvider, Size, FetchBlock, RowNo, FieldNo);
      } catch (...) {
        // A value the caller could not take: the rest of the row is skipped so the next
        // message is read from its start.
        // A stream that failed under the value (a time-out, a lost link) is noted below
        // as what it was, not as a malformed row.
        Int64 Rest = Left();
        if (!FNet->Failed() && Rest >= 0) {
          FNet->FlushReceive(Rest);
        } else if (!FBrokenError && !FNet->Failed()) {
          // A negative rest means the procedure read past the row into the next message, so the
          // position is lost. The fault is recorded only if none was before, and the caller still
          // gets the procedure's own exception.
          FBrokenError = std::make_unique<EPgError>(TPgSeverity::sFatal, u"Malformed server message : D");
        }
        throw;
      }
      if (FNet->ReceivedCount() - Before != std::max<Integer>(Size, 0)) {
        // A value its reader took at another size: the row's length still bounds it, so the
        // rest of the row is skipped and the value fails alone; the stream stays in step.
        const Int64 Rest = Left();
        // Asked ahead of the general failure test, which would otherwise report a stalled stream
        // as a malformed row.
        if (FNet->FailedByTimeout()) {
          // The stream stalled under a reader that keeps what it read: a time-out.
          throw ERkTimeoutError(0, u"Timeout expired");
        }
        if (Rest < 0 || FNet->Failed()) {
          ProtocolFault(u"Malformed server message : D");
        }
        FNet->FlushReceive(Rest);
        throw EPgError(TPgSeverity::sError, u"The value of column " + IntToStr(FieldNo + 1) + u" has " +
                                                IntToStr(Size) + u" bytes, which its type's reader does not take");
      }
    }
    if (Left() != 0) {
      Malformed('D');
    }
  } catch (const std::exception &E) {
    // A failed stream serves no later request: a time-out inside the row included, which
    // must not be waited for again by whatever ends the statement.
    if (FNet->Failed()) {
      NoteFailure(E);
    }
    throw;
  }
}

void TPgSQLProtocol30::CloseStmt(TPgSQLStatement &Stmt) {
  if (Stmt.SimpleQueryExecute()) {
    TPgSQLProtocol::CloseStmt(Stmt);
  }
}

void TPgSQLProtocol30::Ping(bool ProcessResponse) {
  // The read-ahead has to stop before the Sync is written, or its reads could mix with those of
  // the answer.
  FReader->WaitForStop();
  BeginMessage('S');
  EndMessage();
  FlushMessage();
  // Without ProcessResponse the ReadyForQuery stays unread, and the next reader of the stream
  // meets it first.
  if (ProcessResponse) {
    ProcessMessageQueue(0, false, false);
  }
}

// ---- Authentication answers ------------------------------------------------------------

void TPgSQLProtocol30::SendPasswordMessage(const void *Data, size_t Count, bool AddNull) {
  BeginMessage('p');
  FNet->WriteBytes(Data, 0, static_cast<Integer>(Count));
  // Passwords and their hashes go as zero-terminated texts; SASL and SSPI data are bounded by the
  // message length alone, and an extra zero would become part of them.
  if (AddNull) {
    FNet->WriteByte(0);
  }
  EndMessage();
}

void TPgSQLProtocol30::SendPassword(const String &Password) {
  AnsiString P = StringToUtf8(Password);
  SendPasswordMessage(P.data(), P.size(), true);
  // The UTF-8 copy is overwritten only after the message has been written from it; the caller's
  // Password is left as it was.
  WipeBytes(P.data(), P.size());
}

void TPgSQLProtocol30::SendCryptPassword(const String &Password, std::span<const uint8_t> Salt) {
  AnsiString P = StringToUtf8(Password);
  TBytes Hash = TUnixCrypt::Crypt(TBytes(Salt.begin(), Salt.end()), TBytes(P.begin(), P.end()));
  WipeBytes(P.data(), P.size());
  SendPasswordMessage(Hash.data(), Hash.size(), true);
}

TBytes TPgSQLProtocol30::ComputeMD5Password(const String &UserName, const String &Password, const TBytes &Salt) {
  TMD5 Md5;
  AnsiString Inner = StringToUtf8(Password) + StringToUtf8(UserName);
  AnsiString InnerHex = HexDigest(Md5.ComputeHash(TBytes(Inner.begin(), Inner.end())));
  WipeBytes(Inner.data(), Inner.size());
  // The salt is appended as raw bytes, not as hex: 32 digits and the protocol's 4 salt bytes make
  // 36 bytes to hash. The answer is "md5" and 32 digits, 35 characters.
  AnsiString Outer = InnerHex + AnsiString(Salt.begin(), Salt.end());
  AnsiString Answer = "md5" + HexDigest(Md5.ComputeHash(TBytes(Outer.begin(), Outer.end())));
  return TBytes(Answer.begin(), Answer.end());
}

void TPgSQLProtocol30::SendMD5Password(const String &UserName, const String &Password, std::span<const uint8_t> Salt) {
  TBytes Answer = ComputeMD5Password(UserName, Password, TBytes(Salt.begin(), Salt.end()));
  SendPasswordMessage(Answer.data(), Answer.size(), true);
}

void TPgSQLProtocol30::SendSASLInitialResponse(const TPgScramSha256 &Scram) {
  BeginMessage('p');
  FNet->WriteAnsiString(TPgScramSha256::MechanismName);
  const AnsiString &Bare = Scram.ClientFirstMessageBare();
  // Unlike a message length, this one does not count its own four bytes: a 3-byte header and a
  // 30-byte bare message give 33. Header and bare message follow as one unbroken text without a
  // zero byte.
  FNet->WriteInt32(static_cast<Integer>(TPgScramSha256::GS2Header.size() + Bare.size()));
  FNet->WriteBytes(TPgScramSha256::GS2Header.data(), 0, static_cast<Integer>(TPgScramSha256::GS2Header.size()));
  FNet->WriteBytes(Bare.data(), 0, static_cast<Integer>(Bare.size()));
  EndMessage();
}

void TPgSQLProtocol30::SendSASLResponse(const AnsiString &ClientFinal) {
  SendPasswordMessage(ClientFinal.data(), ClientFinal.size(), false);
}

// Opens the exchange with the first client token. A non-zero status at either step raises before
// anything is written.
void TPgSQLProtocol30::StartSSPI() {
  Integer Status = FNTLMAuth->Initialize();
  if (Status != 0) {
    throw Exception(TRkNTLMAuth::ErrorText(Status));
  }
  TBytes Token;
  Status = FNTLMAuth->StartAuthentication(Token);
  if (Status != 0) {
    throw Exception(TRkNTLMAuth::ErrorText(Status));
  }
  SendPasswordMessage(Token.data(), Token.size(), false);
}

void TPgSQLProtocol30::ContinueSSPI(std::span<const uint8_t> ServerToken) {
  TBytes Token;
  // Continues the context that StartSSPI began in the same FNTLMAuth, so it depends on that call
  // having succeeded.
  Integer Status = FNTLMAuth->FinishAuthentication(TBytes(ServerToken.begin(), ServerToken.end()), Token);
  if (Status != 0) {
    throw Exception(TRkNTLMAuth::ErrorText(Status));
  }
  SendPasswordMessage(Token.data(), Token.size(), false);
}

}  // namespace qn
