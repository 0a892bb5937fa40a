#include "pg/PgSQLNet.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <typeinfo>

#include "base/RkFunctions.h"

namespace qn {

TPgSQLNet::TPgSQLNet() : FReadBuffer(ReadBufferSize), FTempBuffer(ReadBufferSize) {
  FWriteBuffer.reserve(WriteBufferCapacity);
}

TPgSQLNet::~TPgSQLNet() {
  try {
    SetVio(nullptr);
  } catch (...) {
    // A failing close must not escape the destructor.
  }
}

void TPgSQLNet::SetVio(std::unique_ptr<TRkVio> Value) {
  std::unique_ptr<TRkVio> Old = std::move(FVio);
  FVio = std::move(Value);
  // Nothing of the old stream may be taken for the new one.
  FConsumed += FReadPos;
  FReadPos = 0;
  FReadBufLen = 0;
  FWriteBuffer.clear();
  FOffsetStack.clear();
  FFailed = false;
  FFailedByTimeout = false;
  if (Old) {
    Old->Close();
  }
}

const Encoding &TPgSQLNet::Enc() const noexcept {
  return FClientEncoding != nullptr ? *FClientEncoding : *Encoding::UTF8();
}

// ---- Writing ---------------------------------------------------------------------------

void TPgSQLNet::Append(const void *Data, size_t Count) {
  const Byte *P = static_cast<const Byte *>(Data);
  FWriteBuffer.insert(FWriteBuffer.end(), P, P + Count);
}

void TPgSQLNet::WriteByte(Byte Value) { FWriteBuffer.push_back(Value); }

void TPgSQLNet::WriteWord(Word Value) {
  Byte B[2] = {static_cast<Byte>(Value >> 8), static_cast<Byte>(Value)};
  Append(B, 2);
}

void TPgSQLNet::WriteCardinal(Cardinal Value) {
  Byte B[4] = {static_cast<Byte>(Value >> 24), static_cast<Byte>(Value >> 16), static_cast<Byte>(Value >> 8),
               static_cast<Byte>(Value)};
  Append(B, 4);
}

void TPgSQLNet::WriteInt64(Int64 Value) {
  UInt64 V = static_cast<UInt64>(Value);
  WriteCardinal(static_cast<Cardinal>(V >> 32));
  WriteCardinal(static_cast<Cardinal>(V));
}

void TPgSQLNet::WriteSingle(float Value) { WriteCardinal(std::bit_cast<Cardinal>(Value)); }

void TPgSQLNet::WriteDouble(double Value) { WriteInt64(std::bit_cast<Int64>(Value)); }

void TPgSQLNet::WriteBytes(const TBytes &Buffer) { Append(Buffer.data(), Buffer.size()); }

void TPgSQLNet::WriteBytes(const void *Buffer, Integer Offset, Integer Count) {
  if (Count > 0) {
    Append(static_cast<const Byte *>(Buffer) + Offset, static_cast<size_t>(Count));
  }
}

void TPgSQLNet::WriteAnsiString(AnsiStringView Value) {
  Append(Value.data(), Value.size());
  WriteByte(0);
}

void TPgSQLNet::WriteString(StringView Value) {
  const Encoding &E = Enc();
  if (typeid(E) == typeid(UTF8Encoding)) {
    // Encoded in place at the end of the write buffer, not through a copy of its own.
    const size_t At = FWriteBuffer.size();
    const size_t N = Utf8ByteCount(Value.data(), Value.size());
    FWriteBuffer.resize(At + N + 1);
    Utf8Encode(Value.data(), Value.size(), FWriteBuffer.data() + At);
    FWriteBuffer[At + N] = 0;
    return;
  }
  TBytes B = E.GetBytes(Value);
  WriteStringAsBytes(B);
}

void TPgSQLNet::WriteStringAsBytes(const TBytes &Buffer) {
  Append(Buffer.data(), Buffer.size());
  WriteByte(0);
}

void TPgSQLNet::WriteInt32(Integer Value, Integer Offset) {
  if (Offset < 0 || static_cast<size_t>(Offset) + 4 > FWriteBuffer.size()) {
    throw EAssertionFailed("Length field outside the write buffer");
  }
  Cardinal V = static_cast<Cardinal>(Value);
  Byte *P = FWriteBuffer.data() + Offset;
  P[0] = static_cast<Byte>(V >> 24);
  P[1] = static_cast<Byte>(V >> 16);
  P[2] = static_cast<Byte>(V >> 8);
  P[3] = static_cast<Byte>(V);
}

void TPgSQLNet::EnterSizeBlock() {
  FOffsetStack.push_back(GetWriteBufferSize());
  WriteInt32(0);
}

void TPgSQLNet::LeaveSizeBlock(bool AllowSizeRoom) {
  if (FOffsetStack.empty()) {
    throw EAssertionFailed("No length block is open");
  }
  Integer P = FOffsetStack.back();
  FOffsetStack.pop_back();
  Integer Len = GetWriteBufferSize() - P;
  WriteInt32(AllowSizeRoom ? Len : Len - 4, P);
}

bool TPgSQLNet::FlushSend() {
  if (FWriteBuffer.empty()) {
    return false;
  }
  RestartTimeLimit();
  if (FVio) {
    Integer Len = GetWriteBufferSize();
    Integer Sent;
    try {
      Sent = FVio->Write(FWriteBuffer.data(), 0, Len);
    } catch (...) {
      FFailed = true;
      throw;
    }
    if (Sent != Len) {
      RaiseTransportError();
    }
  }
  FWriteBuffer.clear();
  return true;
}

// ---- Reading ---------------------------------------------------------------------------

namespace {

// EPgServerClosed: the server closed the connection (SQLSTATE 08S01); the transport's own
// code stays the integer code.
class EPgServerClosed final : public EPgError {
 public:
  EPgServerClosed(Integer NativeCode, String Msg)
      : EPgError(TPgSeverity::sFatal, String(ServerClosedState), std::move(Msg), String(), String(), String(), String(),
                 String(), 0, 0) {
    ERkError::FErrorCode = NativeCode;
    MarkEngine();
  }
};

}  // namespace

void TPgSQLNet::RaiseTransportError() {
  FFailed = true;
  if (!FVio) {
    throw EPgError(TPgSeverity::sFatal, u"Not connected");
  }
  const Integer Code = FVio->LastErrorCode();
  if (Code == 0 && FVio->LastError().empty()) {
    // A receive of nothing without an error: the server closed the connection.
    throw EPgServerClosed(0, u"The server closed the connection");
  }
  if (Code == ECONNRESET || Code == EPIPE || Code == ECONNABORTED) {
    throw EPgServerClosed(Code, u"The server closed the connection (" + FVio->LastError() + u")");
  }
  throw EPgError(TPgSeverity::sFatal, FVio->LastErrorCode(), FVio->LastError());
}

void TPgSQLNet::RaiseTimeout() {
  // The stream stops in the middle of the server's answer: it cannot be used again.
  FFailed = true;
  FFailedByTimeout = true;
  throw ERkTimeoutError(0, u"Timeout expired");
}

void TPgSQLNet::CheckDeadline() const {
  if (FHasDeadline && std::chrono::steady_clock::now() >= FDeadline) {
    throw ERkTimeoutError(0, u"Timeout expired");
  }
}

namespace {

// A receive time limit set on the socket ends the wait with one of these codes.
constexpr int CancelAnswerSeconds = 10;

bool IsTimeoutCode(Integer Code) noexcept { return Code == EAGAIN || Code == EWOULDBLOCK || Code == ETIMEDOUT; }

}  // namespace

bool TPgSQLNet::WaitInTime() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const Clock::time_point Now = Clock::now();
    Int64 LeftMs = -1;  // no limit
    if (FTimedOut) {
      // The request was cancelled on the server: only its answer is still waited for.
      LeftMs = std::chrono::ceil<std::chrono::milliseconds>(FCancelAnswerUntil - Now).count();
    } else if (FTimeLimitMs > 0) {
      LeftMs = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::milliseconds(FTimeLimitMs) - FWaited).count();
    }
    if (FHasDeadline) {
      Int64 ToDeadline = std::chrono::ceil<std::chrono::milliseconds>(FDeadline - Now).count();
      LeftMs = LeftMs < 0 ? ToDeadline : std::min(LeftMs, ToDeadline);
    }
    if (LeftMs < 0) {
      return true;
    }
    bool Ready = LeftMs > 0 && FVio->WaitForData(static_cast<Integer>(std::min<Int64>(LeftMs, 24 * 3600 * 1000)));
    // Counted in the clock's own unit: a wait that answers at once still uses up time, so a
    // transport that keeps answering "nothing yet" cannot hold the loop below the limit.
    FWaited += Clock::now() - Now;
    if (Ready) {
      return true;
    }
    if (FTimedOut || (FHasDeadline && Clock::now() >= FDeadline)) {
      return false;
    }
    if (FTimeLimitMs > 0 && FWaited >= std::chrono::milliseconds(FTimeLimitMs)) {
      // Out of time: a request the server can end is cancelled, and its answer awaited.
      if (!FOnReceiveTimeout || !FOnReceiveTimeout()) {
        return false;
      }
      FTimedOut = true;
      FCancelAnswerUntil = Clock::now() + std::chrono::seconds(CancelAnswerSeconds);
    }
  }
}

