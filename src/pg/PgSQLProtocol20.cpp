/*
 * Speaks protocol 2.0, whose messages carry no overall length, so each reader must know the exact
 * shape of what it reads. ProcessMessage handles the types whose form is particular to 2.0 and
 * passes the shared ones to the base class, for which ReadMessageBody gathers the fields into a
 * body in FMessage. A row description sets the column count and bitmap size that the row readers
 * depend on, so it must come before the rows. A 'D' is only announced by the message loop; its
 * bytes stay in the stream until one of the row readers takes them. A type of unknown shape ends
 * the connection's use, as nothing after it could be found.
 */
#include "pg/PgSQLProtocol20.h"

#include <algorithm>

#include "pg/PgCrypt.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"

namespace qn {

namespace {

constexpr int32_t AuthOk = 0;
constexpr int32_t AuthCleartextPassword = 3;
constexpr int32_t AuthCryptPassword = 4;
constexpr int32_t AuthMD5Password = 5;

[[noreturn]] void UnknownAuthMethod() { throw EPgError(TPgSeverity::sFatal, u"Unknown auth method"); }

// The first resize only shortens, so the padding count cannot go below zero. "abc" in a field of
// 32 becomes 3 bytes and 29 zeros; a text of Size bytes or more fills the field and has no closing
// zero.
void WriteFixed(TPgSQLNet &Net, const String &Text, size_t Size) {
  AnsiString U = StringToUtf8(Text);
  U.resize(std::min(U.size(), Size));
  U.append(Size - U.size(), '\0');
  Net.WriteBytes(U.data(), 0, static_cast<Integer>(U.size()));
}

// The step through uint8_t keeps a byte above 127 from being sign-extended where char is signed:
// E9 gives U+00E9, not U+FFE9.
String TypeText(AnsiChar Type) { return String(1, static_cast<WideChar>(static_cast<uint8_t>(Type))); }

}  // namespace

TPgSQLProtocol20::TPgSQLProtocol20() = default;
TPgSQLProtocol20::~TPgSQLProtocol20() = default;

// Takes the closing zero from the stream but does not return it. As no length comes first, the
// limit is what bounds memory: a text of exactly MaxTextLength bytes passes, and one more non-zero
// byte is a protocol failure.
AnsiString TPgSQLProtocol20::ReadCString(AnsiChar Type) {
  AnsiString S;
  for (;;) {
    const Byte B = FNet->ReadByte();
    if (B == 0) {
      return S;
    }
    if (static_cast<Integer>(S.size()) >= MaxTextLength) {
      Malformed(Type);
    }
    S.push_back(static_cast<char>(B));
  }
}

TByteReader TPgSQLProtocol20::ReadMessageBody(AnsiChar Type) {
  FMessage.clear();
  // Puts the number back in network order, high byte first, as a reader over a received body
  // expects; 5 becomes 00 00 00 05.
  auto PutInt32 = [this](Integer V) {
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
      FMessage.push_back(static_cast<uint8_t>(static_cast<Cardinal>(V) >> Shift));
    }
  };
  switch (Type) {
    case 'K': {
      const Integer Pid = FNet->ReadInt32();
      const Integer Key = FNet->ReadInt32();
      PutInt32(Pid);
      PutInt32(Key);
      break;
    }
    case 'R': {
      const Integer Code = FNet->ReadInt32();
      PutInt32(Code);
      // The salt length follows from the code alone: code 5 gives a body of 4 + 4 = 8 bytes, code
      // 4 one of 6, and codes 0 and 3 just the 4 bytes of the code.
      Integer Salt = 0;
      if (Code == AuthCryptPassword) {
        Salt = 2;
      } else if (Code == AuthMD5Password) {
        Salt = 4;
      } else if (Code != AuthOk && Code != AuthCleartextPassword) {
        // SASL, SSPI and the rest carry bodies whose length 2.0 does not give.
        UnknownAuthMethod();
      }
      for (Integer I = 0; I < Salt; ++I) {
        FMessage.push_back(FNet->ReadByte());
      }
      break;
    }
    case 'C': {
      AnsiString Tag = ReadCString(Type);
      FMessage.assign(Tag.begin(), Tag.end());
      // ReadCString dropped the zero; it goes back so that the body ends as it did on the wire.
      FMessage.push_back(0);
      break;
    }
    default:
      ProtocolFault(u"Unexpected server response : " + TypeText(Type));
  }
  FMessageLen = FMessage.size();
  return TByteReader(FMessage.data(), FMessageLen);
}

