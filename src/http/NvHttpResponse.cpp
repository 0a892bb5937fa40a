/*
 * Reads an HTTP answer from a connection shared by reference count. RetrieveHeaders must come
 * first: it parses the status line and headers and decides whether the body ends by chunks, by
 * length or with the connection. ReadBody then supplies the bytes for ReadAsBytes, ReadToStream
 * and SkipBody. FContentRead and FContentLength carry the state between calls; in a chunked body
 * FContentLength is the sum of the chunk sizes seen so far, so equality marks a chunk boundary.
 * The destructor tries to use up a short remainder so that the connection can go back to its pool.
 */
#include "http/NvHttpResponse.h"

#include <limits>

#include "base/BaseExceptions.h"
#include "base/RkFunctions.h"

namespace qn {

namespace {

// The longest header block (or trailer) read before the response is refused.
constexpr size_t MaxHeaderBlock = 0x320000;
// The most of an unread body read when a response is freed, to reuse its connection.
constexpr Int64 MaxSkippedBody = 1 << 20;

[[noreturn]] void RaiseLengthInvalid() { throw HttpException("Protocol error: message length is invalid"); }

// ParseChunkSize: the hexadecimal size before any chunk extension (RFC 9112 7.1.1).
Int64 ParseChunkSize(const String &Line) {
  // Without a ";" the find gives npos and the whole line is taken. "1A;x=y" is cut to "1A" and
  // yields 1 * 16 + 10 = 26.
  const String Text = Trim(StringView(Line).substr(0, Line.find(u';')));
  if (Text.empty()) {
    throw EConvertError(Format(u"'%s' is not a valid integer value", Text));
  }
  Int64 Size = 0;
  for (WideChar C : Text) {
    int Digit;
    if (C >= u'0' && C <= u'9') {
      Digit = C - u'0';
    } else if (C >= u'a' && C <= u'f') {
      Digit = C - u'a' + 10;
    } else if (C >= u'A' && C <= u'F') {
      Digit = C - u'A' + 10;
    } else {
      throw EConvertError(Format(u"'%s' is not a valid integer value", Text));
    }
    // Tested before multiplying, since signed overflow is undefined. "7FFFFFFFFFFFFFFF" still
    // passes, while "8000000000000000" is refused at its last digit.
    if (Size > (std::numeric_limits<Int64>::max() - Digit) / 16) {
      RaiseLengthInvalid();
    }
    Size = Size * 16 + Digit;
  }
  return Size;
}

}  // namespace

TNvHttpWebResponse::~TNvHttpWebResponse() {
  if (FConnection == nullptr) {
    return;
  }
  // No events while the object goes: the handler's captures may be gone already.
  OnProgress = nullptr;
  // The remaining body is dealt with before the return to the pool, so its bytes are not taken for
  // the next answer. Each step has its own try, so a failure in one does not skip the release.
  try {
    SkipBody();
  } catch (...) {
  }
  try {
    FConnection->TryReturnToPool();
  } catch (...) {
  }
  try {
    TRkWebHandler::Release(FConnection);
  } catch (...) {
  }
}

void TNvHttpWebResponse::SetConnection(TRkWebHandler *Connection) {
  if (Connection != nullptr) {
    // The new reference is taken before the old one is dropped, so setting the same connection
    // again cannot free it in between.
    Connection->AddRef();
  }
  TRkWebHandler *Old = FConnection;
  FConnection = Connection;
  TRkWebHandler::Release(Old);
}

// Resets the state of the previous head first, because GetResponse calls this twice on one object
// when a proxy answers CONNECT before the server does.
void TNvHttpWebResponse::RetrieveHeaders(const TNvCancellationToken *Token) {
  QN_ASSERT(FConnection != nullptr, u"Connection");
  FConnection->ClearBuffer();
  FStatusCode = 0;
  FStatusDescription.clear();
  FRetryAfter = 0;
  FContentLength = -1;
  FContentRead = 0;
  FChunked = false;
  FHeaders.Clear();

  String Line = FConnection->ReadLine(Token);
  if (UpperCase(StringView(Line).substr(0, 5)) != u"HTTP/") {
    throw HttpException("Unknown protocol");
  }
  // "HTTP/1.1 404 Not Found" gives version "1.1", status 404 and description "Not Found". A
  // missing or unreadable number leaves status 0.
  size_t Space = Line.find(u' ', 5);
  FProtocolVersion.Parse(Trim(StringView(Line).substr(5, Space == String::npos ? String::npos : Space - 5)));
  Line = Space == String::npos ? String() : Line.substr(Space + 1);
  Space = Line.find(u' ');
  Integer Status = 0;
  if (!TryStrToInt(StringView(Line).substr(0, Space), Status)) {
    Status = 0;
  }
  FStatusCode = Status;
  FStatusDescription = Space == String::npos ? String() : Line.substr(Space + 1);

  size_t BlockSize = 0;
  while (true) {
    const String Header = Trim(FConnection->ReadLine(Token));
    if (Header.empty()) {
      break;
    }
    // The limit applies to the sum of all header lines, so many short lines are stopped as well as
    // a long one.
    BlockSize += Header.size();
    if (BlockSize > MaxHeaderBlock) {
      throw Exception("Read string is too large to process");
    }
    String Key;
    String Value;
    TNvHttpParser::ParseKeyValue(Header, Key, Value);
    FHeaders.Add(Key, Value);
  }

  FCookies.clear();
  if (FHeaders.Contains(u"Set-Cookie")) {
    FCookies = TNvHttpParser::ParseTokens(FHeaders.GetName(u"Set-Cookie"), u';');
  }
  FLocation = FHeaders.GetName(u"Location");
  FWWWAuthenticate = FHeaders.GetName(u"WWW-Authenticate");
  Integer Retry = 0;
  // Only a positive number of seconds is kept; the date form leaves 0, which GetResponse treats as
  // no usable delay.
  if (TryStrToInt(Trim(FHeaders.GetName(u"Retry-After")), Retry) && Retry > 0) {
    FRetryAfter = Retry;
  }
  // Transfer-Encoding takes precedence, and Content-Length is then ignored. With neither chunked
  // nor a length, -1 remains and the body runs to the end of the connection.
  if (FHeaders.Contains(u"Transfer-Encoding")) {
    if (TNvHttpParser::ContainsItem(u"chunked", FHeaders.GetName(u"Transfer-Encoding"))) {
      FChunked = true;
      // With both counters at 0, the first ReadBody finds itself at a chunk boundary and reads a
      // size line.
      FContentLength = 0;
    }
  } else if (FHeaders.Contains(u"Content-Length")) {
    Int64 Length = 0;
    if (!TryStrToInt64(Trim(FHeaders.GetName(u"Content-Length")), Length)) {
      Length = 0;
    }
    // A negative length would read as "until the connection ends" (RFC 9112 6.3).
    if (Length < 0) {
      RaiseLengthInvalid();
    }
    FContentLength = Length;
  }
}

Integer TNvHttpWebResponse::ReadPlain(Byte *Buffer, Integer Offset, Integer Count) {
  if (FConnection == nullptr || !FConnection->IsValid() || Count <= 0) {
    return 0;
  }
  if (FContentLength >= 0) {
    if (FContentRead >= FContentLength) {
      return 0;
    }
    // Keeps the read inside this body or chunk, so the bytes that follow it stay on the
    // connection.
    if (static_cast<Int64>(Count) > FContentLength - FContentRead) {
      Count = static_cast<Integer>(FContentLength - FContentRead);
    }
  }
  Integer Result = 0;
  const Integer Buffered = FConnection->CheckForDataOnSource(-1, -1);
  if (Buffered > 0) {
    const Integer N = FConnection->Read(Buffer, Offset, std::min(Count, Buffered));
    if (N > 0) {
      Result += N;
    }
  }
  while (Result < Count) {
    // With an unknown length, waiting for a full buffer could block although data is in hand, so
    // it returns what it has once nothing more is ready. With a known length it goes on until
    // Count is reached or the source ends.
    if (Result > 0 && FContentLength < 0 && !FConnection->WaitForData(0)) {
      break;
    }
    const Integer N = FConnection->Read(Buffer, Offset + Result, Count - Result);
    if (N <= 0) {
      break;
    }
    Result += N;
  }
  FContentRead += Result;
  // Runs after counting, so a cancelling handler throws with these bytes already consumed.
  DoProgress(FContentLength, FContentRead);
  return Result;
}

Integer TNvHttpWebResponse::ReadBody(Byte *Buffer, Integer Offset, Integer Count) {
  if (!FChunked) {
    return ReadPlain(Buffer, Offset, Count);
  }
  if (FConnection == nullptr || Count <= 0) {
    return 0;
  }
  // All announced bytes are read, so the next size line is due. Chunks of 5 and 3 bytes move
  // FContentLength from 0 to 5 and then 8. One call returns data from at most one chunk.
  if (FContentRead == FContentLength) {
    ReadChunkSize();
    if (!FChunked) {
      ReadTrailer();
      return 0;
    }
  }
  const Integer Result = ReadPlain(Buffer, Offset, Count);
  // Fewer bytes than asked while the chunk is unfinished means that the source ended inside it.
  if (Result < Count && FContentRead < FContentLength) {
    RaiseLengthInvalid();
  }
  if (FContentRead == FContentLength) {
    Integer Have = FConnection->CheckForDataOnSource(2, -1);
    // The two bytes may arrive separately, so it asks again as long as the buffered count grows.
    while (Have < 2) {
      const Integer More = FConnection->CheckForDataOnSource(2, -1);
      if (More <= Have) {
        break;
      }
      Have = More;
    }
    Byte End[2] = {0, 0};
    // Consumes the line break that closes the chunk, so that ReadChunkSize starts exactly at the
    // next size line.
    if (Have < 2 || FConnection->Read(End, 0, 2) != 2 || End[0] != '\r' || End[1] != '\n') {
      FChunked = false;
      throw HttpException("Protocol error: message is invalid");
    }
  }
  return Result;
}

// Signals the end of the body to ReadBody by clearing FChunked, on a size of 0 or an empty line.
void TNvHttpWebResponse::ReadChunkSize() {
  const String Line = FConnection->ReadLine();
  if (Line.empty()) {
    FChunked = false;
    return;
  }
  const Int64 Size = ParseChunkSize(Line);
  if (Size == 0) {
    FChunked = false;
    return;
  }
  // FContentLength is a running sum, so a size that is valid by itself could still overflow it.
  if (Size > std::numeric_limits<Int64>::max() - FContentLength) {
    RaiseLengthInvalid();
  }
  FContentLength += Size;
}

void TNvHttpWebResponse::ReadTrailer() {
  size_t BlockSize = 0;
  while (true) {
    const String Line = FConnection->ReadLine();
    if (Line.empty()) {
      return;
    }
    BlockSize += Line.size();
    if (BlockSize > MaxHeaderBlock) {
      throw Exception("Read string is too large to process");
    }
    String Key;
    String Value;
    TNvHttpParser::ParseKeyValue(Line, Key, Value);
    // Trailer fields join the ordinary headers, so they can be looked up only after the body has
    // been read to its end.
    FHeaders.Add(Key, Value);
  }
}

void TNvHttpWebResponse::DoProgress(Int64 Total, Int64 Current) {
  if (OnProgress) {
    bool Cancel = false;
    OnProgress(*this, Total, Current, Cancel);
    if (Cancel) {
      throw OperationCanceledException("Data reading canceled");
    }
  }
}

TBytes TNvHttpWebResponse::ReadAsBytes() {
  size_t Used = 0;
  while (true) {
    // At least 1024 bytes are kept free for each read, and the buffer grows by 32768 at a time.
    // Reading repeats until 0 because a call may return just one chunk.
    if (FTmpBuf.size() - Used < 1024) {
      // Offsets and counts are passed as Integer, so the buffer must not outgrow that type.
      if (FTmpBuf.size() > static_cast<size_t>(std::numeric_limits<Integer>::max()) - 65536) {
        throw EOutOfMemory("Out of memory");
      }
      FTmpBuf.resize(FTmpBuf.size() + 32768);
    }
    const Integer N = ReadBody(FTmpBuf.data(), static_cast<Integer>(Used), static_cast<Integer>(FTmpBuf.size() - Used));
    if (N <= 0) {
      break;
    }
    Used += static_cast<size_t>(N);
  }
  return TBytes(FTmpBuf.begin(), FTmpBuf.begin() + static_cast<ptrdiff_t>(Used));
}

String TNvHttpWebResponse::ReadAsString() {
  const TBytes Bytes = ReadAsBytes();
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()));
}

