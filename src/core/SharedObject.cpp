/*
 * Reference counting for objects that delete themselves: Release drops one reference and destroys
 * the object at the last. A count already at zero or below raises an assertion naming the dynamic
 * class, and CheckValid rejects a count of zero.
 */
#include "core/SharedObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/StoreAssert.h"
#include "runtime/SysUtils.h"

namespace qn {

TSharedObject::~TSharedObject() { FRefCount = 0; }

String TSharedObject::ClassName() const {
  const char *Mangled = typeid(*this).name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void *)> Demangled(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status),
                                                    std::free);
  std::string Name = Status == 0 && Demangled ? Demangled.get() : Mangled;
  // Drops the qualification, so qn::TData becomes TData.
  if (auto Pos = Name.rfind("::"); Pos != std::string::npos) {
    Name.erase(0, Pos + 2);
  }
  return AsciiToString(Name);
}

void TSharedObject::Release() {
  if (FRefCount <= 0) {
    std::string Text = StringToUtf8(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount);
    StoreAssertFailure(Text.c_str(), __FILE__, __LINE__);
  }
  // The object is deleted with its count still at 1; the destructor sets it to zero.
  if (FRefCount == 1) {
    delete this;
    return;
  }
  --FRefCount;
}

void TSharedObject::CheckValid() const {
  if (FRefCount == 0) {
    throw Exception("Invalid SharedObject");
  }
}

}  // namespace qn
