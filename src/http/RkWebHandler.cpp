/*
 * Puts read and write buffers between code that works with lines and blocks and a raw connection.
 * Unread bytes lie between FReadStart and FReadEnd and are shared by line and block reads, so a
 * line and the data after it may arrive in one network read. Writes go straight to InternalWrite
 * until BeginWriteBuffering; EndWriteBuffering must then follow to send the last part.
 * TRkVioWebHandler supplies the raw reads, writes and waits from FVio.
 */
#include "http/RkWebHandler.h"

#include <algorithm>
#include <cstring>

namespace qn {

// AddRef gives the creator a reference, to be handed back through Release and not by delete.
TRkWebHandler::TRkWebHandler() : FReadBuffer(static_cast<size_t>(ReadBufferStep)) { AddRef(); }

void TRkWebHandler::Release(TRkWebHandler *Handler) {
  if (Handler == nullptr) {
    return;
  }
  if (Handler->FRefCount <= 0) {
    AssertFailed(NvClassName(typeid(*Handler)) + u".Free RefCount = " + IntToStr(Handler->FRefCount),
                 "Ulmo\\Common\\Source\\RkVio", __LINE__);
  }
  // The count stays 1 during the delete, so an AddRef and Release pair made by a destructor goes
  // to 2 and back without a second delete.
  if (Handler->FRefCount == 1) {
    delete Handler;
  } else {
    --Handler->FRefCount;
  }
}

// Knows only the buffer and returns at once; a derived handler adds the wait on its source.
bool TRkWebHandler::WaitForData(Integer /*MillisecondsTimeout*/) { return FReadEnd > FReadStart; }

void TRkWebHandler::BeginWriteBuffering() {
  if (FWriteBuffer.empty()) {
    FWriteBuffer.resize(static_cast<size_t>(WriteBufferSize));
  }
  FIsWriteBuffering = true;
}

void TRkWebHandler::EndWriteBuffering() {
  FIsWriteBuffering = false;
  if (FWritePos > 0) {
    const Integer Count = FWritePos;
    // Reset before the write, so that bytes whose write throws are not sent again by a later
    // flush.
    FWritePos = 0;
    InternalWrite(FWriteBuffer.data(), 0, Count);
  }
}

// While buffering, the result means accepted, not sent: an error may appear in a later Write or in
// EndWriteBuffering.
Integer TRkWebHandler::Write(const Byte *Buffer, Integer Offset, Integer Count) {
  if (!FIsWriteBuffering) {
    return InternalWrite(Buffer, Offset, Count);
  }
  if (Count <= 0) {
    return Count;
  }
  // A large block may pass the buffer by only while that is empty, or it would overtake earlier
  // bytes.
  if (FWritePos == 0 && Count >= WriteBufferSize) {
    InternalWrite(Buffer, Offset, Count);
    return Count;
  }
  const Integer N = std::min(Count, WriteBufferSize - FWritePos);
  std::memcpy(FWriteBuffer.data() + FWritePos, Buffer + Offset, static_cast<size_t>(N));
  FWritePos += N;
  if (FWritePos == WriteBufferSize) {
    FWritePos = 0;
    InternalWrite(FWriteBuffer.data(), 0, WriteBufferSize);
    const Integer Rest = Count - N;
    // With 10 bytes free and a Count of 50, 10 bytes complete the buffer and 40 remain. They go
    // out directly from DirectWriteRest on, else they start the next buffer, so DirectWriteRest
    // must not exceed WriteBufferSize.
    if (Rest >= DirectWriteRest) {
      InternalWrite(Buffer, Offset + N, Rest);
    } else if (Rest > 0) {
      std::memcpy(FWriteBuffer.data(), Buffer + Offset + N, static_cast<size_t>(Rest));
      FWritePos = Rest;
    }
  }
  return Count;
}

Integer TRkWebHandler::Write(const TBytes &Buffer) {
  return Write(Buffer.data(), 0, static_cast<Integer>(Buffer.size()));
}

void TRkWebHandler::WriteLine(StringView Str) {
  AnsiString Bytes = StringToUtf8(Str);
  Bytes += "\r\n";
  Write(reinterpret_cast<const Byte *>(Bytes.data()), 0, static_cast<Integer>(Bytes.size()));
}

void TRkWebHandler::ClearBuffer() {
  FReadBuffer.assign(static_cast<size_t>(ReadBufferStep), 0);
  FReadStart = 0;
  FReadEnd = 0;
}

// An emptied buffer goes back to 0 and 0, which both Read methods rely on. Otherwise bytes move
// only after a full step has been consumed, which spares a move on each small read.
void TRkWebHandler::CompactReadBuffer() {
  if (FReadStart >= FReadEnd) {
    FReadStart = 0;
    FReadEnd = 0;
  } else if (FReadStart >= ReadBufferStep) {
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadStart, static_cast<size_t>(FReadEnd - FReadStart));
    FReadEnd -= FReadStart;
    FReadStart = 0;
  }
}

