/*
 * Stores a value as a doubly linked list of heap pieces, each a header with a capacity (Size) and
 * a fill level (Used), followed by its bytes. TRkBlobData edits that list; a piece's tag tells
 * which list holds it, and zero means unlisted. TBlob adds the text encoding, shared ownership by
 * reference count and one undo copy: a content change first calls SaveToRollbackIfNeeded, then
 * alters FData; Commit drops the copy and Cancel puts it back. Text access and file transfer run
 * on top of Read and Write.
 */
#include "rowstore/Blob.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

constexpr size_t HeaderSize = PieceHeaderLayout::HeaderSize;
// Keeps header plus data within what an Integer can count.
constexpr uint64_t MaxPieceSize = std::numeric_limits<Integer>::max() - HeaderSize;
constexpr uint16_t CR = 0x0D;
constexpr uint16_t LF = 0x0A;

std::atomic<uint32_t> GLastTag{0};

// Each piece list gets its own non-zero tag; pieces carry it while listed.
Integer NewTag() noexcept {
  for (;;) {
    // The counter can wrap to 0, which marks an unlisted piece, so that value is skipped. Relaxed
    // order is enough because only the number itself matters, not other memory around it.
    auto Tag = static_cast<Integer>(GLastTag.fetch_add(1, std::memory_order_relaxed) + 1);
    if (Tag != 0) {
      return Tag;
    }
  }
}

// PieceCapacity: a size for a new piece, refused past what a piece can describe.
Integer PieceCapacity(uint64_t Size) {
  if (Size > MaxPieceSize) {
    throw EOutOfMemory("Out of memory");
  }
  return static_cast<Integer>(Size);
}

void FreePieceMemory(PPieceHeader Piece) noexcept { Marshal::FreeHGlobal(Piece); }

// Sequential reader over the bytes of a piece list.
class TPieceReader {
 public:
  // Skip runs here and after each byte taken, so FPiece is either null or has an unread byte at
  // FOffset. AtEnd and Next rely on this, and empty pieces need no case of their own there.
  explicit TPieceReader(PPieceHeader First) noexcept : FPiece(First) { Skip(); }

  bool AtEnd() const noexcept { return FPiece == nullptr; }
  bool Next(uint8_t &B) noexcept {
    if (FPiece == nullptr) {
      return false;
    }
    B = FPiece->Data()[FOffset++];
    Skip();
    return true;
  }
  // Peek: the byte K places ahead (0 = the next one), false past the end.
  bool Peek(size_t K, uint8_t &B) const noexcept {
    PPieceHeader P = FPiece;
    // With pieces of 3 and 2 bytes and FOffset 2, K = 1 gives offset 3, which the loop turns into
    // byte 0 of the second piece.
    size_t Offset = static_cast<size_t>(FOffset) + K;
    while (P != nullptr && Offset >= static_cast<size_t>(P->Used())) {
      Offset -= static_cast<size_t>(P->Used());
      P = P->Next();
    }
    if (P == nullptr) {
      return false;
    }
    B = P->Data()[Offset];
    return true;
  }
  bool NextUnit(uint16_t &U) noexcept {
    uint8_t Lo = 0, Hi = 0;
    // The second byte is checked before the first is consumed, so a failed call leaves the reader
    // where it was. The two bytes may lie in different pieces.
    if (!Peek(1, Hi)) {
      return false;  // a trailing odd byte is not a character
    }
    Next(Lo);
    Next(Hi);
    U = static_cast<uint16_t>(Lo | (Hi << 8));
    return true;
  }
  bool PeekUnit(uint16_t &U) const noexcept {
    uint8_t Lo = 0, Hi = 0;
    if (!Peek(0, Lo) || !Peek(1, Hi)) {
      return false;
    }
    U = static_cast<uint16_t>(Lo | (Hi << 8));
    return true;
  }

 private:
  void Skip() noexcept {
    while (FPiece != nullptr && FOffset >= FPiece->Used()) {
      FPiece = FPiece->Next();
      FOffset = 0;
    }
  }

  PPieceHeader FPiece;
  Integer FOffset = 0;
};

// NextUtf16Char: one character of UTF-16 content: its byte length there and in UTF-8
// (a lone surrogate becomes U+FFFD, 3 bytes, as the text conversion writes it).
bool NextUtf16Char(TPieceReader &R, uint32_t &UniBytes, uint32_t &AnsiBytes) noexcept {
  uint16_t U = 0;
  if (!R.NextUnit(U)) {
    return false;
  }
  uint16_t Low = 0;
  // The low half is only peeked at until the pair is confirmed. A high surrogate without a partner
  // counts alone, and the unit after it is read as a character of its own.
  if (U >= 0xD800 && U <= 0xDBFF && R.PeekUnit(Low) && Low >= 0xDC00 && Low <= 0xDFFF) {
    R.NextUnit(Low);
    UniBytes = 4;
    AnsiBytes = 4;
    return true;
  }
  UniBytes = 2;
  // U+0041 takes 1 byte in UTF-8, U+00E9 takes 2 and U+20AC takes 3. A lone surrogate falls into
  // the last case, which matches the 3 bytes of U+FFFD.
  AnsiBytes = U < 0x80 ? 1 : (U < 0x800 ? 2 : 3);
  return true;
}

