// TDBObject: base of the composite values that a row store keeps one reference to per
// record. The row store reaches their parts only through the attribute operations.
#pragma once

#include "base/SharedObject.h"
#include "rowstore/ObjectType.h"
#include "runtime/System.h"

namespace qn {

class TDBObject : public TSharedObject {
 public:
  TDBObject() = default;
  ~TDBObject() override;

  TObjectType *ObjectType() const noexcept { return FObjectType; }
  // SetObjectType: counted replacement; nothing when unchanged.
  virtual void SetObjectType(TObjectType *Value);
  bool IsNull() const { return GetIsNull(); }
  virtual bool GetIsNull() const = 0;

  // GetAttributeValue: the value of the attribute at Path. Here there is none: IsBlank and
  // NativeBuffer come back true and ValuePtr nullptr (ValueLen untouched). A value handed
  // back with NativeBuffer false is the caller's, freed with Marshal::FreeHGlobal.
  virtual void GetAttributeValue(const String &Path, void *&ValuePtr, Word &ValueLen, bool &IsBlank,
                                 bool &NativeBuffer);
  // PutAttributeValue: stores the value (nullptr: none) at Path; nothing here.
  virtual void PutAttributeValue(const String &Path, const void *ValuePtr, Word ValueLen);
  // GetAttributeIsNull: true here.
  virtual bool GetAttributeIsNull(const String &Path);

 protected:
  TObjectType *FObjectType = nullptr;
};

}  // namespace qn
