// TData: record buffer layout, null flags, the values a record keeps outside itself,
// child fields of composite values and blob access.
#include <cstring>

#include "base/RkFunctions.h"
#include "rowstore/Blob.h"
#include "rowstore/CompressedBlob.h"
#include "rowstore/DBObject.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "rowstore/StringHeap.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

uint8_t *At(void *RecBuf, Integer Offset) noexcept { return static_cast<uint8_t *>(RecBuf) + Offset; }

// These types keep a pointer to a string-heap buffer in their slot, with the length in the record;
// the other complex types keep a pointer to a reference-counted object.
bool IsHeapKind(Word DataType) noexcept {
  return DataType == dtExtAStr || DataType == dtExtWStr || DataType == dtExtVarBytes;
}

// HeapRefCount: the reference counter of a string-heap buffer.
Word HeapRefCount(const void *Buf) noexcept { return Marshal::ReadUInt16(Buf, StringHeapLayout::RefCountOffset); }

// The pointer is read back as TSharedObject and only then cast down, so the address is adjusted
// properly if the base does not lie at the start of the object. Null stays null.
TVariantObject *VariantObjectAt(const void *Slot) noexcept {
  return static_cast<TVariantObject *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot)));
}

TDBObject *DBObjectAt(const void *Slot) noexcept {
  return static_cast<TDBObject *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot)));
}

// True for fields with a place of their own in the data part of the record. Child fields live
// inside the object of their top field, and calculated ones lie behind the record.
bool IsTopLevelData(const TFieldDesc &F) noexcept {
  return !F.HasParent() && F.FieldDescKind() != TFieldDescKind::fdkCalculated;
}

// Blob text between the ANSI code page (UTF-8) and UTF-16, as bytes.
TBytes AnsiBytesToUnicode(const TBytes &Ansi) {
  TBytes Out(Utf16UnitCount(Ansi.data(), Ansi.size()) * 2);
  const size_t Units = Utf8Decode(Ansi.data(), Ansi.size(), reinterpret_cast<WideChar *>(Out.data()));
  Out.resize(Units * 2);
  return Out;
}

TBytes UnicodeBytesToAnsi(const TBytes &Uni) {
  const auto *W = reinterpret_cast<const WideChar *>(Uni.data());
  // An odd last byte is dropped: 5 bytes give 2 units.
  const size_t Units = Uni.size() / 2;
  TBytes Out(Utf8ByteCount(W, Units));
  Out.resize(Utf8Encode(W, Units, Out.data()));
  return Out;
}

// TRollbackReading: reads a blob from its rollback copy for the scope (when asked).
class TRollbackReading {
 public:
  TRollbackReading(TBlob &Blob, bool FromRollback) : FBlob(Blob), FOn(FromRollback) {
    if (FOn) {
      FBlob.SetUseRollback(true);
    }
  }
  // Runs on exceptions too, so the blob does not stay in rollback mode. It switches the mode off
  // and does not restore an earlier state, so two such scopes on one blob must not be nested.
  ~TRollbackReading() {
    if (FOn) {
      FBlob.SetUseRollback(false);
    }
  }
  TRollbackReading(const TRollbackReading &) = delete;
  TRollbackReading &operator=(const TRollbackReading &) = delete;

 private:
  TBlob &FBlob;
  bool FOn;
};

}  // namespace

// ---- Layout ----------------------------------------------------------------------------

