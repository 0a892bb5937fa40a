/*
 * Keeps a blob value either as plain pieces or as a single piece holding a marker, the plain
 * length and a compressed stream, and moves it between the two forms. FCompressed records the
 * form, and the size, read, write and truncate methods test it through IsCompressed before they
 * touch the pieces. SetCompressed builds the new piece completely before the old ones are freed,
 * so a failed conversion does not lose the value. Reading or replacing the whole value works from
 * the compressed form, while partial access converts it to plain first.
 */
#include "rowstore/CompressedBlob.h"

#include <cstring>
#include <limits>

#include "base/Unaligned.h"
#include "rowstore/MemUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

using namespace CompressedBlobLayout;

namespace {

Cardinal ReadLengthLE(const uint8_t *P) noexcept {
  // Assembled byte by byte, so neither alignment nor host byte order matters: E8 03 00 00 reads as
  // 0x3E8, which is 1000.
  return Cardinal{P[0]} | Cardinal{P[1]} << 8 | Cardinal{P[2]} << 16 | Cardinal{P[3]} << 24;
}

void WriteLengthLE(uint8_t *P, Cardinal V) noexcept {
  for (int I = 0; I < 4; ++I) {
    P[I] = static_cast<uint8_t>(V >> (8 * I));
  }
}

}  // namespace

bool TCompressedBlobData::IsCompressed() const noexcept {
  // A piece of 20 bytes or less has no stream behind its header, so it counts as plain even with
  // the flag set.
  return FCompressed && FFirstPiece != nullptr && static_cast<size_t>(FFirstPiece->Used()) > HeaderSize;
}

Cardinal TCompressedBlobData::UnCompressedSize() const {
  QN_ASSERT(IsCompressed(), u"Assertion failure");
  return ReadLengthLE(FFirstPiece->Data() + LengthOffset);
}

Cardinal TCompressedBlobData::GetCompressedSize() const {
  if (!IsCompressed()) {
    throw Exception("Blob is not compressed");
  }
  return static_cast<Cardinal>(FFirstPiece->Used());
}

bool TCompressedBlobData::CompressFrom(const void *Source, Cardinal Len) {
  CheckCompressionLinked();
  // Leaves room for data that grows: Len 1000 gives Cap 1232, of which 1212 bytes remain for the
  // stream. The 64-bit sum cannot wrap before it is checked against the Integer range.
  const uint64_t Cap = uint64_t{Len} + Len / 5 + 32;
  if (Len > Cardinal(std::numeric_limits<Integer>::max()) ||
      Cap > uint64_t(std::numeric_limits<Integer>::max()) - PieceHeaderLayout::HeaderSize) {
    return false;
  }
  PPieceHeader Piece = nullptr;
  AllocPiece(Piece, static_cast<Integer>(Cap));
  auto StreamLen = static_cast<Integer>(Cap - HeaderSize);
  bool Compressed = true;
  try {
    DoCompress(Piece->Data() + HeaderSize, StreamLen, Source, static_cast<Integer>(Len));
  } catch (const Exception &) {
    Compressed = false;  // treated as a value that does not compress
  }
  const uint64_t Used = uint64_t(StreamLen) + HeaderSize;
  // The header counts against the gain: for Len 1000 a stream of 979 bytes makes 999 and is kept,
  // one of 980 makes 1000 and is refused.
  if (!Compressed || Used >= Len) {
    FreePiece(Piece);
    return false;
  }
  std::memcpy(Piece->Data(), Marker, sizeof Marker);
  WriteLengthLE(Piece->Data() + LengthOffset, Len);
  Piece->SetUsed(static_cast<Integer>(Used));
  try {
    // The blob does not own the piece yet, so a failure while shrinking it must free it here.
    ReallocPiece(Piece, Piece->Used());
  } catch (...) {
    FreePiece(Piece);
    throw;
  }
  // The old pieces may go only now, because SetCompressed passes a Source that lies inside the
  // first of them.
  FreeAllPieces();
  AppendPiece(Piece);
  FCompressed = true;
  FIsNull = false;
  return true;
}

void TCompressedBlobData::UncompressTo(void *Dest, Integer &DestLen) {
  QN_ASSERT(FFirstPiece != nullptr, u"Assertion failure");
  Defrag(0);
  QN_ASSERT(FFirstPiece != nullptr && FFirstPiece->Next() == nullptr, u"Assertion failure");
  const auto Used = static_cast<size_t>(FFirstPiece->Used());
  if (Used <= HeaderSize) {
    throw Exception("Invalid compressed blob size");
  }
  if (std::memcmp(FFirstPiece->Data(), Marker, sizeof Marker) != 0) {
    throw Exception("Invalid compressed blob header");
  }
  CheckCompressionLinked();
  try {
    // DestLen brings in the room in Dest and takes back the bytes written, which the callers
    // compare with the recorded length.
    DoUncompress(Dest, DestLen, FFirstPiece->Data() + HeaderSize, static_cast<Integer>(Used - HeaderSize));
  } catch (const Exception &) {
    throw Exception("Invalid compressed blob data");
  }
}

