/*
 * Presents a server large object as a blob. In cached mode the content lives in the base class's
 * pieces, which ReadBlob fills and WriteBlob sends; otherwise Read and Write go straight to the
 * server through an open descriptor. CheckedProtocol demands a connection and an active
 * transaction before server work, and a descriptor counts as open only within the transaction that
 * opened it. FPosition mirrors the server's position so that sequential access needs no extra
 * seeks.
 */
#include "pg/PgLargeObject.h"

#include <algorithm>
#include <limits>

#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol.h"

namespace qn {

namespace {

// The protocol calls take signed 32-bit sizes and offsets, while blob positions are unsigned.
constexpr Cardinal MaxRequest = static_cast<Cardinal>(std::numeric_limits<Integer>::max());

// CloseAtEnd: closes the object when the step ends, also after a failure.
struct TCloseAtEnd {
  TPgSQLLargeObject &Obj;
  ~TCloseAtEnd() { Obj.CloseObject(); }
};

}  // namespace

TPgSQLLargeObject::TPgSQLLargeObject(TPgSQLConnection *Connection) : TCompressedBlob(false), FConnection(Connection) {}

TPgSQLLargeObject::~TPgSQLLargeObject() { CloseObject(); }

// The descriptor belongs to the old object and must be closed before FOID changes. FOldOID keeps
// the replaced value.
void TPgSQLLargeObject::SetOID(Integer Value) {
  if (Value != FOID) {
    CloseObject();
    FOldOID = FOID;
    FOID = Value;
  }
}

TPgSQLProtocol &TPgSQLLargeObject::CheckedProtocol() const {
  TPgSQLConnection *C = Connection();
  if (C == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  if (!C->GetConnected() || C->GetProtocol() == nullptr) {
    throw Exception(u"Connection is not connected");
  }
  TPgSQLProtocol &P = *C->GetProtocol();
  // A transaction the connection started, or one the application opened with BEGIN.
  if (!C->GetInTransaction() && P.TransactionStatus() == 'I') {
    throw Exception(u"Active transaction is required for operations with large objects");
  }
  return P;
}

void TPgSQLLargeObject::EnsureCreated() {
  // An OID of 0 stands for no server object yet.
  if (FOID == 0) {
    CreateObject();
  }
}

bool TPgSQLLargeObject::IsOpened() const noexcept {
  TPgSQLConnection *C = Connection();
  // A differing TransactionEnds value means the opening transaction is over, so the stored handle
  // is treated as closed even though FIsOpened is still set.
  return FIsOpened && C != nullptr && C->GetProtocol() != nullptr && C->GetProtocol()->TransactionEnds() == FOpenedIn;
}

void TPgSQLLargeObject::EnsureOpen() {
  if (!IsOpened()) {
    OpenObject();
  }
}

void TPgSQLLargeObject::Seek(Integer Offset, Integer Origin) {
  TPgSQLProtocol &P = CheckedProtocol();
  EnsureOpen();
  // The position comes from the server's answer, which is how a seek to the end reveals the size.
  FPosition = static_cast<Cardinal>(P.lo_lseek(FObjHandle, Offset, Origin));
}

void TPgSQLLargeObject::CreateObject() {
  TPgSQLProtocol &P = CheckedProtocol();
  CloseObject();
  // Passing 0 lets the server choose the OID. SetOID then records the previous one in FOldOID.
  SetOID(P.lo_create(0));
  OpenObject();
}

void TPgSQLLargeObject::OpenObject() {
  TPgSQLProtocol &P = CheckedProtocol();
  CloseObject();
  // The open state is stored only after lo_open returns, so a failure leaves the object marked
  // closed.
  FObjHandle = P.lo_open(FOID, ReadWriteMode);
  FIsOpened = true;
  FOpenedIn = P.TransactionEnds();
  FPosition = 0;
}

void TPgSQLLargeObject::CloseObject() noexcept {
  // A descriptor of an ended transaction is gone on the server: closing it again would
  // fail the transaction now running.
  if (IsOpened()) {
    try {
      TPgSQLConnection *C = Connection();
      if (C != nullptr && C->GetProtocol() != nullptr) {
        C->GetProtocol()->lo_close(FObjHandle);
      }
    } catch (...) {
      // The descriptor ends with the transaction anyway.
    }
  }
  // Reset even when the close failed or was skipped, so the next EnsureOpen gets a new descriptor.
  FIsOpened = false;
  FPosition = 0;
}

void TPgSQLLargeObject::UnlinkObject() {
  TPgSQLProtocol &P = CheckedProtocol();
  CloseObject();
  if (FOID == 0) {
    throw EAssertionFailed("Assertion failure (PgLargeObject: no large object to unlink)");
  }
  P.lo_unlink(FOID);
  // With FOID back at 0, a later uncached Write or WriteBlob creates a new object.
  FOID = 0;
}

void TPgSQLLargeObject::ReadBlob() {
  TPgSQLProtocol &P = CheckedProtocol();
  // Runs on failure too: the content then still counts as read, so GetSize does not start another
  // read, and the descriptor is closed.
  struct TMarkRead {
    TPgSQLLargeObject &Obj;
    ~TMarkRead() {
      Obj.FIsRead = true;
      Obj.CloseObject();
    }
  } Mark{*this};
  EnsureOpen();
  // Only the local data is cleared; this class's own Clear would also truncate the object on the
  // server.
  FData->Clear();
  Seek(0, SeekSet);
  const Integer PieceBytes = PieceSize();
  for (;;) {
    PPieceHeader Piece = nullptr;
    AllocPiece(Piece, PieceBytes);
    Integer N = 0;
    try {
      N = P.lo_read(FObjHandle, PieceData(Piece), PieceBytes);
    } catch (...) {
      // The piece is not yet in the list, so it must be freed here before the error goes on.
      FreePiece(Piece);
      throw;
    }
    Piece->SetUsed(N);
    if (N == 0) {
      FreePiece(Piece);
      break;
    }
    FPosition += static_cast<Cardinal>(N);
    // A piece less than half full is shrunk to its content before it joins the list.
    if (N < PieceBytes / 2) {
      ReallocPiece(Piece, N);
    }
    AppendPiece(Piece);
    // A short read marks the end. Content that exactly fills its pieces needs one more read, which
    // returns 0 and ends the loop above.
    if (N < PieceBytes) {
      break;
    }
  }
}

void TPgSQLLargeObject::WriteBlob() {
  if (!FCached) {
    throw EAssertionFailed("Assertion failure (PgLargeObject: WriteBlob needs cached mode)");
  }
  TPgSQLProtocol &P = CheckedProtocol();
  // Declared before the object is created or opened, so a failure in any later step still closes
  // it.
  TCloseAtEnd Close{*this};
  EnsureCreated();
  EnsureOpen();
  Seek(0, SeekSet);
  // At least 1, so the inner loop always advances. A piece with 2500 used bytes and a request size
  // of 1000 goes out as 1000, 1000 and 500.
  const Cardinal Request = static_cast<Cardinal>(std::max<Integer>(PieceSize(), 1));
  Cardinal Written = 0;
  for (PPieceHeader Piece = FirstPiece(); Piece != nullptr; Piece = Piece->Next()) {
    const Cardinal Used = static_cast<Cardinal>(std::max<Integer>(Piece->Used(), 0));
    for (Cardinal Offset = 0; Offset < Used;) {
      const Cardinal Chunk = std::min(Request, Used - Offset);
      const Integer N = P.lo_write(FObjHandle, PieceData(Piece) + Offset, static_cast<Integer>(Chunk));
      FPosition += static_cast<Cardinal>(N);
      Written += Chunk;
      Offset += Chunk;
    }
  }
  // Bytes of a longer earlier content would otherwise stay behind the new one.
  P.lo_truncate(FObjHandle, static_cast<Integer>(std::min(Written, MaxRequest)));
}

// The clone refers to the same server object and starts with both OIDs equal; no content is copied
// here.
TBlob *TPgSQLLargeObject::CreateClone() const {
  auto *Clone = new TPgSQLLargeObject(FConnection);
  Clone->FOID = FOID;
  Clone->FOldOID = FOID;
  Clone->FIsUnicode = FIsUnicode;
  return Clone;
}

Cardinal TPgSQLLargeObject::GetSize() {
  // The first call loads the content even in uncached mode, since this test precedes the mode
  // check.
  if (FOID != 0 && !FIsRead) {
    ReadBlob();
  }
  if (FCached) {
    return TCompressedBlob::GetSize();
  }
  if (FOID == 0) {
    return 0;
  }
  // Uncached, the end position is the size. This moves FPosition, so the next Read elsewhere seeks
  // again.
  Seek(0, SeekEnd);
  return FPosition;
}

void TPgSQLLargeObject::SetSize(Cardinal Value) {
  TCompressedBlob::SetSize(Value);
  if (FOID != 0) {
    // The server object is resized at once, without waiting for WriteBlob; a larger size extends
    // it with zero bytes.
    Truncate(Value);
  }
}

Cardinal TPgSQLLargeObject::Read(Cardinal Position, Cardinal Count, void *Dest) {
  if (FCached) {
    return TCompressedBlob::Read(Position, Count, Dest);
  }
  TPgSQLProtocol &P = CheckedProtocol();
  // Must come before the position test: reopening resets FPosition to 0, so a read continuing at
  // 500 in a new transaction then seeks correctly.
  EnsureOpen();
  if (Position != FPosition) {
    if (Position > MaxRequest) {
      throw EAssertionFailed("Invalid BLOB position");
    }
    Seek(static_cast<Integer>(Position), SeekSet);
  }
  // An oversized count is cut, as the return value tells the caller how much arrived. Write
  // returns nothing and raises instead.
  const Integer N = P.lo_read(FObjHandle, Dest, static_cast<Integer>(std::min(Count, MaxRequest)));
  FPosition += static_cast<Cardinal>(N);
  return static_cast<Cardinal>(N);
}

void TPgSQLLargeObject::Write(Cardinal Position, Cardinal Count, const void *Source) {
  if (FCached) {
    TCompressedBlob::Write(Position, Count, Source);
    return;
  }
  TPgSQLProtocol &P = CheckedProtocol();
  EnsureCreated();
  EnsureOpen();
  if (Position != FPosition) {
    if (Position > MaxRequest) {
      throw EAssertionFailed("Invalid BLOB position");
    }
    Seek(static_cast<Integer>(Position), SeekSet);
  }
  if (Count > MaxRequest) {
    throw EAssertionFailed("Invalid BLOB size");
  }
  FPosition += static_cast<Cardinal>(P.lo_write(FObjHandle, Source, static_cast<Integer>(Count)));
}

void TPgSQLLargeObject::Clear() {
  TCompressedBlob::Clear();
  // With an OID set, this empties the server object immediately and so needs an active
  // transaction.
  Truncate(0);
}

// The local data is cut first, and without a server object that is all that happens.
void TPgSQLLargeObject::Truncate(Cardinal NewSize) {
  TCompressedBlob::Truncate(NewSize);
  if (FOID == 0) {
    return;
  }
  if (NewSize > MaxRequest) {
    throw EAssertionFailed("Invalid BLOB size");
  }
  // A descriptor lives only inside a transaction: outside one this is refused like every
  // other server step rather than sent to fail.
  TPgSQLProtocol &P = CheckedProtocol();
  // A separate descriptor leaves FObjHandle and FPosition of an object already open untouched.
  const Integer Handle = P.lo_open(FOID, WriteOnlyMode);
  P.lo_truncate(Handle, static_cast<Integer>(NewSize));
  P.lo_close(Handle);
}

void TPgSQLLargeObject::Commit() {
  TCompressedBlob::Commit();
  // The current OID becomes the settled one; FOldOID differs again only after SetOID replaces it.
  FOldOID = FOID;
}

void TPgSQLLargeObject::Cancel() {
  TCompressedBlob::Cancel();
  FOldOID = FOID;
}

}  // namespace qn