bool TPgSQLProtocol20::ProcessMessage(AnsiChar Type) {
  switch (Type) {
    case 'I':  // EmptyQueryResponse: an empty text follows
      if (FNet->ReadByte() != 0) {
        Malformed(Type);
      }
      return true;
    case 'P':  // CursorResponse: the portal name
      ReadCString(Type);
      return true;
    case 'Z':  // ReadyForQuery: no body in 2.0
      SetProtocolState(TPgProtocolState::psIsReadyForQuery);
      // The result is over, so a row is refused until another description comes, and any skipping
      // of an unwanted answer ends here.
      FRowsAllowed = false;
      FDrainToReady = false;
      return false;
    case 'T':
      // A description that arrives while rows are being fetched belongs to a further result set of
      // the same request.
      FHasMoreResultSets = FProtocolState == TPgProtocolState::psStmtFetching;
      ReadRowDescription();
      FRowsAllowed = true;
      // ReadRowDescription has already failed if there is no active statement, so the pointer is
      // valid here. A simple query reads on to its first row; otherwise the loop stops at the
      // description.
      return ActiveStmt()->FSimpleQueryExecute;
    case 'D':  // AsciiRow: the fetch reads the row itself
      if (!FRowsAllowed || ActiveStmt() == nullptr) {
        // Its shape comes from a row description: without one it cannot even be skipped.
        ProtocolFault(u"Unexpected server response : D");
      }
      // The loop must stop now: the row's bytes are next in the stream, and reading them as a
      // message type would lose step.
      FDataRowAnnounced = true;
      SetProtocolState(TPgProtocolState::psStmtFetching);
      return false;
    case 'A':
      ReadNotification();
      return true;
    case 'E':
    case 'N':
    case 'K':
    case 'C':
    case 'R':
      return TPgSQLProtocol::ProcessMessage(Type);
    default:
      // BinaryRow, the copy messages, function results and every 3.0 message.
      ProtocolFault(u"Unexpected server response : " + TypeText(Type));
  }
}

// The body is a single text, from which SplitSeverity takes the severity. It is decoded in the
// client encoding unless the caller declines that and a messages charset is set; a charset name
// without a code page falls back to the default encoding. A notice leaves the protocol state
// alone.
std::unique_ptr<EPgError> TPgSQLProtocol20::ReadError(bool IsError, bool UseClientEncoding) {
  const Encoding *Enc = &ClientEncodingOrDefault();
  if (!UseClientEncoding && !FMessagesCharset.empty()) {
    Cardinal CodePage = GetCodePageByCharset(FMessagesCharset);
    Enc = CodePage == 0 ? Encoding::Default() : Encoding::GetEncoding(CodePage);
  }
  FMessagesEncoding = Enc;
  const AnsiString Raw = ReadCString(IsError ? 'E' : 'N');
  String Text = DecodeText(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Raw.data()), Raw.size()), *Enc);
  // Old servers end their texts with a line feed.
  while (!Text.empty() && (Text.back() == u'\n' || Text.back() == u'\r')) {
    Text.pop_back();
  }
  TPgSeverity Severity = TPgSeverity::sError;
  String Msg = SplitSeverity(Text, Severity);
  auto Result = std::make_unique<EPgError>(Severity, Msg);
  if (IsError) {
    SetProtocolState(TPgProtocolState::psError);
  }
  return Result;
}

// The packet has a fixed layout: 4 + 4 + 64 + 32 + 3 * 64 = 296 bytes, which the length written
// first has to match. The last three fields go out as zeros, and the application name has no place
// in it.
void TPgSQLProtocol20::SendStartupMessage(const String &Database, const String &UserName, const String &) {
  FNet->WriteInt32(StartupPacketLength);
  FNet->WriteInt32(ProtocolVersion);
  WriteFixed(*FNet, Database, 64);
  WriteFixed(*FNet, UserName, 32);
  WriteFixed(*FNet, String(), 64);
  WriteFixed(*FNet, String(), 64);
  WriteFixed(*FNet, String(), 64);
  FlushMessage();
}