// NextUtf8Char: one character of UTF-8 content: its byte length there and in UTF-16.
// Each ill-formed subsequence counts as one U+FFFD, as the text conversion decodes it.
bool NextUtf8Char(TPieceReader &R, uint32_t &AnsiBytes, uint32_t &UniBytes) noexcept {
  uint8_t B = 0;
  if (!R.Next(B)) {
    return false;
  }
  AnsiBytes = 1;
  UniBytes = 2;
  uint32_t Len = 0;
  // Lo and Hi bound the second byte only. The narrower ranges after E0 and F0 shut out overlong
  // forms, the one after ED shuts out surrogates, and the one after F4 shuts out values above
  // U+10FFFF.
  uint8_t Lo = 0x80, Hi = 0xBF;
  if (B >= 0xC2 && B <= 0xDF) {
    Len = 2;
  } else if (B >= 0xE0 && B <= 0xEF) {
    Len = 3;
    Lo = B == 0xE0 ? 0xA0 : 0x80;
    Hi = B == 0xED ? 0x9F : 0xBF;
  } else if (B >= 0xF0 && B <= 0xF4) {
    Len = 4;
    Lo = B == 0xF0 ? 0x90 : 0x80;
    Hi = B == 0xF4 ? 0x8F : 0xBF;
  } else {
    return true;
  }
  uint32_t J = 1;
  // J ends as the number of bytes that fit together. E2 82 41 stops at J = 2, so two bytes count
  // as one replacement character and 41 is left for the next call.
  for (; J < Len; ++J) {
    uint8_t T = 0;
    if (!R.Peek(J - 1, T) || (J == 1 ? (T < Lo || T > Hi) : (T & 0xC0) != 0x80)) {
      break;
    }
  }
  for (uint32_t K = 1; K < J; ++K) {
    R.Next(B);
  }
  AnsiBytes = J;
  // Only a complete four-byte sequence needs a surrogate pair; a shorter or broken one yields a
  // single UTF-16 unit.
  UniBytes = J == 4 ? 4 : 2;
  return true;
}

[[noreturn]] void InvalidBlobPosition() { throw Exception("Invalid BLOB position"); }

}  // namespace

// ---- TRkBlobData ----------------------------------------------------------------------

TRkBlobData::TRkBlobData() : FTag(NewTag()) {}

TRkBlobData::~TRkBlobData() { FreeAllPieces(); }

void TRkBlobData::AllocPiece(PPieceHeader &Piece, Integer Size) {
  QN_ASSERT(Size > 0, u"Assertion failure");
  // The new piece is unlisted and its data bytes are uninitialised. The caller owns it until
  // AppendPiece puts it on a list.
  Piece = static_cast<PPieceHeader>(Marshal::AllocHGlobal(static_cast<NativeInt>(HeaderSize) + Size));
  Piece->SetBlob(0);
  Piece->SetSize(Size);
  Piece->SetUsed(0);
  Piece->SetPrev(nullptr);
  Piece->SetNext(nullptr);
}

PPieceHeader TRkBlobData::LastPiece() const noexcept {
  // No tail pointer is kept, so each append walks the whole list.
  PPieceHeader P = FFirstPiece;
  while (P != nullptr && P->Next() != nullptr) {
    P = P->Next();
  }
  return P;
}

void TRkBlobData::AppendPiece(PPieceHeader Piece) {
  // From here on the list owns the piece and FreeAllPieces will release it. The tag is what later
  // lets DeletePiece and ReallocPiece confirm that the piece belongs to this object.
  Piece->SetBlob(FTag);
  Piece->SetNext(nullptr);
  PPieceHeader Last = LastPiece();
  Piece->SetPrev(Last);
  if (Last != nullptr) {
    Last->SetNext(Piece);
  } else {
    FFirstPiece = Piece;
  }
}

void TRkBlobData::DeletePiece(PPieceHeader Piece) {
  // Unlinking a piece of another list could overwrite this object's FFirstPiece, hence the tag
  // check. The piece's memory stays allocated and goes back to the caller.
  QN_ASSERT(Piece->Blob() == FTag, u"Assertion failure");
  if (Piece->Prev() != nullptr) {
    Piece->Prev()->SetNext(Piece->Next());
  } else {
    FFirstPiece = Piece->Next();
  }
  if (Piece->Next() != nullptr) {
    Piece->Next()->SetPrev(Piece->Prev());
  }
  Piece->SetPrev(nullptr);
  Piece->SetNext(nullptr);
  Piece->SetBlob(0);
}

void TRkBlobData::FreePiece(PPieceHeader Piece) {
  // A listed piece must be unlinked first, or its neighbours would keep pointers to released
  // memory.
  if (Piece->Blob() != 0) {
    DeletePiece(Piece);
  }
  FreePieceMemory(Piece);
}