void TRkWebHandler::GrowReadBuffer() { FReadBuffer.resize(FReadBuffer.size() + static_cast<size_t>(ReadBufferStep)); }

// Makes at most one read from the source, so the returned count of buffered bytes may be below
// NeedCount. A negative TimeoutMSec reads without waiting first.
Integer TRkWebHandler::CheckForDataOnSource(Integer NeedCount, Integer TimeoutMSec) {
  if (FReadEnd - FReadStart < NeedCount && (TimeoutMSec < 0 || WaitForData(TimeoutMSec))) {
    if (static_cast<Int64>(FReadEnd) + NeedCount > static_cast<Int64>(FReadBuffer.size())) {
      GrowReadBuffer();
    }
    const Integer Free = static_cast<Integer>(FReadBuffer.size()) - FReadEnd;
    if (Free > 0) {
      const Integer N = ReadNoWait(FReadBuffer.data(), FReadEnd, Free);
      if (N > 0) {
        FReadEnd += std::min(N, Free);
      }
    }
  }
  return FReadEnd - FReadStart;
}

// Takes buffered bytes first, then reads the source at most once, so the result may be short. A
// null Buffer skips the bytes. With 10 buffered, Count 30 and 50 arriving in the buffer, 20 of
// them complete the request and 30 stay for later.
Integer TRkWebHandler::Read(Byte *Buffer, Integer Offset, Integer Count) {
  if (Count <= 0) {
    return 0;
  }
  Integer Result = std::min(FReadEnd - FReadStart, Count);
  if (Result > 0) {
    if (Buffer != nullptr) {
      std::memcpy(Buffer + Offset, FReadBuffer.data() + FReadStart, static_cast<size_t>(Result));
    }
    FReadStart += Result;
    CompactReadBuffer();
    if (Result == Count) {
      return Result;
    }
  }
  // The read below fills the buffer from index 0 and would overwrite bytes still unread.
  if (FReadStart != 0 || FReadEnd != 0) {
    throw Exception("ReadNoWait internal error");
  }
  const Integer Rest = Count - Result;
  if (Buffer != nullptr && Rest >= DirectReadSize) {
    const Integer N = ReadNoWait(Buffer, Offset + Result, Rest);
    if (N > 0) {
      Result += std::min(N, Rest);
    }
    return Result;
  }
  const Integer N = ReadNoWait(FReadBuffer.data(), 0, static_cast<Integer>(FReadBuffer.size()));
  if (N <= 0) {
    return Result;
  }
  FReadEnd = std::min(N, static_cast<Integer>(FReadBuffer.size()));
  const Integer Copy = std::min(FReadEnd, Rest);
  if (Buffer != nullptr) {
    std::memcpy(Buffer + Offset + Result, FReadBuffer.data(), static_cast<size_t>(Copy));
  }
  FReadStart = Copy;
  CompactReadBuffer();
  return Result + Copy;
}

Integer TRkWebHandler::Read(TNvStream *Stream, Integer Count) {
  QN_ASSERT(Stream != nullptr, u"Stream");
  if (Count <= 0) {
    return 0;
  }
  Integer Result = std::min(FReadEnd - FReadStart, Count);
  if (Result > 0) {
    Stream->WriteBuffer(FReadBuffer.data() + FReadStart, Result);
    FReadStart += Result;
    CompactReadBuffer();
    if (Result == Count) {
      return Result;
    }
  }
  if (FReadStart != 0 || FReadEnd != 0) {
    throw Exception("ReadNoWait internal error");
  }
  const Integer N = ReadNoWait(FReadBuffer.data(), 0, static_cast<Integer>(FReadBuffer.size()));
  if (N <= 0) {
    return Result;
  }
  FReadEnd = std::min(N, static_cast<Integer>(FReadBuffer.size()));
  const Integer Copy = std::min(FReadEnd, Count - Result);
  Stream->WriteBuffer(FReadBuffer.data(), Copy);
  FReadStart = Copy;
  CompactReadBuffer();
  return Result + Copy;
}