void TPgSQLProtocol20::ReadRowDescription() {
  if (ActiveStmt() == nullptr) {
    ProtocolFault(u"Unexpected server response : T");
  }
  TPgSQLStatement &Stmt = *ActiveStmt();
  // The count is unsigned; each column costs at least eleven bytes, so a wrong count
  // fails on the bytes that do not come rather than on memory.
  const uint16_t Count = static_cast<uint16_t>(FNet->ReadInt16());
  TPgSQLItemDescs Fields(Count);
  const Encoding &Enc = ClientEncodingOrDefault();
  for (TPgSQLItemDesc &F : Fields) {
    AnsiString Name = ReadCString('T');
    F.FieldName =
        DecodeText(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Name.data()), Name.size()), Enc);
    F.TypeOid = static_cast<Cardinal>(FNet->ReadInt32());
    F.TypeSize = FNet->ReadInt16();
    F.TypeModifier = FNet->ReadInt32();
    // This form of the description names no source table and no format, so the fields are zero;
    // format 0 is text.
    F.TableOid = 0;
    F.TableCol = 0;
    F.FormatCode = 0;
  }
  // The statement changes only once the whole description has been read, so a failure midway
  // leaves its former columns in place.
  Stmt.Fields() = std::move(Fields);
  Stmt.FFieldsCount = Count;
  FBitmapColumns = Count;
  // One bit for each column, rounded up to whole bytes: 9 columns need (9 + 7) / 8 = 2 bytes, and
  // none need 0.
  FFieldNulls.assign((static_cast<size_t>(Count) + 7) / 8, 0);
}

void TPgSQLProtocol20::ReadParameterDescription() { ProtocolFault(u"Unexpected server response : t"); }

// Both fields are read even without a handler, to keep the stream in step. The payload is passed
// as empty because this form carries none.
void TPgSQLProtocol20::ReadNotification() {
  const Integer Pid = FNet->ReadInt32();
  const AnsiString Name = ReadCString('A');
  if (FOnNotification) {
    FOnNotification(DecodeText(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Name.data()), Name.size()),
                               ClientEncodingOrDefault()),
                    Pid, String());
  }
}

void TPgSQLProtocol20::ReadBitmap(const TPgSQLStatement &Stmt) {
  if (Stmt.FFieldsCount != FBitmapColumns) {
    // A row of a statement whose description this engine did not read last.
    ProtocolFault(u"Malformed server message : D");
  }
  if (!FFieldNulls.empty()) {
    FNet->ReadBytes(FFieldNulls.data(), 0, static_cast<Integer>(FFieldNulls.size()));
  }
}

// The declared length counts its own 4 bytes: 9 means 5 bytes of value and 4 an empty value.
// Testing for less than 4 first keeps the subtraction from going negative.
Integer TPgSQLProtocol20::ReadValueSize() {
  const Integer Declared = FNet->ReadInt32();
  if (Declared < 4 || Declared - 4 > MaxValueSize) {
    Malformed('D');
  }
  return Declared - 4;
}

void TPgSQLProtocol20::ReadDataRow(TPgSQLStatement &Stmt, Integer RowNo, void *FetchBlock,
                                   const TFetchFieldProc &FetchFieldProc) {
  CheckUsable();
  FDataRowAnnounced = false;
  try {
    ReadBitmap(Stmt);
    for (Integer FieldNo = 0; FieldNo < Stmt.FFieldsCount; ++FieldNo) {
      // A null column sends no length at all, so its size is read only when the bitmap says it is
      // there; -1 stands for null and 0 for an empty value.
      const Integer Size = ColumnPresent(FieldNo) ? ReadValueSize() : -1;
      if (!FetchFieldProc) {
        if (Size > 0) {
          FNet->FlushReceive(Size);
        }
        continue;
      }
      // The received count before and after the call shows how much the callback really took,
      // which must be exactly the value's size.
      const Int64 Before = FNet->ReceivedCount();
      auto SkipRest = [&] {
        // The rest of the row is read past, so the next message starts in step.
        const Int64 Taken = FNet->ReceivedCount() - Before;
        // With a size of 10 and 4 bytes taken, 6 are left to skip. If 12 were taken, the result is
        // -2: bytes of the next column are gone and the row cannot be recovered.
        const Int64 Left = std::max<Integer>(Size, 0) - Taken;
        if (FNet->Failed() || Left < 0) {
          ProtocolFault(u"Malformed server message : D");
        }
        FNet->FlushReceive(Left);
        for (Integer Next = FieldNo + 1; Next < Stmt.FFieldsCount; ++Next) {
          if (ColumnPresent(Next)) {
            FNet->FlushReceive(ReadValueSize());
          }
        }
      };
      try {
        FetchFieldProc(FBufferProvider, Size, FetchBlock, RowNo, FieldNo);
      } catch (const EPgError &) {
        throw;
      } catch (...) {
        // A failure in the callback's own code then costs only this row, and the connection can go
        // on.
        SkipRest();
        throw;
      }
      // A null has size -1 but should take no bytes, hence the maximum with 0.
      if (FNet->ReceivedCount() - Before != std::max<Integer>(Size, 0)) {
        SkipRest();
        throw EPgError(TPgSeverity::sError, u"The value of column " + IntToStr(FieldNo + 1) + u" has " +
                                                IntToStr(Size) + u" bytes, which its type's reader does not take");
      }
    }
  } catch (const EPgError &E) {
    // Only a transport failure is recorded here; ProtocolFault has already marked the engine
    // broken for its own errors.
    if (FNet->Failed()) {
      NoteFailure(E);
    }
    throw;
  }
}