void TRkBlobData::ReallocPiece(PPieceHeader &Piece, Integer Size) {
  QN_ASSERT(Size >= 0, u"Assertion failure");
  // Size 0 releases the piece and nulls the caller's pointer, so the pointer must be tested before
  // further use.
  if (Size == 0) {
    FreePiece(Piece);
    Piece = nullptr;
    return;
  }
  if (Size == Piece->Size()) {
    return;
  }
  const bool Listed = Piece->Blob() != 0;
  QN_ASSERT(!Listed || Piece->Blob() == FTag, u"Assertion failure");
  // The block may move, which leaves the neighbours' links, or FFirstPiece, pointing at the old
  // address; they are set again below. The tag and links inside the header move along with the
  // block.
  Piece = static_cast<PPieceHeader>(Marshal::ReallocHGlobal(Piece, static_cast<NativeInt>(HeaderSize) + Size));
  Piece->SetSize(Size);
  if (Piece->Used() > Size) {
    Piece->SetUsed(Size);
  }
  if (Listed) {
    if (Piece->Prev() != nullptr) {
      Piece->Prev()->SetNext(Piece);
    } else {
      FFirstPiece = Piece;
    }
    if (Piece->Next() != nullptr) {
      Piece->Next()->SetPrev(Piece);
    }
  }
}

void TRkBlobData::CompressPiece(PPieceHeader &Piece) {
  // A piece with no used bytes is shrunk to 0, which means it is freed and Piece becomes null.
  if (Piece->Used() < Piece->Size()) {
    ReallocPiece(Piece, Piece->Used());
  }
}

void TRkBlobData::FreeAllPieces() noexcept {
  PPieceHeader P = FFirstPiece;
  while (P != nullptr) {
    PPieceHeader Next = P->Next();
    FreePieceMemory(P);
    P = Next;
  }
  FFirstPiece = nullptr;
}

Cardinal TRkBlobData::GetDataSize() const noexcept {
  // Counts used bytes, not capacity, and walks the whole list on each call.
  uint64_t Size = 0;
  for (PPieceHeader P = FFirstPiece; P != nullptr; P = P->Next()) {
    Size += static_cast<uint64_t>(P->Used());
  }
  return static_cast<Cardinal>(Size);
}

Cardinal TRkBlobData::GetSize() { return GetDataSize(); }

void TRkBlobData::SetSize(Cardinal Value) { SetSizePieces(Value); }

// Growing from 5 to 12 bytes with one piece of capacity 8 leaves 7 missing: 3 zeros fill that
// piece and a new piece of exactly 4 takes the rest. Existing bytes do not move.
void TRkBlobData::SetSizePieces(Cardinal Value) {
  const Cardinal Size = GetDataSize();
  if (Value < Size) {
    TruncatePieces(Value);
    return;
  }
  uint64_t Missing = Value - Size;
  if (Missing == 0) {
    return;
  }
  // The zeros go right after the data: empty pieces behind it are dropped and the spare
  // room of the last piece is filled first, so that later writes see one run of bytes.
  PPieceHeader LastUsed = nullptr;
  for (PPieceHeader P = FFirstPiece; P != nullptr; P = P->Next()) {
    if (P->Used() > 0) {
      LastUsed = P;
    }
  }
  PPieceHeader P = LastUsed != nullptr ? LastUsed->Next() : FFirstPiece;
  while (P != nullptr) {
    PPieceHeader Next = P->Next();
    FreePiece(P);
    P = Next;
  }
  if (LastUsed != nullptr && LastUsed->Used() < LastUsed->Size()) {
    auto N = static_cast<Integer>(std::min<uint64_t>(Missing, uint64_t(LastUsed->Size() - LastUsed->Used())));
    std::memset(LastUsed->Data() + LastUsed->Used(), 0, static_cast<size_t>(N));
    LastUsed->SetUsed(LastUsed->Used() + N);
    Missing -= static_cast<uint64_t>(N);
  }
  if (Missing > 0) {
    PPieceHeader Piece = nullptr;
    AllocPiece(Piece, PieceCapacity(Missing));
    std::memset(Piece->Data(), 0, static_cast<size_t>(Missing));
    Piece->SetUsed(Piece->Size());
    AppendPiece(Piece);
  }
}

void TRkBlobData::Truncate(Cardinal NewSize) { TruncatePieces(NewSize); }

void TRkBlobData::TruncatePieces(Cardinal NewSize) {
  // Freeing the list leaves FIsNull alone, so a blob cut to 0 bytes is empty but not thereby null.
  // Clear is the call that also sets the flag.
  if (NewSize == 0) {
    FreeAllPieces();
    return;
  }
  uint64_t Before = 0;
  bool Cut = false;
  // With three pieces of 4 bytes and NewSize 6, the second keeps 2 and the third 0. Cut pieces
  // stay listed with their capacity. A NewSize beyond the data changes nothing.
  for (PPieceHeader P = FFirstPiece; P != nullptr; P = P->Next()) {
    if (Cut) {
      P->SetUsed(0);
    } else if (Before + static_cast<uint64_t>(P->Used()) >= NewSize) {
      P->SetUsed(static_cast<Integer>(NewSize - Before));
      Cut = true;
    } else {
      Before += static_cast<uint64_t>(P->Used());
    }
  }
}

void TRkBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

Cardinal TRkBlobData::Read(Cardinal Position, Cardinal Count, void *Dest) { return ReadPieces(Position, Count, Dest); }