void TData::InitRecordSize() {
  FDataSize = 0;
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (F.FieldDescKind() == TFieldDescKind::fdkCalculated || F.HasParent()) {
      continue;
    }
    Integer Offset = FDataSize;
    // Wide text must start at an even offset. After 5 bytes of data such a field goes to offset 6,
    // and FDataSize grows by the skipped byte so that later fields stay clear of it.
    if (F.DataType() == dtWStr && (Offset & 1) != 0) {
      ++Offset;
      ++FDataSize;
    }
    F.SetOffset(Offset);
    // Fields with a stored length begin with a 2-byte Word. Offset points to that length,
    // DataOffset to the value behind it; for the other fields both are the same.
    F.SetDataOffset(F.HasValueLen() ? Offset + 2 : Offset);
    FDataSize += F.Size();
  }
  // The flags follow the data directly. GetNullFlagsSize counts child and calculated fields too,
  // because NullFlag finds a flag by FieldNo and not by rank among the stored fields. The sum is
  // rounded up to even, 13 to 14.
  FRecordSize = FDataSize + GetNullFlagsSize();
  FRecordSize += FRecordSize & 1;
}

void TData::InitCalcDataSize() {
  FCalcDataSize = 0;
  Integer K = 0;
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (F.FieldDescKind() != TFieldDescKind::fdkCalculated) {
      continue;
    }
    // Calculated fields are placed from FRecordSize on, so InitRecordSize must have run before.
    // Any later change of the record size makes these offsets stale.
    Integer Offset = FRecordSize + FCalcDataSize;
    if (F.DataType() == dtWStr && (Offset & 1) != 0) {
      ++Offset;
      ++FCalcDataSize;
    }
    F.SetOffset(Offset);
    F.SetDataOffset(F.HasValueLen() ? Offset + 2 : Offset);
    FCalcDataSize += F.Size();
    ++K;
    // Numbers the calculated fields 1, 2, 3 among themselves. NullFlag relies on this number,
    // since their flags stand in a separate block behind the calculated data.
    F.SetActualFieldNo(K);
  }
  FCalcRecordSize = K * GetNullFlagSize() + FCalcDataSize;
  FCalcRecordSize += FCalcRecordSize & 1;
}

Integer TData::GetNullFlagsSize() const { return GetNullFlagSize() * FFields->Count(); }

// Only FRecordSize bytes are allocated, so a buffer from here has no room for calculated fields or
// their flags.
void *TData::AllocRecBuf() const { return Marshal::AllocHGlobal(FRecordSize); }

void TData::FreeRecBuf(void *RecBuf) noexcept { Marshal::FreeHGlobal(RecBuf); }

void TData::InitRecord(void *RecBuf) {
  if (FHasComplexFields) {
    // Must come before the SetNull calls: for a blob field SetNull follows the pointer in the slot
    // and clears the object, so leftover bytes there would be taken for an object. Pointers
    // already in the buffer are lost without a release, so they have to be freed first with
    // FreeComplexFields.
    std::memset(RecBuf, 0, size_t(FRecordSize));
  }
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (IsTopLevelData(F)) {
      SetNull(F, RecBuf, true);
    }
  }
}

// ---- Null flags ------------------------------------------------------------------------

namespace {

// Each flag is one byte, 1 for NULL. With DataSize 10, field number 3 has its flag at byte 12;
// with RecordSize 20 and CalcDataSize 8, the first calculated field has its flag at byte 28.
uint8_t *NullFlag(void *RecBuf, const TFieldDesc &F, Integer DataSize, Integer RecordSize,
                  Integer CalcDataSize) noexcept {
  if (F.FieldDescKind() == TFieldDescKind::fdkCalculated) {
    return At(RecBuf, RecordSize + CalcDataSize + F.ActualFieldNo() - 1);
  }
  return At(RecBuf, DataSize + F.FieldNo() - 1);
}

}  // namespace

bool TData::GetNull(TFieldDesc &Field, void *RecBuf) {
  if (Field.HasParent()) {
    return GetChildFieldIsNull(Field, RecBuf);
  }
  if (*NullFlag(RecBuf, Field, FDataSize, FRecordSize, FCalcDataSize) == 0) {
    return false;
  }
  if (Field.IsBlob()) {
    // A blob written through its object counts as a value even while the flag says NULL.
    auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(At(RecBuf, Field.DataOffset())));
    if (Blob != nullptr && Blob->Size() > 0) {
      // The flag is corrected on the spot, so asking for NULL can write to the record buffer.
      SetNull(Field, RecBuf, false);
      return false;
    }
  }
  return true;
}

