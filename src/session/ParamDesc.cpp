/*
 * Stores a parameter's value and keeps its object references balanced while it is set, nulled,
 * resized or retyped. Row access goes through GetItemPtr, which picks the scalar slot FData below
 * an array size of 2 and the item array otherwise. A change of data type or array size frees the
 * old objects before the new setting is recorded. With an encryptor, SetValue, SetItemValue and
 * SetObject store encrypted data, while SetItemObject and SetValueArr store what they are given.
 * The list methods at the end find descriptors by name and copy occurrence records.
 */
#include "session/ParamDesc.h"

#include <cstring>

#include "base/SharedObject.h"
#include "rowstore/Blob.h"
#include "rowstore/MemData.h"
#include "runtime/RangeError.h"
#include "session/RkConnection.h"
#include "session/RkProps.h"

namespace qn {

namespace {

[[noreturn]] void RaiseCannotEncrypt(Word DataType) {
  throw Exception(u"Data type can't be encrypted: " + IntToStr(DataType));
}

// The object a variant holds by reference, or null for any other value.
TSharedObject *ObjectOf(const Variant &V) { return V.VarType() == varByRef ? TSharedObject::FromVariant(V) : nullptr; }

bool IsUnassignedOrNull(const Variant &V) { return V.IsEmpty() || V.IsNull(); }

// The bytes of a byte-array variant; any other value as its 8-bit text.
TBytes BytesOf(const Variant &V) {
  const TVarArray *A = V.Array();
  if (A != nullptr && A->ElementType == varByte) {
    return A->Bytes;
  }
  AnsiString S = V.AsAnsiString();
  return TBytes(S.begin(), S.end());
}

}  // namespace

TParamDesc::TParamDesc() = default;

// Virtual calls made from here reach this class's own versions, so a derived class has to free
// what its overrides allocate in its own destructor.
TParamDesc::~TParamDesc() {
  try {
    FreeObject();
    ReleaseObject(FEncryptedBlob);
    FEncryptedBlob = nullptr;
    FreeValueArray();
    ReleaseSlotObject();
  } catch (...) {
    // A broken reference count must not escape a destructor.
  }
}

void TParamDesc::CheckIndex(Integer Index) const {
  // Index 0 passes at any array size, because it also addresses the scalar slot: size 3 accepts 0
  // to 2, sizes 0 and 1 accept just 0.
  if (Index < 0 || (Index > 0 && Index >= FArraySize)) {
    throw ERangeError(u"Array index out of range");
  }
}

void TParamDesc::ReleaseSlotObject() {
  if (FSlotOwnsObject) {
    // The flag and the slot are reset before the release, so neither still refers to the object if
    // the release destroys it or throws.
    FSlotOwnsObject = false;
    TSharedObject *Obj = ObjectOf(FData);
    FData.Clear();
    ReleaseObject(Obj);
  }
}

void TParamDesc::AllocValueArray() {
  if (FArraySize >= 2) {
    FValueArr = std::make_unique<TVariantArray>(static_cast<size_t>(FArraySize));
  }
}

void TParamDesc::FreeValueArray() {
  // For an object type this already releases the items' objects and nulls the items, so the second
  // pass below finds nothing to release again.
  FreeObject();
  if (IsArray()) {
    // Items of any type own the objects they hold.
    ReleaseItemObjects();
    FValueArr.reset();
  }
}

void TParamDesc::ReleaseItemObjects() {
  for (Variant &Item : *FValueArr) {
    if (TSharedObject *Obj = ObjectOf(Item)) {
      // The item is nulled first, so it never points at an object that the release has destroyed.
      Item = Variant::Null();
      Obj->Release();
    }
  }
}

// The pointer into an array lasts until the array is dropped or rebuilt, so callers use it at once
// and do not keep it.
Variant *TParamDesc::GetItemPtr(Integer Index) {
  CheckIndex(Index);
  if (FArraySize < 2 || !IsArray()) {
    return &FData;
  }
  return &(*FValueArr)[static_cast<size_t>(Index)];
}

bool TParamDesc::GetItemNull(Integer Index) {
  if (FArraySize <= 1) {
    return GetNull();
  }
  const Variant &Item = *GetItemPtr(Index);
  if (IsObjectValue() && Item.VarType() == varByRef) {
    TSharedObject *Obj = ObjectOf(Item);
    if (Obj == nullptr) {
      return true;
    }
    // A referenced object that is not a blob counts as not null; a blob answers for itself.
    auto *Blob = dynamic_cast<TBlob *>(Obj);
    return Blob != nullptr && Blob->IsNull();
  }
  return IsUnassignedOrNull(Item);
}

void TParamDesc::SetItemNull(Integer Index, bool Value) {
  if (!Value) {
    // An array item's blob says NULL while nothing was written to it: an empty value
    // writes nothing.
    if (FArraySize > 1 && IsObjectValue()) {
      if (auto *Blob = dynamic_cast<TBlob *>(GetItemObject(Index))) {
        Blob->Write(0, 0, nullptr);
      }
    }
    return;
  }
  if (FArraySize <= 1) {
    SetNull(true);
    return;
  }
  if (IsObjectValue()) {
    if (auto *Blob = dynamic_cast<TBlob *>(GetItemObject(Index))) {
      Blob->Clear();
    }
    return;
  }
  // An unassigned value passes through EncryptValue unchanged, so this works with an encryptor
  // too, and it releases any object the item held.
  SetItemValue(Index, Variant());
}

TSharedObject *TParamDesc::GetItemObject(Integer Index) { return ObjectOf(*GetItemPtr(Index)); }

void TParamDesc::SetItemObject(Integer Index, TSharedObject *Value) {
  Variant *Item = GetItemPtr(Index);
  TSharedObject *Old = ObjectOf(*Item);
  if (Old == Value && Value != nullptr) {
    return;
  }
  // Only an array item, or a slot that took its reference here, owns the old object.
  bool OwnsOld = Item != &FData || FSlotOwnsObject;
  if (Value != nullptr) {
    // The new object gains its reference before the old one is released, in case the old object
    // held the last reference to it.
    Value->AddRef();
    *Item = Value->ToVariant();
  } else {
    *Item = Variant::Null();
  }
  if (Item == &FData) {
    FSlotOwnsObject = Value != nullptr;
  }
  if (OwnsOld) {
    ReleaseObject(Old);
  }
}

Variant TParamDesc::GetItemValue(Integer Index) { return *GetItemPtr(Index); }

void TParamDesc::SetItemValue(Integer Index, const Variant &Value) { SetItemValue(Index, Variant(Value)); }

void TParamDesc::SetItemValue(Integer Index, Variant &&Value) {
  Variant *Item = GetItemPtr(Index);
  // Encryption can throw for an unsupported data type, so it runs before the old value is touched
  // and a failure leaves the item as it was.
  Variant Stored = FEncryptor ? EncryptValue(Value) : std::move(Value);
  if (Item == &FData) {
    ReleaseSlotObject();
  } else if (TSharedObject *Old = ObjectOf(*Item)) {
    // An array item owns a reference to its object.
    Item->Clear();
    Old->Release();
  }
  *Item = std::move(Stored);
  // FIsNull describes the scalar value alone; for an array, GetItemNull looks at each item
  // instead.
  if (FArraySize <= 1) {
    FIsNull = IsUnassignedOrNull(*Item);
  }
}

void TParamDesc::Assign(const TParamDesc &Source) {
  FName = Source.FName;
  FDataType = Source.FDataType;
  FSubDataType = Source.FSubDataType;
  FParamType = Source.FParamType;
  FSize = Source.FSize;
  FIsNull = Source.FIsNull;
  FIsBound = Source.FIsBound;
  FConvertEOL = Source.FConvertEOL;
  FNational = Source.FNational;
}

void TParamDesc::Clear() {
  // A change of size frees the descriptor's own blob, so the blob emptied below is one that
  // existed at array size 1 already. A plain value in the slot is left alone.
  SetArraySize(1);
  if (FParamObject != nullptr) {
    FParamObject->Clear();
  }
}

Integer TParamDesc::GetMaxStringSize(TRkConnection &Connection) {
  Variant V;
  Connection.GetProp(prMaxStringSize, V);
  return V.AsInteger();
}

void TParamDesc::SetDataType(Word Value) {
  if (Value == FDataType) {
    return;
  }
  // Must run while FDataType is still the old type, since FreeObject does nothing unless that type
  // is object-valued.
  FreeObject();
  if (FArraySize >= 2) {
    FreeValueArray();
    AllocValueArray();
  }
  FDataType = Value;
}

void TParamDesc::SetArraySize(Integer Value) {
  if (Value == FArraySize) {
    return;
  }
  FreeValueArray();
  FArraySize = Value;
  // Allocation reads FArraySize, so it has to follow the assignment; going from 1 to 5 builds five
  // unassigned items, going from 5 to 1 builds none.
  AllocValueArray();
}

void TParamDesc::SetSize(Integer Value) {
  if (Value == FSize) {
    return;
  }
  if (FArraySize >= 2) {
    FreeValueArray();
    FSize = Value;
    AllocValueArray();
  } else {
    FSize = Value;
  }
}

Variant TParamDesc::GetValue() { return FData; }

void TParamDesc::SetValue(const Variant &Value) {
  // The new value is complete before the slot is cleared, so Value may refer to the slot itself,
  // and a failed encryption keeps the old value.
  Variant Stored = FEncryptor ? EncryptValue(Value) : Value;
  ReleaseSlotObject();
  FData = std::move(Stored);
  FIsNull = IsUnassignedOrNull(FData);
}

void TParamDesc::SetValueArr(std::unique_ptr<TVariantArray> Value) {
  FreeValueArray();
  ReleaseSlotObject();
  FData.Clear();
  // Three items give array size 3 and stay in the array; one item moves to the slot with size 1; a
  // null or empty array gives size 0 and an empty slot.
  size_t Count = Value ? Value->size() : 0;
  if (Count == 1) {
    // A single row is a scalar value: the slot, not a one-item array, carries it.
    FData = std::move((*Value)[0]);
    Value.reset();
  } else if (Count < 2) {
    Value.reset();
  }
  FValueArr = std::move(Value);
  FArraySize = static_cast<Integer>(Count);
  FIsNull = false;
}

bool TParamDesc::IsObjectValue() const {
  return FDataType == dtBlob || FDataType == dtMemo || FDataType == dtWideMemo || FDataType == dtObject;
}

void TParamDesc::CheckObject() {
  if (!IsObjectValue()) {
    return;
  }
  const bool Unicode = FDataType == dtWideMemo;
  if (FArraySize < 2 || !IsArray()) {
    if (FParamObject == nullptr) {
      FParamObject = new TBlob(Unicode);
      // The slot takes no reference, so FParamObject keeps the one from creation and FreeObject
      // gives it up. With an encryptor the slot holds an encrypted copy, not this blob.
      SetObject(FParamObject);
    }
    return;
  }
  for (Integer I = 0; I < FArraySize; ++I) {
    if (GetItemObject(I) == nullptr) {
      auto *Blob = new TBlob(Unicode);
      SetItemObject(I, Blob);
      // SetItemObject took a reference of its own, so the one from creation is dropped and the
      // item is left as sole owner.
      Blob->Release();
    }
  }
}

void TParamDesc::FreeObject() {
  if (!IsObjectValue()) {
    return;
  }
  if (FArraySize < 2 || !IsArray()) {
    if (FParamObject != nullptr) {
      // The slot must not keep pointing at the blob freed here.
      if (!FSlotOwnsObject && ObjectOf(FData) == FParamObject) {
        FData.Clear();
      }
      TBlob *Blob = FParamObject;
      FParamObject = nullptr;
      Blob->Release();
    }
    return;
  }
  ReleaseItemObjects();
}

TSharedObject *TParamDesc::GetObject() { return ObjectOf(FData); }

// The slot's previous content is dropped first, so when a type or object that cannot be encrypted
// raises, the slot is left empty. Without an encryptor the caller must keep Value alive as long as
// the slot refers to it.
void TParamDesc::SetObject(TSharedObject *Value) {
  ReleaseSlotObject();
  FData.Clear();
  if (!FEncryptor || Value == nullptr) {
    FData = Value != nullptr ? Value->ToVariant() : Variant::FromPointer(nullptr);
    return;
  }
  if (FDataType != dtBlob && FDataType != dtMemo && FDataType != dtWideMemo) {
    RaiseCannotEncrypt(FDataType);
  }
  auto *Source = dynamic_cast<TBlob *>(Value);
  if (Source == nullptr) {
    RaiseCannotEncrypt(FDataType);
  }
  const Word Kind = FDataType == dtBlob ? dtBytes : (FDataType == dtWideMemo ? dtWideMemo : dtMemo);
  TBytes Plain = Source->AsBytes();
  Cardinal Length = static_cast<Cardinal>(Plain.size());
  Variant Encrypted = FEncryptor(Plain.data(), Kind, Length);
  // The encryptor reports its result size through Length; 0 or a null result leaves Bytes empty,
  // and the clone is then stored without encrypted data being written to it.
  TBytes Bytes = Length == 0 || IsUnassignedOrNull(Encrypted) ? TBytes() : BytesOf(Encrypted);
  // The copy gets its own data before it is written, so the caller's blob stays plain.
  TBlob *Copy = Source->Clone(false, Bytes.empty());
  if (!Bytes.empty()) {
    try {
      Copy->SetAsBytes(Bytes);
    } catch (...) {
      Copy->Release();
      throw;
    }
  }
  // The previous encrypted copy goes only once the new one is complete; the slot was cleared at
  // the start, so nothing here still points at it.
  ReleaseObject(FEncryptedBlob);
  FEncryptedBlob = Copy;
  FData = Copy->ToVariant();
}

void TParamDesc::SetNull(bool Value) {
  FIsNull = Value;
  // A slot holding an object, or an array size other than 1, changes the flag alone. Otherwise
  // False also discards the stored value, so it belongs before storing a value, not after.
  if (FData.VarType() != varByRef && FArraySize == 1) {
    FData = Value ? Variant::Null() : Variant();
  }
}

Variant TParamDesc::EncryptValue(const Variant &Value) {
  QN_ASSERT(static_cast<bool>(FEncryptor), u"Assertion failure");
  if (IsUnassignedOrNull(Value)) {
    return Value;
  }
  TBytes Bytes;
  Word Kind = 0;
  switch (FDataType) {
    case dtAStr:
    case dtExtAStr: {
      AnsiString S = Value.AsAnsiString();
      Bytes.assign(S.begin(), S.end());
      Kind = dtAStr;
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      String S = Value.AsString();
      // Length is counted in bytes, not characters: with a two-byte WideChar, a three-character
      // string gives 6.
      Bytes.resize(S.size() * sizeof(WideChar));
      if (!S.empty()) {
        std::memcpy(Bytes.data(), S.data(), Bytes.size());
      }
      Kind = dtWStr;
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      Bytes = BytesOf(Value);
      Kind = dtBytes;
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      AnsiString S = Value.AsAnsiString();
      Bytes.assign(S.begin(), S.end());
      Kind = dtBytes;
      break;
    }
    default:
      RaiseCannotEncrypt(FDataType);
  }
  Cardinal Length = static_cast<Cardinal>(Bytes.size());
  Variant Result = FEncryptor(Bytes.data(), Kind, Length);
  // An empty input starts with Length 0, so unless the encryptor raises it the original value is
  // kept, just as when it declines.
  return Length == 0 ? Value : Result;
}

// ---------------------------------------------------------------------------------------

Integer TParamDescs::IndexByName(StringView Name) const {
  for (Integer I = 0; I < Count(); ++I) {
    const TParamDesc *P = Items(I);
    if (P != nullptr && SameText(P->GetName(), Name)) {
      return I;
    }
  }
  return -1;
}

// The list keeps ownership of the descriptor returned; an unknown name gives null here, whereas
// ParamByName asserts.
TParamDesc *TParamDescs::FindParam(StringView Name) const {
  Integer I = IndexByName(Name);
  return I >= 0 ? Items(I) : nullptr;
}

TParamDesc *TParamDescs::ParamByName(StringView Name) const {
  TParamDesc *P = FindParam(Name);
  QN_ASSERT(P != nullptr, u"Parameter not found: " + String(Name));
  return P;
}

void TDAParamsInfo::Assign(const TDAParamsInfo &Source) {
  Clear();
  for (Integer I = 0; I < Source.Count(); ++I) {
    // The copied records point at the same descriptors, fields and text builder as the source's,
    // so those objects must outlive both lists.
    Add().Assign(*Source.Items(I));
  }
}

}  // namespace qn