Cardinal TRkBlobData::ReadPieces(Cardinal Position, Cardinal Count, void *Dest) const {
  if (FFirstPiece == nullptr) {
    return 0;
  }
  const Cardinal Size = GetDataSize();
  if (Position >= Size) {
    return 0;
  }
  // Count 0 asks for everything from Position to the end, so Dest must have room for that. A
  // longer Count is cut to what is there.
  if (Count == 0 || Count > Size - Position) {
    Count = Size - Position;
  }
  auto *Out = static_cast<uint8_t *>(Dest);
  uint64_t Start = 0;
  uint64_t Cur = Position;
  uint64_t Left = Count;
  for (PPieceHeader P = FFirstPiece; P != nullptr && Left > 0; P = P->Next()) {
    const auto Used = static_cast<uint64_t>(P->Used());
    // With pieces of 4 and 4 bytes, Position 3 and Count 3 take 1 byte from the first piece and 2
    // from the second.
    if (Cur < Start + Used) {
      const uint64_t Offset = Cur - Start;
      const uint64_t N = std::min(Used - Offset, Left);
      std::memcpy(Out, P->Data() + Offset, static_cast<size_t>(N));
      Out += N;
      Cur += N;
      Left -= N;
    }
    Start += Used;
  }
  return Count;
}

void TRkBlobData::Write(Cardinal Position, Cardinal Count, const void *Source) { WritePieces(Position, Count, Source); }

void TRkBlobData::WritePieces(Cardinal Position, Cardinal Count, const void *Source) {
  // Set before the Count test, so that writing zero bytes turns a null value into an empty one.
  FIsNull = false;
  if (Count == 0) {
    return;
  }
  // A Position past the end is pulled back to the end, so the bytes are appended and no gap
  // arises.
  const uint64_t Pos = std::min<uint64_t>(Position, GetDataSize());
  const uint64_t End = Pos + Count;
  const auto *Src = static_cast<const uint8_t *>(Source);
  uint64_t Cur = Pos;
  uint64_t Start = 0;
  PPieceHeader P = FFirstPiece;
  while (Cur < End) {
    if (P == nullptr) {
      // A write smaller than the configured piece size gets a piece of exactly Count bytes. With a
      // piece size of 1000, writing 2500 bytes into an empty blob makes three pieces of 1000, the
      // last half full.
      Integer Cap = std::max(FPieceSize, FLargePieceSize);
      if (Cap <= 0 || Count < static_cast<Cardinal>(Cap)) {
        Cap = PieceCapacity(Count);
      }
      AllocPiece(P, Cap);
      AppendPiece(P);
    }
    const auto Used = static_cast<uint64_t>(P->Used());
    const auto Cap = static_cast<uint64_t>(P->Size());
    if (Start + Cap > Cur) {
      const uint64_t Offset = Cur - Start;
      QN_ASSERT(Offset <= Used, u"Assertion failure");
      const uint64_t N = std::min(Cap - Offset, End - Cur);
      std::memcpy(P->Data() + Offset, Src + (Cur - Pos), static_cast<size_t>(N));
      Cur += N;
      if (Offset + N > Used) {
        P->SetUsed(static_cast<Integer>(Offset + N));
      }
    }
    Start += static_cast<uint64_t>(P->Used());
    P = P->Next();
  }
}

void TRkBlobData::Compress() {
  PPieceHeader P = FFirstPiece;
  while (P != nullptr) {
    // Fetched first because CompressPiece may free or move the current piece.
    PPieceHeader Next = P->Next();
    CompressPiece(P);
    P = Next;
  }
}

void TRkBlobData::Defrag(Cardinal MinPieceSize) {
  const uint64_t Total = GetDataSize();
  if (Total == 0) {
    FreeAllPieces();
    return;
  }
  // Total caps the target, so a MinPieceSize larger than the data simply joins everything into one
  // piece, as 0 does.
  const uint64_t Target = MinPieceSize == 0 ? Total : std::min<uint64_t>(MinPieceSize, Total);
  uint64_t Remaining = Total;
  PPieceHeader P = FFirstPiece;
  while (P != nullptr) {
    const auto Used = static_cast<uint64_t>(P->Used());
    if (Used == 0) {
      PPieceHeader Next = P->Next();
      FreePiece(P);
      P = Next;
      continue;
    }
    // A piece stays as it is when it is large enough or holds all the data that is left. With
    // pieces of 3, 5 and 4 bytes and a target of 8, the first two join and the last 4 stay.
    if (Used >= Target || Used == Remaining) {
      Remaining -= Used;
      P = P->Next();
      continue;
    }
    // Fill this piece by moving bytes forward from the pieces after it.
    const uint64_t Want = std::min(Target, Remaining);
    // ReallocPiece may move the piece; it updates P and the links, so the loop below can go on
    // from P.
    if (static_cast<uint64_t>(P->Size()) < Want) {
      ReallocPiece(P, PieceCapacity(Want));
    }
    // Remaining covers P and all pieces after it, so enough bytes follow to reach Want. A donor
    // gives its front bytes, closes the hole by moving the rest down, and is freed once empty.
    while (static_cast<uint64_t>(P->Used()) < Want) {
      PPieceHeader Q = P->Next();
      QN_ASSERT(Q != nullptr, u"Assertion failure");
      const auto QUsed = static_cast<uint64_t>(Q->Used());
      const uint64_t N = std::min(Want - static_cast<uint64_t>(P->Used()), QUsed);
      std::memcpy(P->Data() + P->Used(), Q->Data(), static_cast<size_t>(N));
      std::memmove(Q->Data(), Q->Data() + N, static_cast<size_t>(QUsed - N));
      Q->SetUsed(static_cast<Integer>(QUsed - N));
      P->SetUsed(P->Used() + static_cast<Integer>(N));
      if (Q->Used() == 0) {
        FreePiece(Q);
      }
    }
    Remaining -= static_cast<uint64_t>(P->Used());
    P = P->Next();
  }
}