Integer TNvHttpWebResponse::ReadToStream(TNvStream &Stream) {
  if (FTmpBuf.size() < 32768) {
    FTmpBuf.resize(32768);
  }
  Int64 Total = 0;
  while (true) {
    // Each round reuses the buffer from its start, so memory use does not grow with the body.
    const Integer N = ReadBody(FTmpBuf.data(), 0, static_cast<Integer>(FTmpBuf.size()));
    if (N <= 0) {
      break;
    }
    Stream.WriteBuffer(FTmpBuf.data(), N);
    Total += N;
  }
  return static_cast<Integer>(Total);
}

String TNvHttpWebResponse::GetResponseHeader(StringView HeaderName) const {
  const Integer I = FHeaders.IndexOf(HeaderName);
  if (I < 0) {
    // Raises for a missing field, whereas GetName would return an empty text that looks like an
    // empty header.
    throw Exception(u"\"" + String(HeaderName) + u"\" header field is not found");
  }
  return FHeaders.Item(I).Value;
}

bool TNvHttpWebResponse::WaitForData(Integer MillisecondsTimeout) {
  // A chunked body answers true without waiting; only the next read can tell whether more follows.
  // A known length is answered from the counters, and only an unknown one waits on the connection.
  if (FChunked) {
    return true;
  }
  if (FConnection == nullptr) {
    return false;
  }
  if (FConnection->BufferedCount() > 0) {
    return true;
  }
  if (FContentLength >= 0) {
    return FContentRead < FContentLength;
  }
  return FConnection->WaitForData(MillisecondsTimeout);
}