void TPgSQLNet::Fill() {
  FConsumed += FReadPos;
  FReadPos = 0;
  FReadBufLen = 0;
  if (!FVio) {
    RaiseTransportError();
  }
  if ((FTimeLimitMs > 0 || FHasDeadline || FTimedOut) && !WaitInTime()) {
    RaiseTimeout();
  }
  Integer N;
  try {
    N = FVio->ReadNoWait(FReadBuffer.data(), 0, ReadBufferSize);
    if (N <= 0 && !FTimedOut && FOnReceiveTimeout && IsTimeoutCode(FVio->LastErrorCode()) && FOnReceiveTimeout()) {
      FTimedOut = true;
      // The server's answer to the cancel is waited for a while, however short the limit.
      const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(CancelAnswerSeconds);
      FCancelAnswerUntil = Until;
      for (;;) {
        const Int64 LeftMs =
            std::chrono::ceil<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
        if (LeftMs <= 0) {
          break;
        }
        // Each retry is given what is left: a transport that answers "nothing yet" at once
        // (an HTTP tunnel's empty replies) cannot hold the loop past it.
        if (!FVio->WaitForData(static_cast<Integer>(LeftMs))) {
          if (!FVio->GetConnected()) {
            break;
          }
          continue;
        }
        N = FVio->ReadNoWait(FReadBuffer.data(), 0, ReadBufferSize);
        if (N > 0 || !IsTimeoutCode(FVio->LastErrorCode())) {
          break;
        }
      }
    }
  } catch (...) {
    FFailed = true;
    throw;
  }
  if (N <= 0 && IsTimeoutCode(FVio->LastErrorCode())) {
    // A stalled peer is a time-out, not a broken link.
    RaiseTimeout();
  }
  if (N <= 0) {
    RaiseTransportError();
  }
  FReadBufLen = N;
}