void TRkBlobData::CopyTo(TRkBlobData *Dest) {
  Dest->Truncate(0);
  Dest->FIsNull = FIsNull;
  if (FFirstPiece == nullptr) {
    return;
  }
  // Dest receives the original pieces, while this object keeps a duplicate joined into one piece.
  // The duplicate is built before any piece changes hands, so a failed allocation leaves this
  // object's list whole.
  const uint64_t Total = GetDataSize();
  PPieceHeader Copy = nullptr;
  if (Total > 0) {
    AllocPiece(Copy, PieceCapacity(Total));
    ReadPieces(0, static_cast<Cardinal>(Total), Copy->Data());
    Copy->SetUsed(Copy->Size());
  }
  Dest->FreeAllPieces();
  Dest->FFirstPiece = FFirstPiece;
  for (PPieceHeader P = FFirstPiece; P != nullptr; P = P->Next()) {
    // The pieces now belong to Dest's list, and its tag checks would fail on the old number.
    P->SetBlob(Dest->FTag);
  }
  FFirstPiece = nullptr;
  if (Copy != nullptr) {
    AppendPiece(Copy);
  }
}

template <bool Wide>
void TRkBlobData::ConvertLineEnds(bool AddCR) {
  PrepareRawAccess();
  if (FFirstPiece == nullptr) {
    return;
  }
  // The old pieces are taken off the list and released as they are read; the converted
  // text goes into new pieces.
  PPieceHeader In = FFirstPiece;
  FFirstPiece = nullptr;
  uint64_t Left = 0;
  // Left counts the bytes not yet read and is used to size the output pieces.
  for (PPieceHeader P = In; P != nullptr; P = P->Next()) {
    Left += static_cast<uint64_t>(P->Used());
  }
  constexpr uint64_t UnitSize = Wide ? 2 : 1;
  PPieceHeader Out = nullptr;
  auto NewOutPiece = [&] {
    // Left no longer includes the unit in hand, so it is added back. Adding CRs can double the
    // text: with pieces of 1000, 10 bytes to go reserve 20 and 600 reserve 1000. Removing never
    // needs more than what is left. An estimate that proves too small just leads to another piece.
    const uint64_t ToConvert = Left + UnitSize;
    uint64_t Cap = static_cast<uint64_t>(std::max(FPieceSize, Integer{0}));
    if (AddCR) {
      if (ToConvert < Cap / 2) {
        Cap = 2 * ToConvert;
      }
    } else {
      Cap = std::min(Cap, ToConvert);
    }
    PPieceHeader P = nullptr;
    AllocPiece(P, PieceCapacity(std::max<uint64_t>(Cap, 2 * UnitSize)));
    AppendPiece(P);
    Out = P;
  };
  auto EmitByte = [&](uint8_t B) {
    // Space is checked per byte, so a 16-bit unit may be split between two pieces; the readers
    // cope with that.
    if (Out == nullptr || Out->Used() == Out->Size()) {
      NewOutPiece();
    }
    Out->Data()[Out->Used()] = B;
    Out->SetUsed(Out->Used() + 1);
  };
  auto Emit = [&](uint16_t U) {
    EmitByte(static_cast<uint8_t>(U & 0xFF));
    if constexpr (Wide) {
      EmitByte(static_cast<uint8_t>(U >> 8));
    }
  };

  // These four live outside the piece loop because a line end or a 16-bit unit can straddle two
  // pieces.
  bool PrevCR = false;     // adding: the last unit read was a CR
  bool PendingCR = false;  // removing: a CR held back until the next unit is known
  bool HaveOdd = false;
  uint8_t Odd = 0;
  PPieceHeader P = In;
  while (P != nullptr) {
    const uint8_t *Data = P->Data();
    const Integer Used = P->Used();
    for (Integer I = 0; I < Used; ++I) {
      --Left;
      uint16_t U = Data[I];
      if constexpr (Wide) {
        if (!HaveOdd) {
          Odd = Data[I];
          HaveOdd = true;
          continue;
        }
        U = static_cast<uint16_t>(Odd | (Data[I] << 8));
        HaveOdd = false;
      }
      if (AddCR) {
        // An LF that already follows a CR is left alone: LF becomes CR LF, CR LF stays CR LF, so a
        // second run adds nothing to it.
        if (U == LF && !PrevCR) {
          Emit(CR);
        }
        Emit(U);
        PrevCR = U == CR;
      } else {
        // A held CR is dropped only if an LF comes next. CR CR LF becomes CR LF: the second CR
        // releases the first, then is dropped itself.
        if (PendingCR) {
          PendingCR = false;
          if (U == LF) {
            Emit(LF);
            continue;
          }
          Emit(CR);
        }
        if (U == CR) {
          PendingCR = true;
        } else {
          Emit(U);
        }
      }
    }
    PPieceHeader Next = P->Next();
    FreePieceMemory(P);
    P = Next;
  }
  if (AddCR && !Wide && PrevCR) {
    Emit(LF);  // a final CR of 8-bit text ends a line too
  }
  if (PendingCR) {
    Emit(CR);
  }
  // An unpaired last byte of 16-bit content is passed through so that no data is lost.
  if (HaveOdd) {
    EmitByte(Odd);
  }
}