void TPgSQLProtocol20::SkipAnnouncedDataRow() {
  if (ActiveStmt() == nullptr) {
    ProtocolFault(u"Malformed server message : D");
  }
  // With no callback, ReadDataRow just discards each value, so the row number and block are not
  // used.
  ReadDataRow(*ActiveStmt(), 0, nullptr, TFetchFieldProc());
}

void TPgSQLProtocol20::ReadDataRowToStream(TPgSQLStatement &Stmt, TPgSQLReadStream &Stream) {
  CheckUsable();
  FDataRowAnnounced = false;
  try {
    ReadBitmap(Stmt);
    for (Integer FieldNo = 0; FieldNo < Stmt.FFieldsCount; ++FieldNo) {
      const Integer Size = ColumnPresent(FieldNo) ? ReadValueSize() : -1;
      // The stream gets each value behind a 4-byte length in network order, with -1 for null, so
      // the bitmap need not be passed along.
      const Integer Wire = SwapInt32(Size);
      Stream.WriteBytes(&Wire, 4);
      if (Size > 0) {
        Stream.WriteFromNet(*FNet, Size);
      }
    }
  } catch (const EPgError &E) {
    if (FNet->Failed()) {
      NoteFailure(E);
    }
    throw;
  }
}

// Sends an empty query. Without ProcessResponse its answer is left unread for a later loop. The
// statement is local, so the engine's reference to it is dropped before it goes out of scope.
void TPgSQLProtocol20::Ping(bool ProcessResponse) {
  TPgSQLStatement Stmt;
  SimpleQuery(Stmt, String(), ProcessResponse);
  SetActiveStmt(nullptr);
}

void TPgSQLProtocol20::SendPasswordPacket(const void *Data, size_t Count) {
  // The length covers itself (4) and the closing zero (1), so 8 bytes of data announce 13. No type
  // byte goes first.
  FNet->WriteInt32(static_cast<Integer>(Count) + 5);
  FNet->WriteBytes(Data, 0, static_cast<Integer>(Count));
  FNet->WriteByte(0);
  FlushMessage();
}

void TPgSQLProtocol20::SendPassword(const String &Password) {
  AnsiString P = StringToUtf8(Password);
  SendPasswordPacket(P.data(), P.size());
  WipeBytes(P.data(), P.size());
}

void TPgSQLProtocol20::SendCryptPassword(const String &Password, std::span<const uint8_t> Salt) {
  AnsiString P = StringToUtf8(Password);
  TBytes Hash = TUnixCrypt::Crypt(TBytes(Salt.begin(), Salt.end()), TBytes(P.begin(), P.end()));
  WipeBytes(P.data(), P.size());
  SendPasswordPacket(Hash.data(), Hash.size());
}

void TPgSQLProtocol20::SendMD5Password(const String &UserName, const String &Password, std::span<const uint8_t> Salt) {
  // The answer is computed just as for 3.0; only the packet around it differs.
  TBytes Answer = TPgSQLProtocol30::ComputeMD5Password(UserName, Password, TBytes(Salt.begin(), Salt.end()));
  SendPasswordPacket(Answer.data(), Answer.size());
}

// The base class requires these four overrides, but ReadMessageBody already refuses the request
// codes that would lead to them.
void TPgSQLProtocol20::SendSASLInitialResponse(const TPgScramSha256 &) { UnknownAuthMethod(); }
void TPgSQLProtocol20::SendSASLResponse(const AnsiString &) { UnknownAuthMethod(); }
void TPgSQLProtocol20::StartSSPI() { UnknownAuthMethod(); }
void TPgSQLProtocol20::ContinueSSPI(std::span<const uint8_t>) { UnknownAuthMethod(); }

}  // namespace qn
