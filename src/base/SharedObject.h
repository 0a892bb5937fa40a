// TSharedObject: base of the reference-counted value objects that record buffers point
// to (blobs, composite values, cursors). A row and its rollback copy may share one; the
// last Release destroys it.
#pragma once

#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TSharedObject {
 public:
  TSharedObject() = default;
  virtual ~TSharedObject();
  TSharedObject(const TSharedObject &) = delete;
  TSharedObject &operator=(const TSharedObject &) = delete;

  Integer RefCount() const noexcept { return FRefCount; }
  // GCHandle: the handle stored for this object in record buffers and variants: its
  // own address.
  void *GCHandle() noexcept { return this; }

  void AddRef() noexcept { ++FRefCount; }
  // Release: drops one reference and destroys the object with the last. A count that is
  // already 0 or below fails with "<class>.Free RefCount = <n>". Callers holding a
  // possibly null pointer use ReleaseObject.
  void Release();
  void Free() { Release(); }
  // CheckValid: fails with "Invalid SharedObject" for a destroyed object.
  void CheckValid() const;
  // Disconnect: lets a value holding a server-side resource let go of it.
  virtual void Disconnect() {}

  // ClassName: the class name used in messages, e.g. "TBlob".
  String ClassName() const;

  // ToVariant: a by-reference variant holding GCHandle; no reference is added.
  Variant ToVariant() noexcept { return Variant::FromPointer(GCHandle()); }
  // FromVariant: the object a ToVariant variant holds; nullptr for Empty, Null and a null
  // address. Another variant type is an internal consistency error; an address that is
  // not a live shared object fails with "Invalid SharedObject".
  static TSharedObject *FromVariant(const Variant &Source);

 private:
  Integer FRefCount = 1;
  // Points at the object itself while it lives: tells a shared object from other memory.
  const TSharedObject *FSelf = this;
};

// TVariantObject: holds a value of the variant data type.
class TVariantObject : public TSharedObject {
 public:
  const Variant &Value() const noexcept { return FValue; }
  void SetValue(const Variant &V) { FValue = V; }
  void SetValue(Variant &&V) noexcept { FValue = std::move(V); }

 private:
  Variant FValue;
};

// ReleaseObject: Release for a pointer that may be null.
inline void ReleaseObject(TSharedObject *Obj) {
  if (Obj != nullptr) {
    Obj->Release();
  }
}

}  // namespace qn
