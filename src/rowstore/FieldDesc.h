// Field descriptors: TFieldDesc describes one column of a row store (name, internal
// data-type code, declared length and scale, place in the record buffer); TFieldDescs is
// the ordered list that owns them.
#pragma once

#include "base/RkObjectList.h"
#include "rowstore/DataClass.h"
#include "runtime/System.h"

namespace qn {

class TObjectType;
class TFieldConstraint;

// TFieldDescKind: where a field's value comes from and is kept.
enum class TFieldDescKind : Byte {
  fdkData = 0,  // a column of the source
  fdkCached = 1,
  fdkCalculated = 2,    // computed by the application; kept after the record
  fdkInternalCalc = 3,  // computed internally; kept in the record like a data field
};

class TFieldDesc {
  friend class TFieldDescs;

 public:
  // TFieldDesc: everything zero, empty or false except Updateable (true), ActualFieldNo
  // (-1) and the row-store class, whose predicates classify the data type.
  explicit TFieldDesc(TRecordSetClass RecordSetClass);
  virtual ~TFieldDesc();
  TFieldDesc(const TFieldDesc &) = delete;
  TFieldDesc &operator=(const TFieldDesc &) = delete;

  // GetMapLength / GetMapDataType: the length and data type after the field's data-type
  // mapping; here the field's own.
  virtual Integer GetMapLength() const { return FLength; }
  virtual Word GetMapDataType() const { return FDataType; }
  // SetDataType: stores the code and derives IsBlob, IsObject, IsSharedObject, IsComplex
  // and HasValueLen from the row-store class.
  virtual void SetDataType(Word Value);
  virtual void SetSubDataType(Word Value);
  // Assign: copies Name, GivenName, ActualName, DataType, SubDataType, Length, Scale, Size, Offset,
  // DataOffset, Required, FieldNo and the derived flags; nothing else.
  virtual void Assign(const TFieldDesc &Source);

  TRecordSetClass RecordSetClass() const noexcept { return FRecordSetClass; }
  Integer MapLength() const { return GetMapLength(); }
  Word MapDataType() const { return GetMapDataType(); }

