/*
 * Keeps the rows of a result as raw bytes in a chain of pages and decodes them from there, so a
 * background thread can read from the server ahead of the thread that fetches. Bytes enter through
 * the stream's write page and leave through the buffer provider, which turns them into numbers and
 * text for the caller's field callback. One writer and one fetching thread share each page's fill
 * count and the page indices as atomics, while a mutex guards the page list and the spare pages.
 * The connection is read either by the background thread, in turns, or by the fetching thread when
 * no run is active. A stream must be stopped or detached before its pages are cleared.
 */
#include "pg/PgSQLReader.h"

#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "pg/PgSQLProtocol.h"

namespace qn {

// A page holds its fill count beside the data, and the two together must come to exactly PageSize.
static_assert(sizeof(Integer) + TPgSQLReadStream::PageDataSize == TPgSQLReadStream::PageSize);

namespace {

[[noreturn]] void EndOfRows() { throw EPgError(TPgSeverity::sError, u"Unexpected end of the row data"); }

}  // namespace

// ---- TPgSQLReadStream ------------------------------------------------------------------

// Pages are made with new TPage, not make_unique: the data area stays uninitialised
// instead of being cleared, 64 KiB at a time.
TPgSQLReadStream::TPgSQLReadStream(TPgSQLStatement &Stmt) : FStmt(&Stmt), FBufferProvider(*this) {
  // The list starts with one page, so the read and write pointers are valid before any row
  // arrives.
  FPages.push_back(std::unique_ptr<TPage>(new TPage));
  FWritePage = FCurrentPage = FPages[0].get();
  FCurrentPageData = FPages[0]->Data;
}

TPgSQLReadStream::~TPgSQLReadStream() {
  // Detach waits for a turn in progress. Freeing the pages first would pull them from under the
  // thread that is filling them.
  if (TPgSQLReader *R = FReader.load()) {
    R->Detach(*this);
  }
  Clear();
}

// Returns the stream to one empty page. The background thread must not be filling the stream
// meanwhile, because Write uses FWritePage without the lock.
void TPgSQLReadStream::Clear() {
  std::lock_guard<std::mutex> G(FListLock);
  FPages.resize(1);
  // Slot 0 is null once AdvancePage has moved past it; a spare page is used before a new one is
  // allocated.
  if (!FPages[0]) {
    if (!FSpare.empty()) {
      FPages[0] = std::move(FSpare.back());
      FSpare.pop_back();
    } else {
      FPages[0] = std::unique_ptr<TPage>(new TPage);
    }
  }
  FPages[0]->Used.store(0, std::memory_order_relaxed);
  FPageListSize.store(1, std::memory_order_release);
  FWritePage = FCurrentPage = FPages[0].get();
  FCurrentPageData = FPages[0]->Data;
  FCurrentPageIndex.store(0, std::memory_order_release);
  FCurrentPageSize = 0;
  FCurrentPosition = 0;
}

void TPgSQLReadStream::Reset(TPgSQLProtocol *Protocol) {
  SetIsLastRow(false);
  if (Protocol != nullptr) {
    // Stopping comes before Clear, since a running turn would go on writing into pages that are
    // being dropped. Without a protocol only the last-row flag is reset and the buffered pages
    // stay.
    Protocol->Reader().Stop();
    Clear();
  }
}

Integer TPgSQLReadStream::PageCount() {
  std::lock_guard<std::mutex> G(FListLock);
  Integer N = 0;
  for (const auto &Page : FPages) {
    // Pages already read leave null slots in the list, and these are not counted.
    N += Page ? 1 : 0;
  }
  return N;
}

// Pages from the one being read to the last one, both included: with 5 slots and index 3 the
// result is 2. Both values are atomics, so either thread may ask without FListLock.
Integer TPgSQLReadStream::Backlog() {
  return FPageListSize.load(std::memory_order_acquire) - FCurrentPageIndex.load(std::memory_order_acquire);
}

// Stores one row and then processes the next message, which shows whether another row follows. The
// last-row flag is thus set in the same call that stores the final row: for two rows the calls
// return true, true and false, and the flag is set during the second.
bool TPgSQLReadStream::ReadNextRow(TPgSQLProtocol &Protocol) {
  if (IsLastRow()) {
    return false;
  }
  if (Protocol.ProtocolState() != TPgProtocolState::psStmtFetching) {
    SetIsLastRow(true);
    return false;
  }
  Protocol.ReadDataRowToStream(*FStmt, *this);
  Protocol.ProcessMessageQueue(0, false, false);
  if (Protocol.ProtocolState() != TPgProtocolState::psStmtFetching || Protocol.HasMoreResultSets()) {
    SetIsLastRow(true);
  }
  return true;
}

Integer TPgSQLReadStream::PrefetchStmt(TPgSQLProtocol &Protocol) {
  Integer N = 0;
  while (ReadNextRow(Protocol)) {
    ++N;
  }
  return N;
}

// Spreads Count bytes over as many pages as needed and calls Fill once for each piece. With 2
// bytes free, a 4-byte number puts 2 bytes on the old page and 2 on the next, so the reading side
// must not expect a value to lie in one page.
template <class F>
void TPgSQLReadStream::Write(Integer Count, F &&Fill) {
  while (Count > 0) {
    TPage *Last = FWritePage;
    const Integer Used = Last->Used.load(std::memory_order_relaxed);
    const Integer Free = PageDataSize - Used;
    if (Free > 0) {
      const Integer N = std::min(Count, Free);
      Fill(Last->Data + Used, N);
      // Published after the bytes are in place: a reader that sees the new count with acquire also
      // sees the data. If Fill throws, the count is unchanged and the unfinished piece stays
      // invisible.
      Last->Used.store(Used + N, std::memory_order_release);
      Count -= N;
      continue;
    }
    std::unique_ptr<TPage> Page;
    {
      std::lock_guard<std::mutex> G(FListLock);
      if (!FSpare.empty()) {
        Page = std::move(FSpare.back());
        FSpare.pop_back();
      }
    }
    if (!Page) {
      Page = std::unique_ptr<TPage>(new TPage);
    }
    // The new page is filled before it joins the list, so the reader never finds an empty page
    // after the current one. If Fill throws, the page is discarded and FWritePage still points to
    // the old one.
    const Integer N = std::min(Count, PageDataSize);
    Fill(Page->Data, N);
    Page->Used.store(N, std::memory_order_relaxed);
    FWritePage = Page.get();
    {
      std::lock_guard<std::mutex> G(FListLock);
      FPages.push_back(std::move(Page));
      FPageListSize.store(static_cast<Integer>(FPages.size()), std::memory_order_release);
    }
    Count -= N;
  }
}

void TPgSQLReadStream::WriteBytes(const void *Source, Integer Count) {
  const Byte *P = static_cast<const Byte *>(Source);
  // P is captured by reference because each piece must continue where the previous one ended.
  Write(Count, [&P](Byte *Dest, Integer N) {
    std::memcpy(Dest, P, static_cast<size_t>(N));
    P += N;
  });
}

void TPgSQLReadStream::WriteFromNet(TPgSQLNet &Net, Integer Count) {
  Write(Count, [&Net](Byte *Dest, Integer N) { Net.ReadBytes(Dest, 0, N); });
}

// Checks the bytes already known, then those published since on the same page, then a following
// page. It never waits. A true result promises at least one byte, not a whole row; WaitForData
// fetches the rest while the row is decoded.
bool TPgSQLReadStream::HasData() {
  if (FCurrentPosition < FCurrentPageSize || FCurrentPage->Used.load(std::memory_order_acquire) > FCurrentPosition) {
    return true;
  }
  return FCurrentPageIndex.load(std::memory_order_relaxed) + 1 < FPageListSize.load(std::memory_order_acquire);
}

// Makes more bytes readable without waiting and returns false when there are none.
// FCurrentPageSize is the reading side's copy of the page's Used, refreshed here.
bool TPgSQLReadStream::AdvancePage() {
  const Integer Used = FCurrentPage->Used.load(std::memory_order_acquire);
  if (FCurrentPageSize < Used) {
    FCurrentPageSize = Used;
    return true;
  }
  // A page that is not full may still be appended to, so it is left only when its whole data area
  // has been read.
  if (FCurrentPosition < PageDataSize) {
    return false;
  }
  {
    std::lock_guard<std::mutex> G(FListLock);
    const Integer Index = FCurrentPageIndex.load(std::memory_order_relaxed);
    if (static_cast<size_t>(Index) + 1 >= FPages.size()) {
      return false;
    }
    // A page read to its end is not read again: it goes back to the writer, so a long
    // result read ahead holds only the pages not read yet.
    std::unique_ptr<TPage> &Done = FPages[static_cast<size_t>(Index)];
    // The emptied slot stays in the list as null. Indices therefore keep counting from the start
    // of the result, which Backlog and the offsets in FetchStmt rely on.
    if (FSpare.size() < MaxSparePages) {
      FSpare.push_back(std::move(Done));
    } else {
      Done.reset();
    }
    FCurrentPage = FPages[static_cast<size_t>(Index) + 1].get();
    FCurrentPageIndex.store(Index + 1, std::memory_order_release);
  }
  FCurrentPageData = FCurrentPage->Data;
  FCurrentPageSize = FCurrentPage->Used.load(std::memory_order_acquire);
  FCurrentPosition = 0;
  // A reader waiting for room may go on.
  if (TPgSQLReader *R = FReader.load()) {
    R->Wake();
  }
  return true;
}

// May return with nothing new to read, so callers test their position again in a loop. FProtocol
// is set only while FetchStmt runs; outside it, running out of bytes is an error.
void TPgSQLReadStream::WaitForData() {
  if (AdvancePage()) {
    return;
  }
  if (FProtocol == nullptr) {
    EndOfRows();
  }
  FProtocol->Reader().ReadRow(*FProtocol, *this);
  // HasData is asked after the flag, because the background thread may add the final bytes between
  // the failed AdvancePage and the flag test.
  if (!AdvancePage() && IsLastRow() && !HasData()) {
    EndOfRows();
  }
}

void TPgSQLReadStream::ReadBufferSlow(void *Dest, Integer Count) {
  Byte *D = static_cast<Byte *>(Dest);
  while (Count > 0) {
    if (FCurrentPosition >= FCurrentPageSize) {
      WaitForData();
      continue;
    }
    Integer N = std::min(Count, FCurrentPageSize - FCurrentPosition);
    std::memcpy(D, FCurrentPageData + FCurrentPosition, static_cast<size_t>(N));
    FCurrentPosition += N;
    D += N;
    Count -= N;
  }
}

// Returns the unread bytes of the current page, at least one, without consuming them. The span
// ends at what is known of the page, so a longer value takes several calls, each followed by
// Consume.
std::span<const Byte> TPgSQLReadStream::PeekChunk() {
  while (FCurrentPosition >= FCurrentPageSize) {
    WaitForData();
  }
  return std::span<const Byte>(FCurrentPageData + FCurrentPosition,
                               static_cast<size_t>(FCurrentPageSize - FCurrentPosition));
}

// Decodes up to Rows rows and returns how many were delivered; fewer means that the result has
// ended. Scope clears FProtocol on an exception too, so no pointer to the protocol is left behind.
Integer TPgSQLReadStream::FetchStmt(TPgSQLProtocol &Protocol, Integer Rows, void *FetchBlock,
                                    const TFetchFieldProc &FetchFieldProc) {
  struct TScope {
    TPgSQLReadStream &S;
    ~TScope() { S.FProtocol = nullptr; }
  } Scope{*this};
  FProtocol = &Protocol;
  Integer Row = 0;
  while (Row < Rows) {
    if (IsLastRow()) {
      if (!HasData()) {
        break;
      }
    } else if (!HasData()) {
      Protocol.Reader().ReadRow(Protocol, *this);
      continue;
    }
    const Integer Fields = FStmt->FieldsCount();
    // A size of -1 marks NULL and has no bytes behind it, so the loop does not run for it.
    auto Skip = [this](Int64 Left) {
      while (Left > 0) {
        std::span<const Byte> C = PeekChunk();
        const Integer N = static_cast<Integer>(std::min<Int64>(Left, static_cast<Int64>(C.size())));
        Consume(N);
        Left -= N;
      }
    };
    // The bytes of the row read so far: every page before the current one is full.
    auto Offset = [this] {
      // Differences of this value tell how many bytes a field callback consumed, even across
      // pages. Int64 is needed because a long result passes the 32-bit range.
      return static_cast<Int64>(FCurrentPageIndex.load(std::memory_order_relaxed)) * PageDataSize + FCurrentPosition;
    };
    // SkipRest: the row's remaining values, so the next row is read from its start.
    auto SkipRest = [&](Integer From) {
      for (Integer Col = From; Col < Fields; ++Col) {
        const Integer Size = FBufferProvider.ReadInt32();
        if (Size < -1) {
          throw EPgError(TPgSeverity::sFatal, u"Malformed server message : D");
        }
        Skip(Size);
      }
    };
    for (Integer Col = 0; Col < Fields; ++Col) {
      Integer Size = FBufferProvider.ReadInt32();
      if (Size < -1) {
        throw EPgError(TPgSeverity::sFatal, u"Malformed server message : D");
      }
      if (!FetchFieldProc) {
        Skip(Size);
        continue;
      }
      const Int64 Before = Offset();
      const Int64 Expected = std::max<Integer>(Size, 0);
      try {
        FetchFieldProc(FBufferProvider, Size, FetchBlock, Row, Col);
      } catch (...) {
        // If the callback stayed inside its value, the rest of the value and row is skipped, so a
        // later fetch starts at a row boundary. If it read too far, that boundary is lost and
        // nothing is skipped.
        if (Offset() - Before <= Expected) {
          Skip(Expected - (Offset() - Before));
          SkipRest(Col + 1);
        }
        throw;
      }
      const Int64 Used = Offset() - Before;
      if (Used != Expected) {
        // A value its reader took at another size: the rest of it and of its row are
        // skipped when the reader stayed inside it, and the value fails alone.
        if (Used > Expected) {
          throw EPgError(TPgSeverity::sFatal, u"Malformed server message : D");
        }
        Skip(Expected - Used);
        SkipRest(Col + 1);
        throw EPgError(TPgSeverity::sError, u"The value of column " + IntToStr(Col + 1) + u" has " + IntToStr(Size) +
                                                u" bytes, which its type's reader does not take");
      }
    }
    ++Row;
  }
  return Row;
}

// ---- TPgStreamBufferProvider -------------------------------------------------------------

const Encoding &TPgStreamBufferProvider::Enc() const noexcept {
  return FStream->ClientEncoding() != nullptr ? *FStream->ClientEncoding() : *Encoding::UTF8();
}

void TPgStreamBufferProvider::ReadBytes(void *Buffer, Integer Offset, Integer Count) {
  if (Count > 0) {
    FStream->ReadBuffer(static_cast<Byte *>(Buffer) + Offset, Count);
  }
}

Byte TPgStreamBufferProvider::ReadByte() {
  Byte B = 0;
  FStream->ReadBuffer(&B, 1);
  return B;
}

// Numbers arrive in network byte order. The swap here and in the wider readers is unconditional,
// so it assumes a little-endian host.
Word TPgStreamBufferProvider::ReadWord() {
  Word V = 0;
  FStream->ReadBuffer(&V, 2);
  return SwapWord(V);
}

Integer TPgStreamBufferProvider::ReadInt32() {
  Cardinal V = 0;
  FStream->ReadBuffer(&V, 4);
  return static_cast<Integer>(SwapCardinal(V));
}

Int64 TPgStreamBufferProvider::ReadInt64() {
  uint64_t V = 0;
  FStream->ReadBuffer(&V, 8);
  return static_cast<Int64>(__builtin_bswap64(V));
}

float TPgStreamBufferProvider::ReadSingle() {
  Cardinal V = static_cast<Cardinal>(ReadInt32());
  float F;
  // The value travels as its bit pattern; memcpy reinterprets it without breaking the aliasing
  // rules.
  std::memcpy(&F, &V, 4);
  return F;
}

double TPgStreamBufferProvider::ReadDouble() {
  uint64_t V = static_cast<uint64_t>(ReadInt64());
  double D;
  std::memcpy(&D, &V, 8);
  return D;
}

// A positive Count takes exactly that many bytes, zero takes none, and a negative one reads up to
// a zero byte, which is consumed but not returned. Count comes back as the length found: -1 before
// "abc" and a zero byte becomes 3. The result is the shared FBuffer, which the next call
// overwrites.
const TBytes &TPgStreamBufferProvider::ReadStringAsBytes(Integer &Count) {
  if (Count == 0) {
    FBuffer.clear();
    return FBuffer;
  }
  const bool Terminated = Count < 0;
  Integer Left = Terminated ? std::numeric_limits<Integer>::max() : Count;
  FBuffer.clear();
  if (!Terminated) {
    // Capped at one page, so a huge Count claims no memory before its bytes arrive.
    FBuffer.reserve(static_cast<size_t>(std::min<Integer>(Count, TPgSQLReadStream::PageDataSize)));
  }
  for (;;) {
    std::span<const Byte> C = FStream->PeekChunk();
    size_t Scan = std::min(C.size(), static_cast<size_t>(Left));
    // A counted value is its length: a zero byte inside it is part of it.
    const void *Zero = Terminated ? std::memchr(C.data(), 0, Scan) : nullptr;
    size_t Len = Zero != nullptr ? static_cast<size_t>(static_cast<const Byte *>(Zero) - C.data()) : Scan;
    FBuffer.insert(FBuffer.end(), C.data(), C.data() + Len);
    FStream->Consume(static_cast<Integer>(Len));
    Left -= static_cast<Integer>(Len);
    if (Zero != nullptr) {
      if (Terminated) {
        FStream->Consume(1);
      }
      break;
    }
    if (Left == 0) {
      break;
    }
  }
  Count = static_cast<Integer>(FBuffer.size());
  return FBuffer;
}

String TPgStreamBufferProvider::ReadString(Integer Count) {
  const TBytes &B = ReadStringAsBytes(Count);
  // ReadStringAsBytes has replaced Count with the real length, so zero-terminated text works here
  // as well.
  return Count == 0 ? String() : Enc().GetWideString(B.data(), Count);
}

AnsiString TPgStreamBufferProvider::ReadAnsiString(Integer Count) {
  const TBytes &B = ReadStringAsBytes(Count);
  return Count == 0 ? AnsiString() : Enc().GetAnsiString(B.data(), Count);
}

Integer TPgStreamBufferProvider::ReadAnsiString(void *Buffer, Integer Count, bool AddNull) {
  if (IsUtf8Encoding(Enc())) {
    // The 8-bit text of this process is UTF-8: the bytes are the text. A counted value
    // wholly inside the page being read (the common case) goes from the page to Buffer.
    if (Count > 0) {
      const std::span<const Byte> Chunk = FStream->PeekChunk();
      if (Chunk.size() >= static_cast<size_t>(Count)) {
        CopyAnsiOut(Buffer, Chunk.data(), static_cast<size_t>(Count), AddNull);
        FStream->Consume(Count);
        return Count;
      }
    }
    const TBytes &B = ReadStringAsBytes(Count);
    return CopyAnsiOut(Buffer, B.data(), static_cast<size_t>(Count), AddNull);
  }
  const AnsiString S = ReadAnsiString(Count);
  return CopyAnsiOut(Buffer, S.data(), S.size(), AddNull);
}

// Decodes straight into Buffer when it is aligned, so Buffer needs room for Count units even if
// the text turns out shorter. Under UTF-8 a Count of zero or less reads nothing and gives empty
// text.
Integer TPgStreamBufferProvider::ReadWideString(void *Buffer, Integer Count, bool AddNull) {
  if (IsUtf8Encoding(Enc())) {
    size_t Units = 0;
    if (Count > 0) {
      // A value wholly inside the page being read (the common case) is decoded from the
      // page; else its bytes are gathered first. A zero byte ends the text early.
      const Byte *Bytes = nullptr;
      const std::span<const Byte> Chunk = FStream->PeekChunk();
      if (Chunk.size() >= static_cast<size_t>(Count) &&
          std::memchr(Chunk.data(), 0, static_cast<size_t>(Count)) == nullptr) {
        Bytes = Chunk.data();
        FStream->Consume(Count);
      } else {
        Bytes = ReadStringAsBytes(Count).data();
      }
      WideChar *Out =
          reinterpret_cast<uintptr_t>(Buffer) % alignof(WideChar) == 0 ? static_cast<WideChar *>(Buffer) : nullptr;
      if (Out == nullptr) {
        // An unaligned slot takes the text through a reused scratch array.
        if (FWideScratch.size() < static_cast<size_t>(Count)) {
          // One unit per byte is enough: UTF-8 never yields more UTF-16 units than it has bytes. A
          // 3-byte character becomes 1 unit and a 4-byte one becomes 2.
          FWideScratch.resize(static_cast<size_t>(Count));
        }
        Out = FWideScratch.data();
      }
      Units = Utf8Decode(Bytes, static_cast<size_t>(Count), Out);
      return CopyWideOut(Buffer, Out, Units, AddNull);
    }
    return CopyWideOut(Buffer, nullptr, 0, AddNull);
  }
  const String S = ReadWideString(Count);
  return CopyWideOut(Buffer, S.data(), S.size(), AddNull);
}

// ---- TPgSQLReader ----------------------------------------------------------------------------

TPgSQLReader::~TPgSQLReader() {
  FStopAsked.store(true, std::memory_order_relaxed);
  {
    std::unique_lock<std::mutex> L(FLock);
    FTerminate = true;
    if (FStream != nullptr) {
      // A stream that outlives this object must not call Wake or Detach on it.
      FStream->FReader.store(nullptr);
      FStream = nullptr;
    }
    FRunning = false;
  }
  FChanged.notify_all();
  if (FThread.joinable()) {
    // The thread may still be finishing a row, so its stream and protocol have to exist until the
    // join returns.
    FThread.join();
  }
}

// Hands Stream to the background thread, which is created on the first run and reused afterwards.
// A turn in progress is waited out first, because FStream must not change owner in the middle of a
// row.
void TPgSQLReader::Run(TPgSQLReadStream &Stream) {
  std::unique_lock<std::mutex> L(FLock);
  FChanged.wait(L, [this] { return !FBusy; });
  FStopAsked.store(false, std::memory_order_relaxed);
  Stream.SetIsLastRow(false);
  if (!FThread.joinable()) {
    FThread = std::thread([this] { Execute(); });
  }
  if (FStream != nullptr && FStream != &Stream) {
    FStream->FReader.store(nullptr);
  }
  FStream = &Stream;
  Stream.FReader.store(this);
  FRunning = true;
  FDrain = false;
  L.unlock();
  FChanged.notify_all();
}

// Needs FLock held through L; the wait releases it so the running turn can finish. FStopAsked ends
// that turn after its current row. On return the thread touches neither the connection nor the
// stream until the next Run.
void TPgSQLReader::StopLocked(std::unique_lock<std::mutex> &L) {
  FStopAsked.store(true, std::memory_order_relaxed);
  FChanged.wait(L, [this] { return !FBusy; });
  FRunning = false;
  if (FStream != nullptr) {
    FStream->FReader.store(nullptr);
    FStream = nullptr;
  }
}

void TPgSQLReader::Stop() {
  {
    std::unique_lock<std::mutex> L(FLock);
    StopLocked(L);
  }
  FChanged.notify_all();
}

void TPgSQLReader::Detach(TPgSQLReadStream &Stream) {
  {
    std::unique_lock<std::mutex> L(FLock);
    FChanged.wait(L, [this] { return !FBusy; });
    // Tested after the wait, since a finishing turn may itself have let go of the stream. A stream
    // that is no longer attached does not stop the run of another.
    if (FStream != &Stream) {
      return;
    }
    StopLocked(L);
  }
  FChanged.notify_all();
}

bool TPgSQLReader::IsStopped() {
  std::lock_guard<std::mutex> G(FLock);
  return !FRunning && !FBusy;
}

// Blocks until the result is fully buffered or the run ends with an error. FDrain lifts the
// backlog limit; with the limit in force the thread would wait for pages to be consumed by a
// caller that is itself waiting here.
void TPgSQLReader::WaitForStop() {
  std::unique_lock<std::mutex> L(FLock);
  if (FRunning) {
    // The rest of the result is read now, however much it is.
    FDrain = true;
    FChanged.notify_all();
  }
  FChanged.wait(L, [this] { return !FRunning && !FBusy; });
}

// Taking the lock, though nothing is changed under it, closes a gap: the thread is then either
// before its test of the backlog or already waiting, so the notification cannot fall between the
// two.
void TPgSQLReader::Wake() {
  { std::lock_guard<std::mutex> G(FLock); }
  FChanged.notify_all();
}

void TPgSQLReader::RaiseLastErrorLocked() {
  if (FLastError) {
    std::exception_ptr E = std::move(FLastError);
    // Cleared before the throw, so an error is reported once.
    FLastError = nullptr;
    std::rethrow_exception(E);
  }
}

void TPgSQLReader::CheckLastError() {
  std::lock_guard<std::mutex> G(FLock);
  RaiseLastErrorLocked();
}

// Returns once the stream has bytes, throws the background thread's stored error, or reads one row
// itself when no run is active. It can also return without bytes at the end of the result, with
// the last-row flag set.
void TPgSQLReader::ReadRow(TPgSQLProtocol &Protocol, TPgSQLReadStream &Stream) {
  std::unique_lock<std::mutex> L(FLock);
  for (;;) {
    // Rows the thread read before an error are delivered before the error.
    if (Stream.HasData()) {
      return;
    }
    RaiseLastErrorLocked();
    if (!FRunning && !FBusy) {
      // Read here without the lock: the thread only starts on Run from this same caller,
      // and a notice handler of the read may take the engine's lock, which waits for it.
      L.unlock();
      Stream.ReadNextRow(Protocol);
      return;
    }
    // Execute notifies after each turn; all the conditions are then tested again from the top.
    FChanged.wait(L);
  }
}

// Runs without FLock, which is why the stop request is an atomic. True means that the result has
// ended, false only that the turn is over. If the turn stops right after the final row, the next
// one finds the last-row flag and returns true without reading.
bool TPgSQLReader::ReadTurn(TPgSQLReadStream &Stream, bool Drain) {
  for (Integer Rows = 1;; ++Rows) {
    if (!Stream.ReadNextRow(*FProtocol)) {
      return true;
    }
    // The turn ends before a row that may have to be waited for: the fetching thread
    // hears of the rows read so far without waiting for the server's next ones.
    if (Rows >= MaxRowsPerTurn || FStopAsked.load(std::memory_order_relaxed) ||
        FProtocol->Net().GetReadBufferAvailable() == 0 || (!Drain && Stream.Backlog() > MaxBacklogPages)) {
      return false;
    }
  }
}

void TPgSQLReader::Execute() {
  std::unique_lock<std::mutex> L(FLock);
  for (;;) {
    // Sleeps until there is a stream to fill and room to fill it, or until termination. Draining
    // ignores the room.
    FChanged.wait(L, [this] {
      return FTerminate || (FRunning && FStream != nullptr && (FDrain || FStream->Backlog() <= MaxBacklogPages));
    });
    if (FTerminate) {
      break;
    }
    // Copied under the lock, because the members may change while the turn runs unlocked.
    TPgSQLReadStream *Stream = FStream;
    const bool Drain = FDrain;
    // Marks the connection and stream as in use while FLock is free. Run, Stop and Detach wait for
    // it to clear.
    FBusy = true;
    L.unlock();
    // Stays true when ReadTurn throws, so an error ends the run just as the end of the result
    // does.
    bool Done = true;
    std::exception_ptr Error;
    try {
      Done = ReadTurn(*Stream, Drain);
    } catch (...) {
      Error = std::current_exception();
    }
    L.lock();
    FBusy = false;
    if (Error) {
      FLastError = std::move(Error);
    }
    // The destructor may have cleared FStream during the turn; in that case there is nothing left
    // to detach.
    if (Done && FStream == Stream) {
      FRunning = false;
      Stream->FReader.store(nullptr);
      FStream = nullptr;
    }
    FChanged.notify_all();
  }
}

}  // namespace qn
