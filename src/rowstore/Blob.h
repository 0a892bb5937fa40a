// Blob values: TRkBlobData keeps a value's bytes in a list of heap pieces; TBlob adds the
// rollback copy, sharing with clones and the 8-bit / UTF-16 text views.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/SharedObject.h"
#include "base/Unaligned.h"
#include "runtime/System.h"

namespace qn {

// Byte offsets of a piece header (packed, 30 bytes); the data follows.
namespace PieceHeaderLayout {
constexpr size_t Blob = 0;   // 32-bit tag of the owning list, 0 when unlisted
constexpr size_t Size = 4;   // 32-bit capacity of the data part
constexpr size_t Used = 8;   // 32-bit bytes in use
constexpr size_t Prev = 12;  // PPieceHeader
constexpr size_t Next = 20;  // PPieceHeader
constexpr size_t Test = 28;  // 16-bit, unused by the blob code
constexpr size_t HeaderSize = 30;
}  // namespace PieceHeaderLayout

struct TPieceHeader;
using PPieceHeader = TPieceHeader *;

// TPieceHeader: raw bytes with accessors (alignment 1).
struct TPieceHeader {
  uint8_t Raw[PieceHeaderLayout::HeaderSize];

  Integer Blob() const noexcept { return LoadUnaligned<Integer>(Raw + PieceHeaderLayout::Blob); }
  void SetBlob(Integer V) noexcept { StoreUnaligned(Raw + PieceHeaderLayout::Blob, V); }
  Integer Size() const noexcept { return LoadUnaligned<Integer>(Raw + PieceHeaderLayout::Size); }
  void SetSize(Integer V) noexcept { StoreUnaligned(Raw + PieceHeaderLayout::Size, V); }
  Integer Used() const noexcept { return LoadUnaligned<Integer>(Raw + PieceHeaderLayout::Used); }
  void SetUsed(Integer V) noexcept { StoreUnaligned(Raw + PieceHeaderLayout::Used, V); }
  PPieceHeader Prev() const noexcept { return LoadUnaligned<PPieceHeader>(Raw + PieceHeaderLayout::Prev); }
  void SetPrev(PPieceHeader V) noexcept { StoreUnaligned(Raw + PieceHeaderLayout::Prev, V); }
  PPieceHeader Next() const noexcept { return LoadUnaligned<PPieceHeader>(Raw + PieceHeaderLayout::Next); }
  void SetNext(PPieceHeader V) noexcept { StoreUnaligned(Raw + PieceHeaderLayout::Next, V); }
  // (Addressed from the piece, not from Raw: the data lies past the header's bytes.)
  uint8_t *Data() noexcept { return reinterpret_cast<uint8_t *>(this) + PieceHeaderLayout::HeaderSize; }
  const uint8_t *Data() const noexcept {
    return reinterpret_cast<const uint8_t *>(this) + PieceHeaderLayout::HeaderSize;
  }
};

static_assert(sizeof(TPieceHeader) == PieceHeaderLayout::HeaderSize);
static_assert(alignof(TPieceHeader) == 1);

// PieceData: the data of a piece (nullptr for nullptr).
inline uint8_t *PieceData(PPieceHeader Piece) noexcept { return Piece != nullptr ? Piece->Data() : nullptr; }

// Default piece capacities: a default piece with its header takes 64 KB.
constexpr Integer DefaultPieceSize = 65536 - static_cast<Integer>(PieceHeaderLayout::HeaderSize);
constexpr Integer DefaultLargePieceSize = 1114082;

// TRkBlobData: the piece list of one value. Sizes and positions are bytes.
class TRkBlobData : public TSharedObject {
 public:
  TRkBlobData();
  ~TRkBlobData() override;

  virtual Cardinal GetSize();
  virtual void SetSize(Cardinal Value);
  virtual void Clear();
  virtual void Truncate(Cardinal NewSize);
  // Read: copies up to Count bytes from Position (Count 0: up to the end) and returns
  // the number copied; 0 when Position is at or past the end.
  virtual Cardinal Read(Cardinal Position, Cardinal Count, void *Dest);
  // Write: writes Count bytes at Position, which is cut to the size (a write past the
  // end appends).
  virtual void Write(Cardinal Position, Cardinal Count, const void *Source);
  // CopyTo: Dest takes this value's pieces; this value keeps one fresh piece with the
  // same bytes.
  virtual void CopyTo(TRkBlobData *Dest);