Byte TPgSQLNet::ReadByte() {
  EnsureData();
  return FReadBuffer[static_cast<size_t>(FReadPos++)];
}

Word TPgSQLNet::ReadWord() {
  Word Hi = ReadByte();
  return static_cast<Word>((Hi << 8) | ReadByte());
}

Cardinal TPgSQLNet::ReadCardinal() {
  if (FReadBufLen - FReadPos >= 4) {
    const Byte *P = FReadBuffer.data() + FReadPos;
    FReadPos += 4;
    return (Cardinal(P[0]) << 24) | (Cardinal(P[1]) << 16) | (Cardinal(P[2]) << 8) | Cardinal(P[3]);
  }
  Cardinal V = 0;
  for (int I = 0; I < 4; ++I) {
    V = (V << 8) | ReadByte();
  }
  return V;
}

Int64 TPgSQLNet::ReadInt64() {
  Byte B[8];
  ReadBytes(B, 0, 8);
  UInt64 V = 0;
  for (Byte X : B) {
    V = (V << 8) | X;
  }
  return static_cast<Int64>(V);
}

float TPgSQLNet::ReadSingle() { return std::bit_cast<float>(ReadCardinal()); }

double TPgSQLNet::ReadDouble() { return std::bit_cast<double>(ReadInt64()); }