// Tells whether the flag byte alone gives the same answer as GetNull. It does not for child
// fields, which ask the object of their top field, nor for blobs, whose content can outweigh the
// flag.
bool TData::NullFlagDecides(const TFieldDesc &Field) const { return !Field.HasParent() && !Field.IsBlob(); }

void TData::SetNull(TFieldDesc &Field, void *RecBuf, bool Value) {
  if (Field.HasParent()) {
    // A child field has no flag in the record, so the change goes to the object of its top field.
    PutChildField(Field, RecBuf, nullptr, 0);
    return;
  }
  *NullFlag(RecBuf, Field, FDataSize, FRecordSize, FCalcDataSize) = Value ? 1 : 0;
  // The blob has to be emptied along with the flag, or the next GetNull would find its size above
  // 0 and turn the flag back. Clear works on the object itself, so other records that point to the
  // same object see it empty too.
  if (Value && Field.IsBlob()) {
    auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(At(RecBuf, Field.DataOffset())));
    if (Blob != nullptr) {
      Blob->Clear();
    }
  }
}

// No change marks are kept at this level: each field is reported as unchanged, and SetChanged does
// nothing.
bool TData::GetChanged(TFieldDesc &, void *) { return false; }

void TData::SetChanged(TFieldDesc &, void *, bool) {}

// ---- Complex values --------------------------------------------------------------------

void TData::CreateComplexField(void *RecBuf, TFieldDesc &Field) {
  // The slot is overwritten without a look at its old content, so it must be empty or already
  // freed. Heap strings start as a null pointer; blobs and variants get an object at once. No
  // AddRef follows, as the object's first reference becomes the record's, to be dropped by
  // FreeComplexField.
  uint8_t *Slot = At(RecBuf, Field.DataOffset());
  switch (Field.DataType()) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
      Marshal::WriteIntPtr(Slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto *Blob = new TCompressedBlob(Field.DataType() == dtWideMemo);
      Blob->EnableRollback();
      SetBlob(Field, RecBuf, Blob);
      break;
    }
    case dtVariant: {
      auto *Obj = new TVariantObject;
      Marshal::WriteIntPtr(Slot, Obj->GCHandle());
      break;
    }
    default:
      break;
  }
}

void TData::CreateComplexFields(void *RecBuf, bool WithBlob) {
  // Cloned data neither creates, frees nor counts values. The same test stands in
  // FreeComplexFields and AddRefComplexFields and has to stay alike in all three, or the reference
  // counts no longer balance.
  if (Cloned() || !FHasComplexFields) {
    return;
  }
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (F.IsComplex() && IsTopLevelData(F) && (WithBlob || !F.IsBlob())) {
      CreateComplexField(RecBuf, F);
    }
  }
}

void TData::FreeComplexField(void *RecBuf, TFieldDesc &Field) {
  uint8_t *Slot = At(RecBuf, Field.DataOffset());
  switch (Field.DataType()) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes: {
      // After the heap was emptied as a whole its buffers are gone already.
      if (FStringHeap->Empty()) {
        return;
      }
      void *Buf = Marshal::ReadIntPtr(Slot);
      if (Buf != nullptr) {
        // The count is read before DisposeBuf, as the buffer may be gone afterwards. With a count
        // of one owner the slot is set to null, so a second call finds nothing to free. With more
        // owners the slot keeps its pointer although this record's reference is given up, so it
        // must not be freed again.
        const bool Single = HeapRefCount(Buf) == StringHeapLayout::RefCountOwned;
        FStringHeap->DisposeBuf(Buf);
        if (Single) {
          Marshal::WriteIntPtr(Slot, nullptr);
        }
      }
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtVariant: {
      auto *Obj = static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot));
      if (Obj != nullptr) {
        // Read before Release, which may destroy the object. As with heap strings, the slot is
        // cleared only when this was the last reference.
        const bool Single = Obj->RefCount() == 1;
        Obj->Release();
        if (Single) {
          Marshal::WriteIntPtr(Slot, nullptr);
        }
      }
      break;
    }
    default:
      break;
  }
}

