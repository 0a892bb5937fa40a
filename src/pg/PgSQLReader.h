// Row read-ahead: a statement's DataRow bytes read from the server before the record set
// asks for them, kept in 64 KiB pages (TPgSQLReadStream), read back through a buffer
// provider, and filled either on the fetching thread or by one background thread per
// engine (TPgSQLReader).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pg/PgSQLNet.h"
#include "pg/PgSQLStatement.h"

namespace qn {

class TPgSQLProtocol;
class TPgSQLReader;
class TPgSQLReadStream;

// TPgStreamBufferProvider: the buffer provider over a read stream; a read waits for bytes
// that are not there yet.
class TPgStreamBufferProvider final : public TPgBufferProvider {
 public:
  explicit TPgStreamBufferProvider(TPgSQLReadStream &Stream) : FStream(&Stream) {}

  void ReadBytes(void *Buffer, Integer Offset, Integer Count) override;
  Byte ReadByte() override;
  Word ReadWord() override;
  SmallInt ReadInt16() override { return static_cast<SmallInt>(ReadWord()); }
  Integer ReadInt32() override;
  Int64 ReadInt64() override;
  float ReadSingle() override;
  double ReadDouble() override;
  AnsiChar ReadAnsiChar() override { return static_cast<AnsiChar>(ReadByte()); }
  AnsiString ReadAnsiString() override { return ReadAnsiString(-1); }
  AnsiString ReadAnsiString(Integer Count) override;
  Integer ReadAnsiString(void *Buffer, Integer Count, bool AddNull) override;
  String ReadWideString() override { return ReadWideString(-1); }
  String ReadWideString(Integer Count) override { return ReadString(Count); }
  Integer ReadWideString(void *Buffer, Integer Count, bool AddNull) override;
  String ReadString(Integer Count) override;
  // ReadStringAsBytes: as the message buffer's: up to a zero byte (consumed, not delivered)
  // for a negative Count; otherwise Count bytes, a zero byte ending them early and staying
  // unread. Count becomes the bytes delivered.
  const TBytes &ReadStringAsBytes(Integer &Count) override;

 private:
  const Encoding &Enc() const noexcept;

  TPgSQLReadStream *FStream;
  TBytes FBuffer;
  std::vector<WideChar> FWideScratch;
};

class TPgSQLReadStream {
 public:
  static constexpr Integer PageSize = 65536;
  // The first 4 bytes of a page hold its used size.
  static constexpr Integer PageDataSize = PageSize - 4;

  explicit TPgSQLReadStream(TPgSQLStatement &Stmt);
  ~TPgSQLReadStream();
  TPgSQLReadStream(const TPgSQLReadStream &) = delete;
  TPgSQLReadStream &operator=(const TPgSQLReadStream &) = delete;

  // Clear: frees every page but the first and empties it; reading starts again there.
  void Clear();
  // Reset: a new result: no last row yet; with Protocol, its reader is stopped and the
  // stream cleared.
  void Reset(TPgSQLProtocol *Protocol);
  // ReadNextRow: appends the protocol's pending DataRow and reads on to the next row or the
  // end of the result; false when no row was pending (the last row is then marked).
  bool ReadNextRow(TPgSQLProtocol &Protocol);
  // PrefetchStmt: appends rows until the result ends; answers their number.
  Integer PrefetchStmt(TPgSQLProtocol &Protocol);
  // FetchStmt: hands up to Rows rows to FetchFieldProc, reading or waiting for rows that are
  // not here yet; answers the rows delivered. An error the background reader met is raised
  // once, after the rows that were complete before it.
  Integer FetchStmt(TPgSQLProtocol &Protocol, Integer Rows, void *FetchBlock, const TFetchFieldProc &FetchFieldProc);
  // HasData: unread bytes exist (on the reading thread).
  bool HasData();
  bool IsLastRow() const noexcept { return FIsLastRow.load(std::memory_order_acquire); }
  void SetIsLastRow(bool Value) noexcept { FIsLastRow.store(Value, std::memory_order_release); }

  // Writers: bytes are published only once they are in place.
  void WriteBytes(const void *Source, Integer Count);
  void WriteFromNet(TPgSQLNet &Net, Integer Count);

  // ReadBuffer: Count bytes, waiting for data when needed; raises when the result ends
  // before them.
  void ReadBuffer(void *Dest, Integer Count) {
    // Most reads lie inside the bytes already taken in from the current page.
    if (Count <= FCurrentPageSize - FCurrentPosition) {
      std::memcpy(Dest, FCurrentPageData + FCurrentPosition, static_cast<size_t>(Count));
      FCurrentPosition += Count;
      return;
    }
    ReadBufferSlow(Dest, Count);
  }
  // PeekChunk: the unread bytes of the current page without copying (at least one, waiting
  // as ReadBuffer does); the caller consumes what it takes with Consume.
  std::span<const Byte> PeekChunk();
  void Consume(Integer Count) noexcept { FCurrentPosition += Count; }