bool TCompressedBlobData::SetCompressed(bool Value) {
  if (FFirstPiece == nullptr || IsCompressed() == Value) {
    return false;
  }
  if (Value) {
    if (GetDataSize() > MinCompressSize) {
      Defrag(0);
      CompressFrom(FFirstPiece->Data(), static_cast<Cardinal>(FFirstPiece->Used()));
    }
    // True says that the request was taken up, not that the form changed: a value of 50 bytes or
    // less, or one CompressFrom refuses, is still plain.
    return true;
  }
  const Cardinal Len = UnCompressedSize();
  PPieceHeader Piece = nullptr;
  AllocPiece(Piece, static_cast<Integer>(Len));
  // The compressed piece stays in place until the unpacked length has been checked, so an
  // exception leaves the value as it was.
  try {
    auto DestLen = static_cast<Integer>(Len);
    UncompressTo(Piece->Data(), DestLen);
    Piece->SetUsed(DestLen);
    if (DestLen != static_cast<Integer>(Len)) {
      throw Exception("Invalid uncompressed blob size");
    }
  } catch (...) {
    FreePiece(Piece);
    throw;
  }
  FreeAllPieces();
  FCompressed = false;
  AppendPiece(Piece);
  return true;
}

void TCompressedBlobData::PrepareRawAccess() {
  if (IsCompressed()) {
    SetCompressed(false);
  }
}

Cardinal TCompressedBlobData::GetSize() {
  if (!IsCompressed()) {
    return GetDataSize();
  }
  const Cardinal Size = UnCompressedSize();
  QN_ASSERT(Size != 0, u"Assertion failure");
  return Size;
}

void TCompressedBlobData::SetSize(Cardinal Value) {
  if (IsCompressed()) {
    const Cardinal Size = GetSize();
    QN_ASSERT(Value == 0 || Value == Size, u"Assertion failure");
    if (Value == Size) {
      return;  // the stored bytes are the compressed stream: nothing to pad
    }
    Truncate(0);
    return;
  }
  TRkBlobData::SetSize(Value);
}

void TCompressedBlobData::Truncate(Cardinal NewSize) {
  if (NewSize != 0 && IsCompressed()) {
    SetCompressed(false);
  }
  TruncatePieces(NewSize);
  // An emptied blob must lose the flag, or plain bytes written later would be taken for a header
  // and stream once they exceed 20.
  if (NewSize == 0) {
    FCompressed = false;
  }
}

Cardinal TCompressedBlobData::Read(Cardinal Position, Cardinal Count, void *Dest) {
  if (IsCompressed()) {
    const Cardinal Size = GetSize();
    // Count 0 asks for the whole value, so Dest needs room for Size bytes in that case too.
    if (Position == 0 && (Count == 0 || Count == Size)) {
      auto DestLen = static_cast<Integer>(Size);
      UncompressTo(Dest, DestLen);
      QN_ASSERT(DestLen == static_cast<Integer>(Size), u"Assertion failure");
      return Size;
    }
    // A partial read changes the stored form lastingly; later reads find plain pieces.
    SetCompressed(false);
  }
  return ReadPieces(Position, Count, Dest);
}

void TCompressedBlobData::Write(Cardinal Position, Cardinal Count, const void *Source) {
  if (IsCompressed()) {
    if (Position == 0 && Count == GetSize()) {
      // The old value is replaced entirely, so it is dropped without being unpacked. If the new
      // one stays plain, control falls through to WritePieces.
      TruncatePieces(0);
      FCompressed = false;
      if (Count > MinCompressSize && CompressFrom(Source, Count)) {
        return;
      }
    } else {
      SetCompressed(false);
    }
  }
  WritePieces(Position, Count, Source);
}

void TCompressedBlobData::CopyTo(TRkBlobData *Dest) {
  auto *Compressed = dynamic_cast<TCompressedBlobData *>(Dest);
  if (Compressed == nullptr) {
    PrepareRawAccess();  // a plain piece list cannot hold the compressed form
  }
  // The base copy cannot see the flag, so it is carried over here; without it the target would
  // take header and stream for plain data.
  const bool WasCompressed = FCompressed;
  TRkBlobData::CopyTo(Dest);
  if (Compressed != nullptr) {
    Compressed->FCompressed = WasCompressed;
  }
}

// ---- TCompressedBlob ------------------------------------------------------------------

TCompressedBlob::TCompressedBlob(bool IsUnicode) : TBlob(IsUnicode, new TCompressedBlobData) {}

TBlob *TCompressedBlob::CreateClone() const { return new TCompressedBlob(FIsUnicode); }

// Creating the derived class is what lets the cast in CompressedData succeed.
TRkBlobData *TCompressedBlob::CreateBlobData() const { return new TCompressedBlobData; }

bool TCompressedBlob::Compressed() const noexcept {
  TCompressedBlobData *Data = CompressedData();
  return Data != nullptr && Data->IsCompressed();
}

void TCompressedBlob::SetCompressed(bool Value) {
  CheckBlob();
  BeforeRead();
  if (TCompressedBlobData *Data = CompressedData(); Data != nullptr) {
    Data->SetCompressed(Value);
  }
}

Cardinal TCompressedBlob::CompressedSize() const {
  TCompressedBlobData *Data = CompressedData();
  if (Data == nullptr) {
    throw Exception("Blob is not compressed");
  }
  return Data->GetCompressedSize();
}

}  // namespace qn