void TData::FreeComplexFields(void *RecBuf, bool WithBlob) {
  if (Cloned() || !FHasComplexFields) {
    return;
  }
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    // With WithBlob false the blobs keep both their objects and their counts, while strings and
    // variants are released.
    if (F.IsComplex() && IsTopLevelData(F) && (WithBlob || !F.IsBlob())) {
      FreeComplexField(RecBuf, F);
    }
  }
}

void TData::AddRefComplexFields(void *RecBuf, bool CreateBlob) {
  if (Cloned() || !FHasComplexFields) {
    return;
  }
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (!F.IsComplex() || !IsTopLevelData(F)) {
      continue;
    }
    // Meant for a record whose slots already hold pointers shared with another record: each object
    // gets one more reference, so that either record can later be freed on its own.
    uint8_t *Slot = At(RecBuf, F.DataOffset());
    if (IsHeapKind(F.DataType())) {
      FStringHeap->AddRef(Marshal::ReadIntPtr(Slot));
    } else if (auto *Obj = static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot)); Obj != nullptr) {
      Obj->AddRef();
    } else if (CreateBlob) {
      // Reached for an empty variant slot as well as for an empty blob slot, whatever the
      // parameter's name suggests.
      CreateComplexField(RecBuf, F);
    }
  }
}

void TData::CopyComplexField(void *SourceRecBuf, void *DestRecBuf, TFieldDesc &Field) {
  uint8_t *Src = At(SourceRecBuf, Field.DataOffset());
  uint8_t *Dst = At(DestRecBuf, Field.DataOffset());
  switch (Field.DataType()) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes: {
      const void *Buf = Marshal::ReadIntPtr(Src);
      Word Len = 0;
      void *Copy = nullptr;
      if (Buf != nullptr) {
        Len = Marshal::ReadUInt16(SourceRecBuf, Field.Offset());
        // The stored length counts characters without the terminator, which is copied too. A
        // length of 5 gives 6 bytes for dtExtAStr, 12 for dtExtWStr and 5 for dtExtVarBytes.
        const Integer Bytes = Field.DataType() == dtExtAStr   ? Len + 1
                              : Field.DataType() == dtExtWStr ? (Len + 1) * 2
                                                              : Len;
        Copy = FStringHeap->NewBuf(Bytes);
        if (Copy != nullptr) {
          std::memcpy(Copy, Buf, size_t(Bytes));
        }
      }
      // The destination gets a buffer of its own, so the records stay independent. Its former
      // pointer is overwritten and not disposed of, so a string it owned must be released before
      // the copy.
      Marshal::WriteIntPtr(Dst, Copy);
      Marshal::WriteUInt16(DestRecBuf, Field.Offset(), Len);
      break;
    }
    case dtVariant: {
      TVariantObject *From = VariantObjectAt(Src);
      TVariantObject *To = VariantObjectAt(Dst);
      QN_ASSERT(From != nullptr && To != nullptr, u"Variant object of field " + Field.Name() + u" = nil");
      // The value is assigned into the destination's own object, so both objects must exist
      // beforehand and their reference counts stay as they are.
      To->SetValue(From->Value());
      break;
    }
    default:
      break;
  }
}

void TData::CopyComplexFields(void *SourceRecBuf, void *DestRecBuf, bool WithBlob) {
  if (!FHasComplexFields) {
    return;
  }
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (F.IsComplex() && IsTopLevelData(F) && (WithBlob || !F.IsBlob())) {
      CopyComplexField(SourceRecBuf, DestRecBuf, F);
    }
  }
}

void TData::AddRef(void *) {}

void TData::ReleaseRef(void *, bool, bool) {}