void TPgSQLNet::ReadBytes(void *Buffer, Integer Offset, Integer Count) {
  if (Count <= 0) {
    return;
  }
  Byte *Dest = static_cast<Byte *>(Buffer) + Offset;
  while (Count > 0) {
    EnsureData();
    Integer N = std::min(Count, FReadBufLen - FReadPos);
    std::memcpy(Dest, FReadBuffer.data() + FReadPos, static_cast<size_t>(N));
    FReadPos += N;
    Dest += N;
    Count -= N;
  }
}

void TPgSQLNet::FlushReceive(Int64 Count) {
  while (Count > 0) {
    EnsureData();
    Integer N = static_cast<Integer>(std::min<Int64>(Count, FReadBufLen - FReadPos));
    FReadPos += N;
    Count -= N;
  }
}

const TBytes &TPgSQLNet::ReadStringAsBytes(Integer &Count) {
  // A counted read of nothing must not wait for the transport.
  if (Count == 0) {
    return FTempBuffer;
  }
  bool Terminated = Count < 0;
  size_t Left = Terminated ? SIZE_MAX : static_cast<size_t>(Count);
  TBytes *Result = &FTempBuffer;
  size_t Have = 0;
  for (;;) {
    EnsureData();
    const Byte *Start = FReadBuffer.data() + FReadPos;
    size_t Avail = static_cast<size_t>(FReadBufLen - FReadPos);
    size_t Scan = std::min(Left, Avail);
    // A counted value is its length: a zero byte inside it is part of it.
    const void *Zero = Terminated ? std::memchr(Start, 0, Scan) : nullptr;
    size_t Len = Zero != nullptr ? static_cast<size_t>(static_cast<const Byte *>(Zero) - Start) : Scan;
    if (Result == &FTempBuffer && Have + Len > FTempBuffer.size()) {
      // Longer than the scratch array: continue in an array of its own, grown as bytes
      // arrive (a counted string is never allocated ahead of its data).
      FLongBuffer.assign(FTempBuffer.begin(), FTempBuffer.begin() + static_cast<ptrdiff_t>(Have));
      Result = &FLongBuffer;
    }
    if (Result == &FLongBuffer) {
      FLongBuffer.resize(Have + Len);
    }
    std::memcpy(Result->data() + Have, Start, Len);
    Have += Len;
    Left -= Len;
    FReadPos += static_cast<Integer>(Len);
    if (Zero != nullptr) {
      if (Terminated) {
        ++FReadPos;
      }
      break;
    }
    if (Left == 0) {
      break;
    }
  }
  Count = static_cast<Integer>(Have);
  return *Result;
}

String TPgSQLNet::ReadString(Integer Count) {
  const TBytes &B = ReadStringAsBytes(Count);
  if (Count == 0) {
    return String();
  }
  return Enc().GetWideString(B.data(), Count);
}

AnsiString TPgSQLNet::ReadAnsiString(Integer Count) {
  const TBytes &B = ReadStringAsBytes(Count);
  if (Count == 0) {
    return AnsiString();
  }
  return Enc().GetAnsiString(B.data(), Count);
}

Integer TPgSQLNet::ReadAnsiString(void *Buffer, Integer Count, bool AddNull) {
  if (IsUtf8Encoding(Enc())) {
    // The 8-bit text of this process is UTF-8: the bytes are the text.
    const TBytes &B = ReadStringAsBytes(Count);
    return CopyAnsiOut(Buffer, B.data(), static_cast<size_t>(Count), AddNull);
  }
  const AnsiString S = ReadAnsiString(Count);
  return CopyAnsiOut(Buffer, S.data(), S.size(), AddNull);
}

Integer TPgSQLNet::ReadWideString(void *Buffer, Integer Count, bool AddNull) {
  if (IsUtf8Encoding(Enc())) {
    // Decoded into a reused scratch array, then copied: Buffer may be unaligned.
    const TBytes &B = ReadStringAsBytes(Count);
    size_t Units = 0;
    if (Count > 0) {
      if (FWideScratch.size() < static_cast<size_t>(Count)) {
        FWideScratch.resize(static_cast<size_t>(Count));
      }
      Units = Utf8Decode(B.data(), static_cast<size_t>(Count), FWideScratch.data());
    }
    return CopyWideOut(Buffer, FWideScratch.data(), Units, AddNull);
  }
  const String S = ReadWideString(Count);
  return CopyWideOut(Buffer, S.data(), S.size(), AddNull);
}

}  // namespace qn
