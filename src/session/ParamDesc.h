// Parameter descriptors of a command, their list, and the records of where parameters
// occur in a SQL text.
#pragma once

#include <memory>

#include "base/RkError.h"
#include "base/RkObjectList.h"
#include "base/StringBuilder.h"
#include "runtime/System.h"
#include "runtime/Variants.h"
#include "session/RkEncryptor.h"

namespace qn {

class TBlob;
class TRkCommand;
class TRkConnection;
class TRkFieldDesc;
class TSharedObject;

enum class TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// TParamDesc: one parameter of a command. The value is a scalar, an object (a blob) or,
// with an array size of 2 or more, one value per row of a batch.
//
// Object ownership: the scalar value slot set by SetObject does not own the object; the
// blob that CheckObject creates is owned by the descriptor; every array item that holds an
// object owns one reference to it, and so does the scalar slot after SetItemObject(0).
// Row indexes outside the array raise ERangeError "Array index out of range".
class TParamDesc {
 public:
  TParamDesc();
  virtual ~TParamDesc();
  TParamDesc(const TParamDesc &) = delete;
  TParamDesc &operator=(const TParamDesc &) = delete;

  // AllocValueArray: with an array size of 2 or more, a fresh array of that many
  // unassigned items; otherwise nothing.
  virtual void AllocValueArray();
  // FreeValueArray: FreeObject, then drops the array storage with its items.
  virtual void FreeValueArray();
  virtual bool GetItemNull(Integer Index);
  // SetItemNull: True nulls the scalar value, empties the blob of an object-valued item,
  // or unassigns any other item. False marks an array item's blob as holding a value, so
  // that an empty one stays empty rather than NULL; otherwise it does nothing.
  virtual void SetItemNull(Integer Index, bool Value);
  // GetItemObject: the object item Index holds (not a new reference), or null.
  virtual TSharedObject *GetItemObject(Integer Index);
  // SetItemObject: item Index holds Value with one reference of its own; the reference of
  // the object it held before is released. Null makes the item null.
  virtual void SetItemObject(Integer Index, TSharedObject *Value);
  virtual Variant GetItemValue(Integer Index);
  virtual void SetItemValue(Integer Index, const Variant &Value);
  // SetItemValue: as above, taking the value over instead of copying it.
  void SetItemValue(Integer Index, Variant &&Value);

  // Assign: name, data type, sub type, direction, size and the null, bound, line-end and
  // national flags; neither the value, the precision, the scale nor the array size.
  virtual void Assign(const TParamDesc &Source);
  // Clear: back to a scalar parameter; the descriptor's own blob is emptied.
  virtual void Clear();
  virtual Integer GetMinDefaultSize() { return 0; }
  // GetMaxStringSize: the connection's prMaxStringSize as an integer.
  virtual Integer GetMaxStringSize(TRkConnection &Connection);
  // SetDataType: a change frees the objects of the old type and, for an array, drops the
  // item values (the array is rebuilt empty).
  virtual void SetDataType(Word Value);
  virtual void SetSubDataType(Word Value) { FSubDataType = Value; }
  virtual void SetParamType(TParamDirection Value) { FParamType = Value; }
  // SetArraySize: a change drops every item value and rebuilds the storage.
  virtual void SetArraySize(Integer Value);
  // SetSize: a change rebuilds the storage of an array parameter (its items are lost).
  virtual void SetSize(Integer Value);
  // GetValue: a copy of the scalar value slot (the rows of an array are read by item).
  virtual Variant GetValue();
  // SetValue: stores the value (encrypted first with an encryptor); the parameter is null
  // exactly when the stored value is unassigned or null.
  virtual void SetValue(const Variant &Value);
  // SetValueArr: takes the items as the rows of the parameter (their count becomes the
  // array size; one item becomes the scalar value) and marks it not null.
  virtual void SetValueArr(std::unique_ptr<TVariantArray> Value);
  virtual void SetObjectArr(std::unique_ptr<TVariantArray> Value) { SetValueArr(std::move(Value)); }
  // GetItemPtr: the value of row Index: the scalar slot below an array size of 2.
  virtual Variant *GetItemPtr(Integer Index);
  // CheckObject: for object-valued types, creates the missing blobs (UTF-16 for
  // dtWideMemo): the descriptor's own one for a scalar, one per empty item for an array.
  virtual void CheckObject();
  // FreeObject: for object-valued types, frees the descriptor's own blob, or releases
  // every item's object and makes the item null.
  virtual void FreeObject();
  virtual bool IsObjectValue() const;
  // GetObject: the object the scalar slot holds, or null.
  virtual TSharedObject *GetObject();
  // SetObject: the scalar slot holds Value without a reference of its own; with an
  // encryptor it holds an encrypted copy of the blob instead.
  virtual void SetObject(TSharedObject *Value);
  virtual bool GetNull() { return FIsNull; }
  // SetNull: sets the flag; an unshared scalar slot becomes null (True) or unassigned.
  virtual void SetNull(bool Value);
  virtual void SetIsBound(bool Value) { FIsBound = Value; }
  virtual bool GetNational() { return FNational; }
  virtual void SetNational(bool Value) { FNational = Value; }
  // Whether values must be copied into the descriptor before a batch execution.
  virtual bool NeedAssignScalarValues() { return false; }
  virtual bool NeedAssignObjectValues() { return false; }