// ---- Child fields ----------------------------------------------------------------------

String TData::GetChildFieldPath(const TFieldDesc &Field, TFieldDesc *&TopField) {
  // The path is built from the field upwards and leaves out the top field, which is returned
  // separately. For field NAME in STREET in top field ADDR it is STREET.NAME, with ADDR as
  // TopField. An array's name is joined without a dot, so ITEMS and a child named [2] give
  // ITEMS[2]. For a field without a parent TopField is null.
  String Path = Field.Name();
  TFieldDesc *F = Field.ParentField();
  while (F != nullptr && F->ParentField() != nullptr) {
    if (F->DataType() == dtArray) {
      Path = F->Name() + Path;
    } else {
      Path = F->Name() + u"." + Path;
    }
    F = F->ParentField();
  }
  TopField = F;
  return Path;
}

void TData::GetChildField(TFieldDesc &Field, void *RecBuf, void *&ValuePtr, Word &ValueLen, bool &IsBlank,
                          bool &NativeBuffer) {
  TFieldDesc *Top = nullptr;
  const String Path = GetChildFieldPath(Field, Top);
  TDBObject *Obj = Top != nullptr ? DBObjectAt(At(RecBuf, Top->DataOffset())) : nullptr;
  if (Obj != nullptr) {
    Obj->GetAttributeValue(Path, ValuePtr, ValueLen, IsBlank, NativeBuffer);
    return;
  }
  // Without a top field or an object in its slot the child counts as NULL, and all output
  // parameters are still set, so the caller need not prepare them.
  IsBlank = true;
  NativeBuffer = true;
  ValuePtr = nullptr;
  ValueLen = 0;
}

bool TData::GetChildFieldIsNull(TFieldDesc &Field, void *RecBuf) {
  TFieldDesc *Top = nullptr;
  const String Path = GetChildFieldPath(Field, Top);
  TDBObject *Obj = Top != nullptr ? DBObjectAt(At(RecBuf, Top->DataOffset())) : nullptr;
  return Obj == nullptr || Obj->GetAttributeIsNull(Path);
}

void TData::PutChildField(TFieldDesc &Field, void *RecBuf, const void *ValuePtr, Word ValueLen) {
  TFieldDesc *Top = nullptr;
  const String Path = GetChildFieldPath(Field, Top);
  TDBObject *Obj = Top != nullptr ? DBObjectAt(At(RecBuf, Top->DataOffset())) : nullptr;
  // The object must already be in the top field's slot. None is created here, and without one the
  // call changes nothing.
  if (Obj != nullptr) {
    Obj->PutAttributeValue(Path, ValuePtr, ValueLen);
  }
}

// ---- Blobs -----------------------------------------------------------------------------

TSharedObject *TData::GetBlobFromBuf(const void *Buf) noexcept {
  // The pointer is only borrowed: no reference is added, so it must not be released by the caller
  // or kept beyond the life of the record's own reference.
  return static_cast<TSharedObject *>(Marshal::ReadIntPtr(Buf));
}

TBlob *TData::GetBlob(TFieldDesc &Field, void *RecBuf) {
  if (!Field.IsBlob()) {
    throw Exception("Field is not BLOB");
  }
  // Room for a pointer of up to 64 bits. It starts as zero, so if GetField writes nothing the
  // assert below stops the call before a stray pointer is used.
  uint8_t Ref[8] = {};
  Word Len = 0;
  bool IsBlank = false;
  GetField(Field, RecBuf, Ref, Len, false, IsBlank);
  auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(Ref));
  QN_ASSERT(Blob != nullptr,
            u"Object for field " + Field.Name() + u" (" + IntToStr(Integer(Field.FieldNo()) - 1) + u") = nil");
  return Blob;
}