  // GetDataSize: the bytes held in the pieces.
  Cardinal GetDataSize() const noexcept;
  bool IsEmpty() const noexcept { return FFirstPiece == nullptr || FFirstPiece->Used() == 0; }
  bool IsNull() const noexcept { return FIsNull && IsEmpty(); }
  // Compress: shrinks every piece to its used bytes, dropping empty pieces.
  void Compress();
  // Defrag: joins pieces so that each holds at least MinPieceSize bytes (0: one piece).
  void Defrag(Cardinal MinPieceSize = 0);

  // Line ends: AddCR turns a lone LF into CR LF, RemoveCR turns CR LF into LF, across
  // piece boundaries; the String forms read 8-bit text, the Unicode forms UTF-16.
  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();

  // GetSizeAnsi: the size of the UTF-16 content once converted to the ANSI code page.
  Cardinal GetSizeAnsi();
  // GetSizeUni: the size of the 8-bit content once converted to UTF-16.
  Cardinal GetSizeUni();
  // TranslatePositionToAnsi: the UTF-16 byte position that matches a byte position in
  // the ANSI form of the content; "Invalid BLOB position" inside a character or past
  // the end.
  Cardinal TranslatePositionToAnsi(Cardinal Position);
  // TranslatePositionToUni: the 8-bit byte position that matches a byte position in the
  // UTF-16 form of the content; the same failure.
  Cardinal TranslatePositionToUni(Cardinal Position);

  // Piece operations. AllocPiece: an unlisted piece of Size bytes (Size > 0).
  static void AllocPiece(PPieceHeader &Piece, Integer Size);
  // ReallocPiece: resizes a piece (0 frees it and sets Piece to nullptr).
  void ReallocPiece(PPieceHeader &Piece, Integer Size);
  void FreePiece(PPieceHeader Piece);
  void AppendPiece(PPieceHeader Piece);
  void DeletePiece(PPieceHeader Piece);
  // CompressPiece: shrinks a piece to its used bytes (an empty piece is freed).
  void CompressPiece(PPieceHeader &Piece);

  PPieceHeader FirstPiece() const noexcept { return FFirstPiece; }
  Integer PieceSize() const noexcept { return FPieceSize; }
  void SetPieceSize(Integer Value) noexcept { FPieceSize = Value; }
  Integer LargePieceSize() const noexcept { return FLargePieceSize; }
  void SetLargePieceSize(Integer Value) noexcept { FLargePieceSize = Value; }
  Integer Tag() const noexcept { return FTag; }

 protected:
  // PrepareRawAccess: called before the operations that read the pieces as text; a
  // compressed value turns plain here.
  virtual void PrepareRawAccess() {}
  void TruncatePieces(Cardinal NewSize);
  void WritePieces(Cardinal Position, Cardinal Count, const void *Source);
  Cardinal ReadPieces(Cardinal Position, Cardinal Count, void *Dest) const;
  void SetSizePieces(Cardinal Value);
  void FreeAllPieces() noexcept;
  PPieceHeader LastPiece() const noexcept;

  PPieceHeader FFirstPiece = nullptr;
  Integer FPieceSize = DefaultPieceSize;
  Integer FLargePieceSize = DefaultLargePieceSize;
  bool FIsNull = true;

 private:
  template <bool Wide>
  void ConvertLineEnds(bool AddCR);

  Integer FTag;
};

// TBlob: a large value; the data object may be shared with clones.
class TBlob : public TSharedObject {
 public:
  explicit TBlob(bool IsUnicode = false);
  ~TBlob() override;

