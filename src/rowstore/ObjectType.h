// Composite and array types: TObjectType with its TAttribute list, and TAttributeChain,
// the resolved form of an attribute path such as ADDRESS.LINES[2].
#pragma once

#include <memory>

#include "base/RkObjectList.h"
#include "base/SharedObject.h"
#include "rowstore/MemData.h"
#include "runtime/System.h"

namespace qn {

class TObjectType;

// IsCompositeDataType: the kinds whose values have parts (dtObject to dtObjectKind38).
constexpr bool IsCompositeDataType(Word DataType) noexcept {
  return DataType == dtObject || DataType == dtObjectKind36 || DataType == dtArray || DataType == dtObjectKind38;
}

// TAttribute: one part of an object type (for an array type, its element).
class TAttribute {
 public:
  TAttribute() = default;
  virtual ~TAttribute();
  TAttribute(const TAttribute &) = delete;
  TAttribute &operator=(const TAttribute &) = delete;

  virtual String GetActualName() const { return FName; }
  virtual void SetActualName(const String &) {}

  const String &Name() const noexcept { return FName; }
  void SetName(String Value) { FName = std::move(Value); }
  Word DataType() const noexcept { return FDataType; }
  void SetDataType(Word Value) noexcept { FDataType = Value; }
  Word SubDataType() const noexcept { return FSubDataType; }
  void SetSubDataType(Word Value) noexcept { FSubDataType = Value; }
  Word Length() const noexcept { return FLength; }
  void SetLength(Word Value) noexcept { FLength = Value; }
  Word Scale() const noexcept { return FScale; }
  void SetScale(Word Value) noexcept { FScale = Value; }
  Integer Size() const noexcept { return FSize; }
  void SetSize(Integer Value) noexcept { FSize = Value; }
  Integer DataSize() const noexcept { return FDataSize; }
  void SetDataSize(Integer Value) noexcept { FDataSize = Value; }
  Integer Offset() const noexcept { return FOffset; }
  void SetOffset(Integer Value) noexcept { FOffset = Value; }
  Integer IndicatorOffset() const noexcept { return FIndicatorOffset; }
  void SetIndicatorOffset(Integer Value) noexcept { FIndicatorOffset = Value; }
  Word AttributeNo() const noexcept { return FAttributeNo; }
  void SetAttributeNo(Word Value) noexcept { FAttributeNo = Value; }
  bool Fixed() const noexcept { return FFixed; }
  void SetFixed(bool Value) noexcept { FFixed = Value; }
  TObjectType *Owner() const noexcept { return FOwner; }
  void SetOwner(TObjectType *Value) noexcept { FOwner = Value; }
  TObjectType *ObjectType() const noexcept { return FObjectType; }
  // SetObjectType: keeps a counted reference (the old type released, the new referenced).
  void SetObjectType(TObjectType *Value);

 protected:
  String FName;
  Word FDataType = 0;
  Word FSubDataType = 0;
  Word FLength = 0;
  Word FScale = 0;
  Integer FSize = 0;
  Integer FDataSize = 0;
  Integer FOffset = 0;
  Integer FIndicatorOffset = 0;
  Word FAttributeNo = 0;
  TObjectType *FObjectType = nullptr;
  TObjectType *FOwner = nullptr;
  bool FFixed = false;
};

// TAttributeChain: one link of a resolved attribute path. A chain is owned as a whole:
// destroying any link destroys every link before and after it.
class TAttributeChain {
 public:
  // Links itself after Prev (nullptr for the first link). Index is the element index of
  // an array step, -1 otherwise.
  TAttributeChain(TAttribute *Attribute, TAttributeChain *Prev, Integer Index);
  ~TAttributeChain();
  TAttributeChain(const TAttributeChain &) = delete;
  TAttributeChain &operator=(const TAttributeChain &) = delete;

  TAttribute *Attribute() const noexcept { return FAttribute; }
  Integer Index() const noexcept { return FIndex; }
  TAttributeChain *Prev() const noexcept { return FPrev; }
  TAttributeChain *Next() const noexcept { return FNext; }
  TAttributeChain *First() noexcept;
  TAttributeChain *Last() noexcept;
  // AsString: the path from this link to the end: "[i]" for an index link, "." and the
  // attribute name otherwise (no "." in front of the first part).
  String AsString() const;

 private:
  TAttribute *FAttribute;
  Integer FIndex;
  TAttributeChain *FPrev;
  TAttributeChain *FNext = nullptr;
};

// TObjectType: a composite or array type (reference counted). For an array kind, Size
// is the number of elements and the single attribute "ELEMENT" describes them.
class TObjectType : public TSharedObject {
 public:
  TObjectType() = default;
  ~TObjectType() override;

  const String &Name() const noexcept { return FName; }
  void SetName(String Value) { FName = std::move(Value); }
  Word DataType() const noexcept { return FDataType; }
  void SetDataType(Word Value) noexcept { FDataType = Value; }
  Integer Size() const noexcept { return FSize; }
  void SetSize(Integer Value) noexcept { FSize = Value; }
  Integer AttributeCount() const noexcept { return FAttributes.Count(); }
  TAttribute *Attributes(Integer Index) const { return FAttributes.Items(Index); }
  // AddAttribute: takes ownership of Attribute, appends it and makes this type its owner.
  TAttribute *AddAttribute(std::unique_ptr<TAttribute> Attribute);
  void ClearAttributes() { FAttributes.Clear(); }

  // FindAttribute: the attribute a path names (ADDRESS.LINES[2].TEXT), or nullptr when
  // the path does not resolve. Names compare without case.
  virtual TAttribute *FindAttribute(StringView Name) const;
  // GetAttribute: FindAttribute, or Exception "Attribute %s not found".
  TAttribute *GetAttribute(StringView Name) const;
  // GetAttributeChain: the first link of the resolved path, owned by the caller, or
  // Exception "Attribute %s not found".
  std::unique_ptr<TAttributeChain> GetAttributeChain(StringView Name) const;

 protected:
  String FName;
  Word FDataType = 0;
  Integer FSize = 0;
  TRkObjectList<TAttribute> FAttributes;

 private:
  // ResolvePath: the last link of the chain for Name, or nullptr (nothing left allocated).
  TAttributeChain *ResolvePath(StringView Name) const;
};

}  // namespace qn