void TData::SetBlob(TFieldDesc &Field, void *RecBuf, TBlob *Blob) {
  if (!Field.IsBlob()) {
    throw Exception("Field is not BLOB");
  }
  // The old blob is not released and the new one gets no AddRef: the caller hands over its
  // reference and must first free what the slot held.
  Marshal::WriteIntPtr(At(RecBuf, Field.DataOffset()), Blob != nullptr ? Blob->GCHandle() : nullptr);
}

Cardinal TData::ReadBlob(TBlob &Blob, Cardinal Position, Cardinal Count, void *Dest, bool FromRollback,
                         bool TrueUnicode) {
  // Stands ahead of the size, position and read calls so that they all work on the same copy of
  // the content.
  TRollbackReading Rollback(Blob, FromRollback);
  if (TrueUnicode == Blob.IsUnicode()) {
    return Blob.Read(Position, Count, Dest);
  }
  // The request counts bytes of the caller's encoding; the blob keeps the other one.
  const Cardinal CallerSize = TrueUnicode ? Blob.GetSizeUni() : Blob.GetSizeAnsi();
  if (Position >= CallerSize) {
    return 0;
  }
  // A Count of 0 asks for everything up to the end, so Dest then needs room for CallerSize -
  // Position bytes. The subtraction cannot wrap, because Position is below CallerSize here,
  // whereas Position + Count could overflow.
  const bool ToEnd = Count == 0 || Count >= CallerSize - Position;
  auto Translate = [&](Cardinal P) {
    return TrueUnicode ? Blob.TranslatePositionToUni(P) : Blob.TranslatePositionToAnsi(P);
  };
  // Both ends are turned into positions in the blob's encoding. If the blob holds "aéb" as 4 bytes
  // of UTF-8 and the caller wants 2 bytes of UTF-16 from position 2, the range is 1 to 3, and its
  // 2 bytes become the one unit for "é".
  const Cardinal Start = Translate(Position);
  const Cardinal End = ToEnd ? Blob.Size() : Translate(Position + Count);
  TBytes Raw(End - Start);
  Raw.resize(Blob.Read(Start, End - Start, Raw.data()));
  const TBytes Converted = TrueUnicode ? AnsiBytesToUnicode(Raw) : UnicodeBytesToAnsi(Raw);
  // For a limited request the result is cut to Count, as the converted text can be longer than the
  // caller's buffer.
  const size_t N = ToEnd || Converted.size() <= Count ? Converted.size() : Count;
  std::memcpy(Dest, Converted.data(), N);
  return static_cast<Cardinal>(N);
}

void TData::WriteBlob(TBlob &Blob, Cardinal Position, Cardinal Count, const void *Source, bool TrueUnicode) {
  // Comes before the write, so that rollback is enabled by the time the content changes.
  Blob.EnableRollback();
  if (TrueUnicode == Blob.IsUnicode()) {
    Blob.Write(Position, Count, Source);
    return;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Source);
  const TBytes From(Bytes, Bytes + Count);
  // The text goes into the blob in the blob's own encoding.
  const TBytes Converted = TrueUnicode ? UnicodeBytesToAnsi(From) : AnsiBytesToUnicode(From);
  // The position is translated as well as the text. For plain ASCII, 6 bytes of UTF-16 at position
  // 4 are written as 3 bytes at position 2 of an ANSI blob.
  const Cardinal At = TrueUnicode ? Blob.TranslatePositionToUni(Position) : Blob.TranslatePositionToAnsi(Position);
  Blob.Write(At, static_cast<Cardinal>(Converted.size()), Converted.data());
}

Cardinal TData::TruncateBlob(TBlob &Blob, Cardinal Size, bool TrueUnicode) {
  Blob.EnableRollback();
  if (TrueUnicode != Blob.IsUnicode()) {
    Size = TrueUnicode ? Blob.TranslatePositionToUni(Size) : Blob.TranslatePositionToAnsi(Size);
  }
  Blob.Truncate(Size);
  // The result is in the blob's own encoding, not the caller's: cutting an ANSI blob of ASCII text
  // to 6 bytes of UTF-16 returns 3.
  return Size;
}