void TRkBlobData::AddCRString() { ConvertLineEnds<false>(true); }
void TRkBlobData::RemoveCRString() { ConvertLineEnds<false>(false); }
void TRkBlobData::AddCRUnicode() { ConvertLineEnds<true>(true); }
void TRkBlobData::RemoveCRUnicode() { ConvertLineEnds<true>(false); }

Cardinal TRkBlobData::GetSizeAnsi() {
  PrepareRawAccess();
  // Sums the UTF-8 length character by character without converting or storing any text.
  TPieceReader R(FFirstPiece);
  uint64_t Size = 0;
  uint32_t Uni = 0, Ansi = 0;
  while (NextUtf16Char(R, Uni, Ansi)) {
    Size += Ansi;
  }
  return static_cast<Cardinal>(Size);
}

Cardinal TRkBlobData::GetSizeUni() {
  PrepareRawAccess();
  TPieceReader R(FFirstPiece);
  uint64_t Size = 0;
  uint32_t Uni = 0, Ansi = 0;
  while (NextUtf8Char(R, Ansi, Uni)) {
    Size += Uni;
  }
  return static_cast<Cardinal>(Size);
}

Cardinal TRkBlobData::TranslatePositionToAnsi(Cardinal Position) {
  PrepareRawAccess();
  TPieceReader R(FFirstPiece);
  uint64_t Ansi = 0, Uni = 0;
  // Position counts bytes of the UTF-8 form, and the answer is the offset in the stored UTF-16. If
  // the text is U+00E9 U+20AC, 2 gives 2 and 5 gives 4, while 3 falls inside the second character
  // and throws.
  while (Ansi < Position) {
    uint32_t UniBytes = 0, AnsiBytes = 0;
    if (!NextUtf16Char(R, UniBytes, AnsiBytes)) {
      InvalidBlobPosition();
    }
    Ansi += AnsiBytes;
    Uni += UniBytes;
  }
  if (Ansi != Position) {
    InvalidBlobPosition();
  }
  return static_cast<Cardinal>(Uni);
}

Cardinal TRkBlobData::TranslatePositionToUni(Cardinal Position) {
  PrepareRawAccess();
  TPieceReader R(FFirstPiece);
  uint64_t Ansi = 0, Uni = 0;
  // The reverse case: Position counts UTF-16 bytes and the answer is an offset in the stored
  // UTF-8. If the text begins with U+20AC, 2 gives 3. A position inside a character or past the
  // end throws.
  while (Uni < Position) {
    uint32_t UniBytes = 0, AnsiBytes = 0;
    if (!NextUtf8Char(R, AnsiBytes, UniBytes)) {
      InvalidBlobPosition();
    }
    Ansi += AnsiBytes;
    Uni += UniBytes;
  }
  if (Uni != Position) {
    InvalidBlobPosition();
  }
  return static_cast<Cardinal>(Ansi);
}

// ---- TBlob ----------------------------------------------------------------------------

TBlob::TBlob(bool IsUnicode) : TBlob(IsUnicode, new TRkBlobData) {}

// Takes over the caller's reference without AddRef, unlike SetData; the destructor releases it.
TBlob::TBlob(bool IsUnicode, TRkBlobData *Data) : FData(Data), FIsUnicode(IsUnicode) {}

TBlob::~TBlob() {
  // In the rollback view FData and FRollback are the same object. Without switching back, it would
  // be released twice and the live data not at all.
  if (FStoredData != nullptr) {
    FData = FStoredData;
    FStoredData = nullptr;
  }
  Test = 0;
  try {
    ReleaseObject(FData);
    ReleaseObject(FRollback);
  } catch (...) {
    // A corrupted count must not escape a destructor.
  }
}

TBlob *TBlob::CreateClone() const { return new TBlob(FIsUnicode); }

TRkBlobData *TBlob::CreateBlobData() const { return new TRkBlobData; }

void TBlob::CheckBlob() const {
  // The destructor zeroes Test, so a call through a stale pointer throws here as long as the
  // memory has not been reused.
  if (Test != BlobAliveGuard) {
    throw Exception("Invalid BLOB");
  }
}

void TBlob::SaveToRollback() {
  if (!FNeedRollback) {
    throw Exception("Blob must be in cached mode");
  }
  TRkBlobData *Rollback = CreateBlobData();
  try {
    // CopyTo hands the present pieces to Rollback and leaves a duplicate in FData. The previous
    // rollback is released only once this has succeeded.
    FData->CopyTo(Rollback);
  } catch (...) {
    Rollback->Release();
    throw;
  }
  ReleaseObject(FRollback);
  FRollback = Rollback;
}