  const String &Name() const noexcept { return FName; }
  void SetName(String Value) {
    FName = std::move(Value);
    FRenamed = false;
  }
  // GivenName: the name the field came with, before MakeNamesUnique renamed a duplicate.
  const String &GivenName() const noexcept { return FRenamed ? FGivenName : FName; }
  const String &ActualName() const noexcept { return FActualName; }
  void SetActualName(String Value) { FActualName = std::move(Value); }
  Word DataType() const noexcept { return FDataType; }
  Word SubDataType() const noexcept { return FSubDataType; }
  Word Length() const noexcept { return FLength; }
  void SetLength(Word Value) noexcept { FLength = Value; }
  Word Scale() const noexcept { return FScale; }
  void SetScale(Word Value) noexcept { FScale = Value; }
  Word FieldNo() const noexcept { return FFieldNo; }
  void SetFieldNo(Word Value) noexcept { FFieldNo = Value; }
  Integer ActualFieldNo() const noexcept { return FActualFieldNo; }
  void SetActualFieldNo(Integer Value) noexcept { FActualFieldNo = Value; }
  Integer Size() const noexcept { return FSize; }
  void SetSize(Integer Value) noexcept { FSize = Value; }
  Integer Offset() const noexcept { return FOffset; }
  void SetOffset(Integer Value) noexcept { FOffset = Value; }
  Integer DataOffset() const noexcept { return FDataOffset; }
  void SetDataOffset(Integer Value) noexcept { FDataOffset = Value; }
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) noexcept { FRequired = Value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  bool IsKey() const noexcept { return FIsKey; }
  void SetIsKey(bool Value) noexcept { FIsKey = Value; }
  bool Fixed() const noexcept { return FFixed; }
  void SetFixed(bool Value) noexcept { FFixed = Value; }
  bool Hidden() const noexcept { return FHidden; }
  void SetHidden(bool Value) noexcept { FHidden = Value; }
  bool HiddenObject() const noexcept { return FHiddenObject; }
  void SetHiddenObject(bool Value) noexcept { FHiddenObject = Value; }
  void *Handle() const noexcept { return FHandle; }
  void SetHandle(void *Value) noexcept { FHandle = Value; }
  bool Reserved() const noexcept { return FReserved; }
  void SetReserved(bool Value) noexcept { FReserved = Value; }
  TFieldDescKind FieldDescKind() const noexcept { return FFieldDescKind; }
  void SetFieldDescKind(TFieldDescKind Value) noexcept { FFieldDescKind = Value; }
  bool IsAutoIncrement() const noexcept { return FIsAutoIncrement; }
  void SetIsAutoIncrement(bool Value) noexcept { FIsAutoIncrement = Value; }
  bool Updateable() const noexcept { return FUpdateable; }
  void SetUpdateable(bool Value) noexcept { FUpdateable = Value; }
  TObjectType *ObjectType() const noexcept { return FObjectType; }
  // SetObjectType: keeps a counted reference; nothing when unchanged.
  void SetObjectType(TObjectType *Value);
  TFieldDesc *ParentField() const noexcept { return FParentField; }
  void SetParentField(TFieldDesc *Value) noexcept {
    FParentField = Value;
    FHasParent = Value != nullptr;
  }
  // CustomConstraint: checked when a value is put; not owned.
  TFieldConstraint *CustomConstraint() const noexcept { return FCustomConstraint; }
  void SetCustomConstraint(TFieldConstraint *Value) noexcept { FCustomConstraint = Value; }

  bool IsBlob() const noexcept { return FIsBlob; }
  bool IsObject() const noexcept { return FIsObject; }
  bool IsSharedObject() const noexcept { return FIsSharedObject; }
  bool IsComplex() const noexcept { return FIsComplex; }
  bool HasValueLen() const noexcept { return FHasValueLen; }
  bool HasParent() const noexcept { return FHasParent; }

 protected:
  TRecordSetClass FRecordSetClass;
  Word FDataType = 0;
  Word FSubDataType = 0;
  TObjectType *FObjectType = nullptr;
  TFieldDesc *FParentField = nullptr;
  bool FUpdateable = true;
  TFieldConstraint *FCustomConstraint = nullptr;
  String FName;
  String FGivenName;
  bool FRenamed = false;
  String FActualName;
  Word FLength = 0;
  Word FScale = 0;
  Word FFieldNo = 0;
  Integer FActualFieldNo = -1;
  Integer FSize = 0;
  Integer FOffset = 0;
  Integer FDataOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FIsKey = false;
  bool FFixed = false;
  bool FHidden = false;
  bool FHiddenObject = false;
  void *FHandle = nullptr;
  bool FReserved = false;
  TFieldDescKind FFieldDescKind = TFieldDescKind::fdkData;
  bool FIsAutoIncrement = false;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasValueLen = false;
  bool FHasParent = false;
};

// TFieldDescs: a row store's descriptors in FieldNo order; owns them.
class TFieldDescs : public TRkObjectList<TFieldDesc> {
 public:
  // FindField: a top-level field whose Name equals Name, else a child field whose Name or
  // any field whose ActualName equals it (case ignored, list order); nullptr otherwise.
  TFieldDesc *FindField(StringView Name) const;
  // FieldByName: FindField, or Exception "Field %s not found".
  TFieldDesc *FieldByName(StringView Name) const;
  // FieldByActualFieldNo: the first field with that ActualFieldNo, or nullptr.
  TFieldDesc *FieldByActualFieldNo(Integer ActualFieldNo) const;
  // MakeNamesUnique: renames duplicate top-level names (ID, ID_1, ID_2 in FieldNo order;
  // an empty name becomes _0, _1, ...), skipping names another field already carries.
  // The fields of a duplicate name are marked Reserved; each keeps its GivenName.
  void MakeNamesUnique();
};

}  // namespace qn
