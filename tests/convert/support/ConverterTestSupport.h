// Buffers, slots and look-ups shared by the converter tests.
#pragma once

#include <cstring>
#include <optional>

#include "base/SharedObject.h"
#include "convert/ConverterManager.h"
#include "convert/DataConverters.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"
#include "runtime/Variants.h"

namespace qn::test {

// TDestBuffer: a destination filled with a marker byte, so untouched bytes show.
struct TDestBuffer {
  static constexpr Byte Marker = 0xCC;
  alignas(8) Byte Bytes[128];

  TDestBuffer() { std::memset(Bytes, Marker, sizeof(Bytes)); }
  template <class T>
  T As(size_t Offset = 0) const {
    T Value;
    std::memcpy(&Value, Bytes + Offset, sizeof(T));
    return Value;
  }
  bool Untouched(size_t From = 0, size_t To = sizeof(Bytes)) const;
  AnsiString Ansi(size_t Offset, size_t Count) const {
    return AnsiString(reinterpret_cast<const char *>(Bytes) + Offset, Count);
  }
  String Wide(size_t Offset, size_t Count) const;
};

// TBlobSlot: a blob referenced from an unaligned slot; released at the end.
class TBlobSlot {
 public:
  explicit TBlobSlot(bool IsUnicode = false) : FBlob(new TBlob(IsUnicode)) {
    std::memcpy(FCell + 1, &FBlob, sizeof(FBlob));
  }
  ~TBlobSlot() { FBlob->Release(); }
  TBlobSlot(const TBlobSlot &) = delete;
  TBlobSlot &operator=(const TBlobSlot &) = delete;

  TBlob &Blob() { return *FBlob; }
  void *Slot() { return FCell + 1; }
  AnsiString Bytes() { return FBlob->AsAnsiString(); }

 private:
  TBlob *FBlob;
  alignas(8) Byte FCell[9] = {};
};

// TVariantSlot: a variant object referenced from a slot; released at the end.
class TVariantSlot {
 public:
  TVariantSlot() : FObject(new TVariantObject) { std::memcpy(FCell, &FObject, sizeof(FObject)); }
  ~TVariantSlot() { FObject->Release(); }
  TVariantSlot(const TVariantSlot &) = delete;
  TVariantSlot &operator=(const TVariantSlot &) = delete;

  const Variant &Value() const { return FObject->Value(); }
  void SetValue(Variant V) { FObject->SetValue(std::move(V)); }
  void *Slot() { return FCell; }

 private:
  TVariantObject *FObject;
  alignas(8) Byte FCell[8] = {};
};

// THeapSlot: a slot of a string-heap buffer; the buffer is given back at the end.
class THeapSlot {
 public:
  explicit THeapSlot(TStringHeap &Heap) : FHeap(Heap) {}
  ~THeapSlot() { FHeap.DisposeBuf(Buffer()); }
  THeapSlot(const THeapSlot &) = delete;
  THeapSlot &operator=(const THeapSlot &) = delete;

  void *Slot() { return FCell; }
  Byte *Buffer() const {
    Byte *B;
    std::memcpy(&B, FCell, sizeof(B));
    return B;
  }
  // Preset: a buffer holding Text, as a previous write would have left it.
  void Preset(const void *Data, Integer Size);

 private:
  TStringHeap &FHeap;
  alignas(8) Byte FCell[8] = {};
};

// Info: a conversion record reading Source and writing Dest.
TConvertInfo Info(const void *Source, void *Dest, Integer DestLen, bool Ignore);

// Get: the get converter the common registry holds for the pair (null when none).
TConvertProcedure Get(Word Source, Word Dest);
// Registry: a registry with the common pairs, built once.
const TConverterManager &Registry();

// KindName: "dtInt8" and so on, for traces.
const char *KindName(Word Kind);

}  // namespace qn::test