void TBlob::SaveToRollbackIfNeeded() {
  // Only the first change saves a copy. Later ones keep it, so that Cancel returns to the state
  // before the first change.
  if (FNeedRollback && FRollback == nullptr) {
    SaveToRollback();
  }
}

Cardinal TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(Cardinal Value) {
  SaveToRollbackIfNeeded();
  FData->SetSize(Value);
}

void TBlob::SetIsUnicode(bool Value) {
  if (Value != FIsUnicode && GetSize() > 0) {
    // The text must be read while the old flag still tells how the bytes are encoded; it is then
    // stored again in the new encoding.
    String Text = AsString();
    FIsUnicode = Value;
    SetAsString(Text);
    return;
  }
  FIsUnicode = Value;
}

Cardinal TBlob::GetSizeAnsi() {
  QN_ASSERT(FIsUnicode, u"Assertion failure");
  return FData->GetSizeAnsi();
}

Cardinal TBlob::GetSizeUni() {
  QN_ASSERT(!FIsUnicode, u"Assertion failure");
  return FData->GetSizeUni();
}

Cardinal TBlob::TranslatePositionToAnsi(Cardinal Position) {
  QN_ASSERT(FIsUnicode, u"Assertion failure");
  return FData->TranslatePositionToAnsi(Position);
}

Cardinal TBlob::TranslatePositionToUni(Cardinal Position) {
  QN_ASSERT(!FIsUnicode, u"Assertion failure");
  return FData->TranslatePositionToUni(Position);
}

Cardinal TBlob::Read(Cardinal Position, Cardinal Count, void *Dest) {
  CheckBlob();
  BeforeRead();
  return FData->Read(Position, Count, Dest);
}

void TBlob::Write(Cardinal Position, Cardinal Count, const void *Source) {
  CheckBlob();
  SaveToRollbackIfNeeded();
  FData->Write(Position, Count, Source);
}

void TBlob::Clear() {
  // A null value has nothing worth undoing, so no rollback is saved; leftover pieces are just
  // dropped.
  if (FData->IsNull()) {
    if (FData->FirstPiece() != nullptr) {
      FData->Clear();
    }
    return;
  }
  SaveToRollbackIfNeeded();
  FData->Clear();
}

void TBlob::Truncate(Cardinal NewSize) {
  SaveToRollbackIfNeeded();
  FData->Truncate(NewSize);
}

// Saves no rollback, and neither does Compress: both change the piece layout but not the bytes.
void TBlob::Defrag(Cardinal MinPieceSize) { FData->Defrag(MinPieceSize); }

void TBlob::Commit() {
  // Leaves the rollback view first; otherwise FData would still point at the object released next.
  SetUseRollback(false);
  ReleaseObject(FRollback);
  FRollback = nullptr;
}

void TBlob::Cancel() {
  SetUseRollback(false);
  // The rollback's reference passes to FData, so no AddRef is needed, and only the discarded data
  // is released.
  if (FRollback != nullptr) {
    TRkBlobData *Old = FData;
    FData = FRollback;
    FRollback = nullptr;
    Old->Release();
  }
}

void TBlob::SetUseRollback(bool Value) {
  if (Value) {
    // Switches FData to the rollback and parks the live data in FStoredData. Counts do not change,
    // and a repeated call with the same Value has no effect.
    if (FStoredData == nullptr && FRollback != nullptr) {
      FStoredData = FData;
      FData = FRollback;
    }
  } else if (FStoredData != nullptr) {
    FData = FStoredData;
    FStoredData = nullptr;
  }
}

void TBlob::SetData(TRkBlobData *Value) {
  if (Value == FData) {
    return;
  }
  // Refused during the rollback view, because leaving that view overwrites FData and would lose
  // the new reference.
  QN_ASSERT(Value != nullptr && FStoredData == nullptr, u"Assertion failure");
  Value->AddRef();
  TRkBlobData *Old = FData;
  FData = Value;
  Old->Release();
}

TBlob *TBlob::Clone(bool FromRollback, bool CloneData) {
  TBlob *Result = CreateClone();
  try {
    if (FromRollback) {
      // During the rollback view FData already is the rollback. Otherwise the saved copy is used,
      // or the live data if none was saved. The clone shares the object by count; no bytes are
      // copied.
      TRkBlobData *Source = FStoredData != nullptr ? FData : (FRollback != nullptr ? FRollback : FData);
      Result->SetData(Source);
    } else if (CloneData) {
      Result->SetData(FData);
    }
  } catch (...) {
    Result->Release();
    throw;
  }
  return Result;
}

bool TBlob::IsEmpty() {
  BeforeRead();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  BeforeRead();
  return FData->IsNull();
}

void TBlob::Compress() { FData->Compress(); }

void TBlob::AddCR() {
  CheckBlob();
  SaveToRollbackIfNeeded();
  if (FIsUnicode) {
    FData->AddCRUnicode();
  } else {
    FData->AddCRString();
  }
}

void TBlob::RemoveCR() {
  CheckBlob();
  SaveToRollbackIfNeeded();
  if (FIsUnicode) {
    FData->RemoveCRUnicode();
  } else {
    FData->RemoveCRString();
  }
}

Integer TBlob::LargePieceSize() const noexcept { return std::max(FData->PieceSize(), FData->LargePieceSize()); }