Cardinal TData::GetBlobSize(TBlob &Blob, bool FromRollback, bool TrueUnicode) {
  TRollbackReading Rollback(Blob, FromRollback);
  if (TrueUnicode == Blob.IsUnicode()) {
    return Blob.Size();
  }
  return TrueUnicode ? Blob.GetSizeUni() : Blob.GetSizeAnsi();
}

void TData::SetBlobSize(TBlob &Blob, Cardinal NewSize, bool FromRollback, bool TrueUnicode) {
  TRollbackReading Rollback(Blob, FromRollback);
  if (TrueUnicode == Blob.IsUnicode()) {
    Blob.SetSize(NewSize);
  } else if (TrueUnicode) {
    const Cardinal UniSize = Blob.GetSizeUni();
    if (UniSize < NewSize) {
      // Growth is reckoned at one ANSI byte for each 2 bytes of UTF-16. An ANSI blob of 10 ASCII
      // bytes counts as 20; a NewSize of 30 makes it 10 + 10 / 2 = 15 bytes.
      Blob.SetSize(Blob.Size() + (NewSize - UniSize) / 2);
    } else {
      Blob.SetSize(Blob.TranslatePositionToUni(NewSize));
    }
  } else {
    const Cardinal AnsiSize = Blob.GetSizeAnsi();
    if (AnsiSize < NewSize) {
      // The reverse case: a Unicode blob of 20 bytes with ASCII text counts as 10, and a NewSize
      // of 15 makes it 20 + 2 * 5 = 30 bytes. Comparing first keeps the unsigned difference from
      // wrapping.
      Blob.SetSize(Blob.Size() + 2 * (NewSize - AnsiSize));
    } else {
      Blob.SetSize(Blob.TranslatePositionToAnsi(NewSize));
    }
  }
}

Cardinal TData::ReadBlob(TFieldDesc &Field, void *RecBuf, Cardinal Position, Cardinal Count, void *Dest,
                         bool FromRollback, bool TrueUnicode) {
  return ReadBlob(*GetBlob(Field, RecBuf), Position, Count, Dest, FromRollback, TrueUnicode);
}

void TData::WriteBlob(TFieldDesc &Field, void *RecBuf, Cardinal Position, Cardinal Count, const void *Source,
                      bool TrueUnicode) {
  WriteBlob(*GetBlob(Field, RecBuf), Position, Count, Source, TrueUnicode);
  // Done after the write, so a write that throws leaves the flag as it was. A write of 0 bytes
  // also makes the field not NULL.
  SetNull(Field, RecBuf, false);
}

Cardinal TData::TruncateBlob(TFieldDesc &Field, void *RecBuf, Cardinal Size, bool TrueUnicode) {
  const Cardinal Result = TruncateBlob(*GetBlob(Field, RecBuf), Size, TrueUnicode);
  if (Result == 0) {
    // A blob cut to nothing becomes NULL. Zero means the same in both encodings, so the translated
    // result can be tested directly.
    SetNull(Field, RecBuf, true);
  }
  return Result;
}

Cardinal TData::GetBlobSize(TFieldDesc &Field, void *RecBuf, bool FromRollback, bool TrueUnicode) {
  // A NULL field answers 0 before GetBlob is called, which would fail its assert if the slot held
  // no object.
  if (GetNull(Field, RecBuf)) {
    return 0;
  }
  return GetBlobSize(*GetBlob(Field, RecBuf), FromRollback, TrueUnicode);
}

void TData::SetBlobSize(TFieldDesc &Field, void *RecBuf, Cardinal NewSize, bool FromRollback, bool TrueUnicode) {
  // The field counts as not NULL even for a NewSize of 0, unlike in TruncateBlob, where size 0
  // makes it NULL.
  SetNull(Field, RecBuf, false);
  SetBlobSize(*GetBlob(Field, RecBuf), NewSize, FromRollback, TrueUnicode);
}

}  // namespace qn