  const String &GetName() const noexcept { return FName; }
  void SetName(StringView Value) { FName.assign(Value); }
  Word GetDataType() const noexcept { return FDataType; }
  Word GetSubDataType() const noexcept { return FSubDataType; }
  TParamDirection GetParamType() const noexcept { return FParamType; }
  Integer GetArraySize() const noexcept { return FArraySize; }
  Integer GetSize() const noexcept { return FSize; }
  Integer GetPrecision() const noexcept { return FPrecision; }
  void SetPrecision(Integer Value) noexcept { FPrecision = Value; }
  Integer GetScale() const noexcept { return FScale; }
  void SetScale(Integer Value) noexcept { FScale = Value; }
  bool GetIsBound() const noexcept { return FIsBound; }
  bool GetConvertEOL() const noexcept { return FConvertEOL; }
  void SetConvertEOL(bool Value) noexcept { FConvertEOL = Value; }
  void SetEncryptor(TEncryptionMethod Value) { FEncryptor = std::move(Value); }
  bool HasEncryptor() const noexcept { return static_cast<bool>(FEncryptor); }
  TRkCommand *GetCommand() const noexcept { return FCommand; }
  void SetCommand(TRkCommand *Value) noexcept { FCommand = Value; }

  // Value: the published value property.
  Variant Value() { return GetValue(); }

 protected:
  // EncryptValue: Value encrypted by the encryptor as its data type asks; unassigned and
  // null values pass unchanged, as does a value the encryptor declines (length 0).
  Variant EncryptValue(const Variant &Value);
  // ReleaseSlotObject: releases the reference the scalar slot owns, if any.
  void ReleaseSlotObject();

  TRkCommand *FCommand = nullptr;
  String FName;
  Word FDataType = 0;
  Word FSubDataType = 0;
  TParamDirection FParamType = TParamDirection::pdUnknown;
  Integer FSize = 0;
  Integer FPrecision = 0;
  Integer FScale = 0;
  Variant FData;
  std::unique_ptr<TVariantArray> FValueArr;
  bool FSlotOwnsObject = false;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  TBlob *FParamObject = nullptr;
  Integer FArraySize = 1;
  TEncryptionMethod FEncryptor;
  TBlob *FEncryptedBlob = nullptr;

 private:
  void CheckIndex(Integer Index) const;
  void ReleaseItemObjects();
  bool IsArray() const noexcept { return FValueArr != nullptr; }
};

// TParamDescs: the descriptors of one command, in order; the list owns them.
class TParamDescs : public TRkObjectList<TParamDesc> {
 public:
  // IndexByName: the first descriptor whose name equals Name ignoring the case of ASCII
  // letters; -1 when none.
  Integer IndexByName(StringView Name) const;
  TParamDesc *FindParam(StringView Name) const;
  // ParamByName: as FindParam; an unknown name is an assertion failure.
  TParamDesc *ParamByName(StringView Name) const;
  TParamDesc *GetItems(Integer Index) const { return Items(Index); }
};

// TDAParamInfo: one occurrence of a parameter in a SQL text. StartPosition is the 1-based
// position of the parameter's first character in SB (or in the command's text) and
// EndPosition the position just behind it. The pointers do not own.
class TDAParamInfo {
 public:
  TRkFieldDesc *FieldDesc = nullptr;
  bool Old = false;
  String ParamName;
  TParamDirection ParamType = TParamDirection::pdUnknown;
  TParamDesc *ParamRef = nullptr;
  WideStringBuilder *SB = nullptr;
  Integer StartPosition = 0;
  Integer EndPosition = 0;

  // Assign: copies all eight fields.
  void Assign(const TDAParamInfo &Source) { *this = Source; }
};

// TDAParamsInfo: the occurrences in text order.
class TDAParamsInfo : public TRkObjectList<TDAParamInfo> {
 public:
  using TRkObjectList<TDAParamInfo>::Add;
  // Add: a new empty occurrence appended to the list.
  TDAParamInfo &Add() {
    Integer I = TRkObjectList<TDAParamInfo>::Add(std::make_unique<TDAParamInfo>());
    return *Items(I);
  }
  TDAParamInfo *GetItem(Integer Index) const { return Items(Index); }
  // SetItem: copies Value into the occurrence at Index.
  void SetItem(Integer Index, const TDAParamInfo &Value) { Items(Index)->Assign(Value); }
  // Assign: this list becomes a copy of Source.
  void Assign(const TDAParamsInfo &Source);
};

}  // namespace qn