AnsiString TRkWebHandler::ReadLineBytes(const TNvCancellationToken *Token) {
  if (!IsValid()) {
    return AnsiString();
  }
  Integer Scan = FReadStart;  // next byte to look at
  Integer LineEnd = -1;       // index of the CR of CR LF
  auto ScanNew = [&]() {
    for (; Scan < FReadEnd; ++Scan) {
      // Looking back one byte finds a CR LF split over two reads: after "AB\r" the scan stands at
      // 3, and the "\n" arriving there sets LineEnd to 2. A lone LF stays in the line.
      if (FReadBuffer[static_cast<size_t>(Scan)] == '\n' && Scan > FReadStart &&
          FReadBuffer[static_cast<size_t>(Scan) - 1] == '\r') {
        LineEnd = Scan - 1;
        return;
      }
    }
  };
  ScanNew();
  while (LineEnd < 0) {
    if (FReadEnd - FReadStart >= MaxLineSize) {
      throw Exception("Read string is too large to process");
    }
    if (FReadEnd >= static_cast<Integer>(FReadBuffer.size())) {
      if (FReadStart > 0) {
        // Room at the front first: the scan position moves with the bytes.
        const Integer Shift = FReadStart;
        std::memmove(FReadBuffer.data(), FReadBuffer.data() + Shift, static_cast<size_t>(FReadEnd - Shift));
        FReadEnd -= Shift;
        FReadStart = 0;
        Scan -= Shift;
      }
      if (FReadEnd >= static_cast<Integer>(FReadBuffer.size())) {
        GrowReadBuffer();
      }
    }
    const Integer Free = static_cast<Integer>(FReadBuffer.size()) - FReadEnd;
    const Integer N = ReadNoWait(FReadBuffer.data(), FReadEnd, Free);
    // A source that ends in mid-line raises an error; the partial line is not returned.
    if (N <= 0) {
      RaiseLastError();
    }
    FReadEnd += std::min(N, Free);
    // Cancellation is noticed after a read has returned; the bytes received are already counted in
    // the buffer.
    if (Token != nullptr) {
      Token->ThrowIfCancellationRequested();
    }
    ScanNew();
  }
  AnsiString Line(reinterpret_cast<const char *>(FReadBuffer.data()) + FReadStart,
                  static_cast<size_t>(LineEnd - FReadStart));
  FReadStart = LineEnd + 2;
  CompactReadBuffer();
  return Line;
}

// Decoding the complete line keeps a UTF-8 character whole even if it arrived in two reads.
String TRkWebHandler::ReadLine(const TNvCancellationToken *Token) { return Utf8ToString(ReadLineBytes(Token)); }

// ---- TRkVioWebHandler --------------------------------------------------------------

void TRkVioWebHandler::Connect() {
  FVio->Connect();
  // Cleared after the transport has connected, so a Connect that throws leaves the flag as it was.
  FDisconnected = false;
}

void TRkVioWebHandler::Disconnect() {
  // The exchange lets one caller through, so the transport is closed once per connection.
  if (FDisconnected.exchange(true)) {
    return;
  }
  FVio->Close();
}

Integer TRkVioWebHandler::InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) {
  const Integer N = FVio->Write(Buffer, Offset, Count);
  if (FVio->LastErrorCode() != 0) {
    throw SocketException(FVio->LastError(), FVio->LastErrorCode());
  }
  return N;
}

void TRkVioWebHandler::RaiseLastError() {
  const String Text = FVio->LastError();
  if (!Text.empty()) {
    throw SocketException(Text, FVio->LastErrorCode());
  }
  // A read that ends without an error text is reported as a connection closed by the other side.
  throw SocketException(String(u"Error on data reading from the connection: \r\n") +
                        u"An existing connection was forcibly closed by the remote host");
}

Integer TRkVioWebHandler::ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) {
  if (FDisconnected) {
    return 0;
  }
  return FVio->ReadNoWait(Buffer, Offset, Count);
}

bool TRkVioWebHandler::WaitForData(Integer MillisecondsTimeout) {
  // Bytes already buffered count even when the transport is closed or silent.
  if (TRkWebHandler::WaitForData(MillisecondsTimeout)) {
    return true;
  }
  return !FDisconnected && FVio->Connected() && FVio->WaitForData(MillisecondsTimeout);
}

}  // namespace qn