void TNvHttpWebResponse::Abort() {
  if (FConnection != nullptr) {
    FConnection->Abort();
  }
}

TDateTime TNvHttpWebResponse::LastModified() const {
  if (!FHeaders.Contains(u"Last-Modified")) {
    return 0;
  }
  return HttpDateToDateTime(FHeaders.GetName(u"Last-Modified"));
}

void TNvHttpWebResponse::SkipBody() {
  if (FConnection == nullptr) {
    return;
  }
  if (FContentLength < 0) {
    // A body without a stated length has no end to skip to, so just the bytes already buffered are
    // dropped.
    FConnection->Read(nullptr, 0, FConnection->BufferedCount());
    return;
  }
  // Only a short rest that has arrived already is read, to keep the connection for another
  // request; a body that goes on (an endless chunked one) or stalls costs the connection
  // instead of holding whoever frees the response.
  Int64 Skipped = 0;
  while (Skipped < MaxSkippedBody) {
    // The body is used up, so the connection is left open for reuse.
    if (!FChunked && FContentRead >= FContentLength) {
      return;
    }
    const Integer Ready = FConnection->CheckForDataOnSource(1, 0);
    if (Ready <= 0) {
      break;
    }
    const Integer N = ReadBody(nullptr, 0, Ready);
    // A final chunk makes ReadBody return 0 with FChunked cleared and the counters equal; that
    // passes this test and leaves through the return above on the next turn.
    if (N == 0 && (FChunked || FContentRead < FContentLength)) {
      break;
    }
    Skipped += N;
  }
  // Reached only with the body unfinished: its remaining bytes would otherwise be read as the
  // start of another answer.
  FConnection->Abort();
}

}  // namespace qn
