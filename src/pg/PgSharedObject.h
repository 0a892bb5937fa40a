// TPgSharedObject: base of the PostgreSQL value objects (numerics, dates and times,
// intervals, geometric values): a reference-counted object with a null flag and a
// text form.
#pragma once

#include "base/SharedObject.h"
#include "runtime/System.h"

namespace qn {

class TPgSharedObject : public TSharedObject {
 public:
  TPgSharedObject() = default;

  // IsNull: true for a new object until a value is set.
  virtual bool IsNull() const { return FIsNull; }
  void SetIsNull(bool Value) noexcept { FIsNull = Value; }

  // AsString: the value's text form. Writing clears the null flag first, so a failed
  // parse leaves a non-null object; malformed text raises EConvertError.
  virtual String AsString() const = 0;
  virtual void SetAsString(StringView Value) {
    (void)Value;
    FIsNull = false;
  }

  // Assign: copies the null flag; the classes copy their value from a source of their
  // own kind.
  virtual void Assign(const TPgSharedObject &Source) { FIsNull = Source.FIsNull; }

 protected:
  bool FIsNull = true;
};

}  // namespace qn