  TPgBufferProvider &BufferProvider() noexcept { return FBufferProvider; }
  Encoding *ClientEncoding() const noexcept { return FClientEncoding; }
  void SetClientEncoding(Encoding *Value) noexcept { FClientEncoding = Value; }
  TPgSQLStatement &Statement() const noexcept { return *FStmt; }
  // Rebind: the rows now belong to Stmt (rows kept apart from the statement that read them).
  void Rebind(TPgSQLStatement &Stmt) noexcept { FStmt = &Stmt; }
  // PageCount: pages allocated (for tests); pages read to their end are let go.
  Integer PageCount();
  // Backlog: the pages from the one being read to the last one written.
  Integer Backlog();

 private:
  friend class TPgSQLReader;
  // TPage: Used is published by the writer after the bytes are in place.
  struct TPage {
    std::atomic<Integer> Used{0};
    Byte Data[PageDataSize];
  };
  template <class F>
  void Write(Integer Count, F &&Fill);
  void ReadBufferSlow(void *Dest, Integer Count);
  // AdvancePage: takes in bytes published since the last look; false when none were.
  bool AdvancePage();
  // WaitForData: gets more bytes (a row read here or by the background reader); raises
  // when the result has ended.
  void WaitForData();

  TPgSQLProtocol *FProtocol = nullptr;
  TPgSQLStatement *FStmt;
  // Pages before the one being read are null once read. The list changes under
  // FListLock; the page being written and the one being read are reached directly.
  std::vector<std::unique_ptr<TPage>> FPages;
  std::atomic<Integer> FPageListSize{1};
  TPage *FWritePage = nullptr;    // the writing thread's
  TPage *FCurrentPage = nullptr;  // the reading thread's
  static constexpr size_t MaxSparePages = 4;
  std::vector<std::unique_ptr<TPage>> FSpare;
  std::mutex FListLock;
  TPgStreamBufferProvider FBufferProvider;
  Encoding *FClientEncoding = nullptr;
  const Byte *FCurrentPageData = nullptr;
  Integer FCurrentPageSize = 0;
  std::atomic<Integer> FCurrentPageIndex{0};
  Integer FCurrentPosition = 0;
  std::atomic<bool> FIsLastRow{false};
  // The reader filling this stream, so freeing the stream stops it.
  std::atomic<TPgSQLReader *> FReader{nullptr};
};

// TPgSQLReader: the background reader of one engine. Its thread reads rows into the
// stream it runs on and stops at the end of the result or at an error, which it keeps for
// the fetching thread. Rows already received go in one turn (up to MaxRowsPerTurn) between
// two looks at its lock; a row still on its way ends the turn, so the fetching thread hears
// of the rows before it. It pauses while MaxBacklogPages pages wait unread, so a long
// result read forward holds little memory, unless WaitForStop asks for the rest.
class TPgSQLReader {
 public:
  static constexpr Integer MaxBacklogPages = 16;
  static constexpr Integer MaxRowsPerTurn = 64;

  explicit TPgSQLReader(TPgSQLProtocol &Protocol) : FProtocol(&Protocol) {}
  // Ends the thread, after the row it may be reading.
  ~TPgSQLReader();
  TPgSQLReader(const TPgSQLReader &) = delete;
  TPgSQLReader &operator=(const TPgSQLReader &) = delete;

  // Run: the thread reads the rest of the result into Stream.
  void Run(TPgSQLReadStream &Stream);
  // Stop: after the row being read, no more rows are read.
  void Stop();
  bool IsStopped();
  // WaitForStop: waits until the thread has stopped (the result is read or failed).
  void WaitForStop();
  // Wake: a stream was read on; a thread waiting for room looks again.
  void Wake();
  // CheckLastError: raises the error the thread met, once.
  void CheckLastError();
  // ReadRow: more data for Stream: raises the thread's error, reads a row here when the
  // thread is stopped, else waits for the thread's next row.
  void ReadRow(TPgSQLProtocol &Protocol, TPgSQLReadStream &Stream);
  // Detach: a stream about to be freed; the thread stops when it runs on it.
  void Detach(TPgSQLReadStream &Stream);

 private:
  void Execute();
  // ReadTurn: reads rows into Stream until the result ends (true), the turn is over or a
  // stop is asked for (false).
  bool ReadTurn(TPgSQLReadStream &Stream, bool Drain);
  void StopLocked(std::unique_lock<std::mutex> &L);
  void RaiseLastErrorLocked();

  TPgSQLProtocol *FProtocol;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::thread FThread;
  TPgSQLReadStream *FStream = nullptr;
  bool FRunning = false;
  bool FBusy = false;  // the thread is reading a row (without the lock)
  bool FTerminate = false;
  bool FDrain = false;  // read to the end whatever the backlog
  // A stop (or the end of the reader) waits for the turn; the thread looks between rows.
  std::atomic<bool> FStopAsked{false};
  std::exception_ptr FLastError;
};

}  // namespace qn