void TBlob::Assign(TBlob &Source) {
  if (&Source == this) {
    return;
  }
  Clear();
  // Follows Clear so that there is no old content left to re-encode.
  SetIsUnicode(Source.IsUnicode());
  constexpr Cardinal Chunk = 65536;
  std::unique_ptr<uint8_t[]> Buf(new uint8_t[Chunk]);
  Cardinal Pos = 0;
  for (;;) {
    Cardinal N = Source.Read(Pos, Chunk, Buf.get());
    if (N == 0) {
      break;
    }
    Write(Pos, N, Buf.get());
    Pos += N;
  }
}

namespace {

struct TFileCloser {
  void operator()(std::FILE *F) const noexcept { std::fclose(F); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// Err is fixed at the call, before the string work here can alter errno.
[[noreturn]] void FileError(const char *What, const String &FileName, int Err) {
  throw Exception(AnsiString(What) + " \"" + StringToUtf8(FileName) + "\". " + std::strerror(Err));
}

}  // namespace

void TBlob::LoadFromFile(const String &FileName) {
  TFilePtr F(std::fopen(StringToUtf8(FileName).c_str(), "rb"));
  if (!F) {
    FileError("Cannot open file", FileName, errno);
  }
  // Comes after the open, so a file that cannot be opened leaves the blob as it was.
  Clear();
  // At least 1: with 0 the test for a short read below could not succeed and the loop would not
  // end.
  const auto Chunk = static_cast<size_t>(std::max(PieceSize(), Integer{1}));
  std::unique_ptr<uint8_t[]> Buf(new uint8_t[Chunk]);
  Cardinal Pos = 0;
  for (;;) {
    size_t N = std::fread(Buf.get(), 1, Chunk, F.get());
    if (N > 0) {
      Write(Pos, static_cast<Cardinal>(N), Buf.get());
      Pos += static_cast<Cardinal>(N);
    }
    // A short read means end of file or an error, and only ferror tells them apart.
    if (N < Chunk) {
      if (std::ferror(F.get())) {
        FileError("Cannot read file", FileName, errno);
      }
      break;
    }
  }
}

void TBlob::SaveToFile(const String &FileName) {
  TFilePtr F(std::fopen(StringToUtf8(FileName).c_str(), "wb"));
  if (!F) {
    FileError("Cannot create file", FileName, errno);
  }
  // At least 1, since Read takes a Count of 0 as everything and would overrun the buffer.
  const auto Chunk = static_cast<Cardinal>(std::max(PieceSize(), Integer{1}));
  std::unique_ptr<uint8_t[]> Buf(new uint8_t[Chunk]);
  Cardinal Pos = 0;
  for (;;) {
    Cardinal N = Read(Pos, Chunk, Buf.get());
    if (N == 0) {
      break;
    }
    if (std::fwrite(Buf.get(), 1, N, F.get()) != N) {
      FileError("Cannot write file", FileName, errno);
    }
    Pos += N;
  }
  // Closed by hand because buffered bytes may fail to reach the disk only now; release keeps the
  // deleter from closing the file again.
  if (std::fclose(F.release()) != 0) {
    FileError("Cannot write file", FileName, errno);
  }
}

TBytes TBlob::AsBytes() {
  TBytes Result(GetSize());
  if (!Result.empty()) {
    Result.resize(Read(0, static_cast<Cardinal>(Result.size()), Result.data()));
  }
  return Result;
}

void TBlob::SetAsBytes(const TBytes &Value) {
  Clear();
  // An empty Value still goes through Write, which makes the blob empty instead of null.
  Write(0, static_cast<Cardinal>(Value.size()), Value.data());
}

String TBlob::AsWideString() {
  if (!FIsUnicode) {
    TBytes Bytes = AsBytes();
    return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()));
  }
  const Cardinal Size = GetSize();
  // Rounded up so that an odd byte has room: 5 bytes give 3 units, the last one partly filled over
  // its zero.
  String Result((size_t(Size) + 1) / 2, u'\0');
  if (Size > 0) {
    Read(0, Size, Result.data());
  }
  return Result;
}

void TBlob::SetAsWideString(StringView Value) {
  // Each of the two setters passes the text on only when the encoding is not its own, so they
  // cannot call each other endlessly.
  if (!FIsUnicode) {
    SetAsAnsiString(StringToUtf8(Value));
    return;
  }
  Clear();
  Write(0, static_cast<Cardinal>(Value.size() * 2), Value.data());
}

AnsiString TBlob::AsAnsiString() {
  if (FIsUnicode) {
    return StringToUtf8(AsWideString());
  }
  const Cardinal Size = GetSize();
  AnsiString Result(Size, '\0');
  if (Size > 0) {
    // Shortens the string to the bytes actually delivered, in case Read gives fewer than GetSize
    // announced.
    Result.resize(Read(0, Size, Result.data()));
  }
  return Result;
}

void TBlob::SetAsAnsiString(AnsiStringView Value) {
  if (FIsUnicode) {
    SetAsWideString(Utf8ToString(Value));
    return;
  }
  Clear();
  Write(0, static_cast<Cardinal>(Value.size()), Value.data());
}

}  // namespace qn
