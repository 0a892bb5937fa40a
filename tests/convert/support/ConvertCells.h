// Destination and source cells for the converter tests: slots of string-heap buffers,
// blobs and variant holders placed unaligned as in packed record buffers, and a pinned
// local UTC offset.
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "base/SharedObject.h"
#include "convert/support/ConverterTestSupport.h"  // KindName
#include "rowstore/Blob.h"
#include "rowstore/MemData.h"
#include "rowstore/StringHeap.h"
#include "runtime/System.h"

namespace qn::test {

// TSlotCell: an 8-byte pointer slot one byte into its storage.
class TSlotCell {
 public:
  void *Slot() noexcept { return FCell + 1; }
  void *Get() const noexcept {
    void *P;
    std::memcpy(&P, FCell + 1, sizeof(P));
    return P;
  }
  void Set(void *P) noexcept { std::memcpy(FCell + 1, &P, sizeof(P)); }

 private:
  alignas(8) Byte FCell[9] = {};
};

// THeapCell: a slot holding a string-heap buffer (or null), disposed at the end.
class THeapCell {
 public:
  explicit THeapCell(TStringHeap &Heap) : FHeap(Heap) {}
  ~THeapCell() { FHeap.DisposeBuf(FCell.Get()); }
  THeapCell(const THeapCell &) = delete;
  THeapCell &operator=(const THeapCell &) = delete;

  void *Slot() noexcept { return FCell.Slot(); }
  Byte *Buffer() const noexcept { return static_cast<Byte *>(FCell.Get()); }
  // SetBytes: a new buffer holding Data (the old one disposed).
  void SetBytes(const void *Data, size_t Size);
  void SetAnsi(AnsiStringView Text);  // with a zero byte
  void SetWide(StringView Text);      // with a zero unit
  AnsiString Ansi(size_t Len) const { return AnsiString(reinterpret_cast<const char *>(Buffer()), Len); }
  String Wide(size_t Len) const;

 private:
  TStringHeap &FHeap;
  TSlotCell FCell;
};

// TBlobCell: a slot holding a blob of its own.
class TBlobCell {
 public:
  explicit TBlobCell(bool IsUnicode = false) : FBlob(new TBlob(IsUnicode)) { FCell.Set(FBlob); }
  ~TBlobCell() { FBlob->Release(); }
  TBlobCell(const TBlobCell &) = delete;
  TBlobCell &operator=(const TBlobCell &) = delete;

  void *Slot() noexcept { return FCell.Slot(); }
  TBlob &Blob() noexcept { return *FBlob; }
  // Bytes: the blob's data as it is.
  AnsiString Bytes();

 private:
  TBlob *FBlob;
  TSlotCell FCell;
};

// TVariantCell: a slot holding a variant holder of its own.
class TVariantCell {
 public:
  TVariantCell() : FObject(new TVariantObject) { FCell.Set(FObject); }
  ~TVariantCell() { FObject->Release(); }
  TVariantCell(const TVariantCell &) = delete;
  TVariantCell &operator=(const TVariantCell &) = delete;

  void *Slot() noexcept { return FCell.Slot(); }
  const Variant &Value() const noexcept { return FObject->Value(); }
  void SetValue(const Variant &V) { FObject->SetValue(V); }

 private:
  TVariantObject *FObject;
  TSlotCell FCell;
};

// TPinnedUtcOffset: the local zone fixed at MinutesEast of UTC (no daylight time) while
// it lives.
class TPinnedUtcOffset {
 public:
  explicit TPinnedUtcOffset(Integer MinutesEast);
  ~TPinnedUtcOffset();
  TPinnedUtcOffset(const TPinnedUtcOffset &) = delete;
  TPinnedUtcOffset &operator=(const TPinnedUtcOffset &) = delete;
};

// TTextResult: what a converter wrote into a text destination. Text is UTF-8 (UTF-16
// results converted); nullopt when nothing was written.
struct TTextResult {
  TConvertStatus Status;
  std::optional<AnsiString> Text;
  Integer SourceLen;
  Integer DestLen;
};

// RunTextTarget calls Converter with Info, its destination made for DestKind (dtAStr,
// dtWStr, dtExtAStr, dtExtWStr, dtMemo or dtWideMemo) at offset 0; a text kind gets a
// buffer of Info.DestLen + 1 units, and its zero terminator is checked.
TTextResult RunTextTarget(TConvertProcedure Converter, TConvertInfo Info, Word DestKind);

// ConverterFor: the common registry's converter from Source to Dest (the get converter
// of the pair (Source, Dest), else the put converter of (Dest, Source)); null when
// neither pair exists.
TConvertProcedure ConverterFor(Word Source, Word Dest);

// TTextSource: Text held as a value of one of the four text kinds (dtAStr as UTF-8,
// dtWStr unaligned, dtExtAStr and dtExtWStr in a string-heap buffer), with a zero unit
// behind it.
class TTextSource {
 public:
  TTextSource(Word Kind, StringView Text);
  TTextSource(const TTextSource &) = delete;
  TTextSource &operator=(const TTextSource &) = delete;

  void *Source() noexcept;
  // Len: the length in the kind's units.
  Integer Len() const noexcept { return FLen; }

 private:
  Word FKind;
  Integer FLen;
  std::vector<Byte> FBytes;
  TStringHeap FHeap;
  THeapCell FCell{FHeap};
};

inline constexpr Word TextSourceKinds[] = {dtAStr, dtWStr, dtExtAStr, dtExtWStr};

// The six text destinations.
inline constexpr Word TextKinds[] = {dtAStr, dtWStr, dtExtAStr, dtExtWStr, dtMemo, dtWideMemo};
}  // namespace qn::test