  // CreateClone: a new empty blob of this class with the same Unicode flag (one reference,
  // owned by the caller).
  virtual TBlob *CreateClone() const;
  virtual TRkBlobData *CreateBlobData() const;
  virtual void BeforeRead() {}
  // SaveToRollback: keeps the current data as the rollback copy; "Blob must be in
  // cached mode" unless rollback is enabled.
  virtual void SaveToRollback();
  virtual Cardinal GetSize();
  virtual void SetSize(Cardinal Value);
  virtual void SetIsUnicode(bool Value);
  virtual Cardinal GetSizeAnsi();
  virtual Cardinal GetSizeUni();
  virtual void FreeBlob() {}
  virtual Cardinal Read(Cardinal Position, Cardinal Count, void *Dest);
  virtual void Write(Cardinal Position, Cardinal Count, const void *Source);
  virtual void Clear();
  virtual void Truncate(Cardinal NewSize);
  virtual void Defrag(Cardinal MinPieceSize = 0);
  // Commit: drops the rollback copy. Cancel: returns to it.
  virtual void Commit();
  virtual void Cancel();

  // Clone: a new blob (one reference, owned by the caller) sharing this blob's rollback
  // data (FromRollback; its data when there is no rollback copy) or its data (CloneData),
  // else empty.
  TBlob *Clone(bool FromRollback = false, bool CloneData = true);
  bool IsEmpty();
  bool IsNull();
  void Compress();
  void AddCR();
  void RemoveCR();
  // LoadFromFile / SaveToFile: the whole value from / to a file (replaced when it exists).
  void LoadFromFile(const String &FileName);
  void SaveToFile(const String &FileName);
  // Assign: a copy of Source's bytes and Unicode flag.
  void Assign(TBlob &Source);
  TRkBlobData *GetData() const noexcept { return FData; }
  // SetData: shares Value (adds a reference) in place of the current data.
  void SetData(TRkBlobData *Value);
  void EnableRollback() noexcept { FNeedRollback = true; }
  bool RollbackEnabled() const noexcept { return FNeedRollback; }
  bool CanRollback() const noexcept { return FRollback != nullptr; }
  bool UseRollback() const noexcept { return FStoredData != nullptr; }
  void SetUseRollback(bool Value);
  Cardinal TranslatePositionToAnsi(Cardinal Position);
  Cardinal TranslatePositionToUni(Cardinal Position);
  PPieceHeader FirstPiece() const noexcept { return FData->FirstPiece(); }

  Cardinal Size() { return GetSize(); }
  bool IsUnicode() const noexcept { return FIsUnicode; }
  Integer PieceSize() const noexcept { return FData->PieceSize(); }
  void SetPieceSize(Integer Value) noexcept { FData->SetPieceSize(Value); }
  Integer LargePieceSize() const noexcept;
  void SetLargePieceSize(Integer Value) noexcept { FData->SetLargePieceSize(Value); }

  // Text views: AsBytes is the bytes; AsWideString / AsString the UTF-16 text (an 8-bit
  // blob decoded from the ANSI code page); AsAnsiString the 8-bit text (a UTF-16 blob
  // encoded to the ANSI code page). Writing a view replaces the value.
  TBytes AsBytes();
  void SetAsBytes(const TBytes &Value);
  String AsWideString();
  void SetAsWideString(StringView Value);
  AnsiString AsAnsiString();
  void SetAsAnsiString(AnsiStringView Value);
  String AsString() { return AsWideString(); }
  void SetAsString(StringView Value) { SetAsWideString(Value); }

  // Piece operations of the data object.
  static void AllocPiece(PPieceHeader &Piece, Integer Size) { TRkBlobData::AllocPiece(Piece, Size); }
  void ReallocPiece(PPieceHeader &Piece, Integer Size) { FData->ReallocPiece(Piece, Size); }
  void FreePiece(PPieceHeader Piece) { FData->FreePiece(Piece); }
  void AppendPiece(PPieceHeader Piece) { FData->AppendPiece(Piece); }
  void DeletePiece(PPieceHeader Piece) { FData->DeletePiece(Piece); }
  void CompressPiece(PPieceHeader &Piece) { FData->CompressPiece(Piece); }

 protected:
  // For subclasses whose data object is of another class: Data is owned (one reference).
  TBlob(bool IsUnicode, TRkBlobData *Data);
  void CheckBlob() const;
  void SaveToRollbackIfNeeded();

  TRkBlobData *FData;
  bool FIsUnicode;
  bool FNeedRollback = false;
  TRkBlobData *FRollback = nullptr;
  TRkBlobData *FStoredData = nullptr;
  uint8_t Test = BlobAliveGuard;

  static constexpr uint8_t BlobAliveGuard = 0xDD;
};

}  // namespace qn
