/*
 * Ends the life of reference-counted objects and turns a by-reference variant back into its
 * object. An object starts with one reference, and AddRef and Release move the count from there.
 * FromVariant adds no reference, so a caller that keeps the object needs an AddRef of its own.
 */
#include "base/SharedObject.h"

#include <cxxabi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "runtime/SysUtils.h"

namespace qn {

TSharedObject::~TSharedObject() {
  FRefCount = 0;
  FSelf = nullptr;
}

String TSharedObject::ClassName() const {
  const char *Mangled = typeid(*this).name();
  int Status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter; if it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void *)> Demangled(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  std::string Name = Status == 0 && Demangled ? Demangled.get() : Mangled;
  if (auto Pos = Name.rfind("::"); Pos != std::string::npos) {
    Name.erase(0, Pos + 2);
  }
  return AsciiToString(Name);
}

void TSharedObject::Release() {
  if (FRefCount <= 0) {
    std::string Text = StringToUtf8(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount);
    AssertFailed(Utf8ToString(Text), __FILE__, __LINE__);
  }
  // Derived destructors still see a count of 1, as the base destructor clears it last.
  if (FRefCount == 1) {
    delete this;
    return;
  }
  --FRefCount;
}

TSharedObject *TSharedObject::FromVariant(const Variant &Source) {
  const TVarType Type = Source.VarType();
  if (Type == varEmpty || Type == varNull) {
    return nullptr;
  }
  QN_ASSERT(Type == varByRef, u"Assertion failure");
  void *Address = Source.AsPointer();
  if (Address == nullptr) {
    return nullptr;
  }
  // The self pointer is read as raw bytes: until it matches, the address is not known
  // to hold an object at all.
  static const TSharedObject Probe;
  // The class has virtual functions, so the offset is measured on a real object instead of with
  // offsetof.
  static const ptrdiff_t SelfOffset =
      reinterpret_cast<const uint8_t *>(&Probe.FSelf) - reinterpret_cast<const uint8_t *>(&Probe);
  const void *Self = nullptr;
  std::memcpy(&Self, static_cast<const uint8_t *>(Address) + SelfOffset, sizeof Self);
  if (Self != Address) {
    throw Exception("Invalid SharedObject");
  }
  return static_cast<TSharedObject *>(Address);
}

void TSharedObject::CheckValid() const {
  if (FRefCount == 0) {
    throw Exception("Invalid SharedObject");
  }
}

}  // namespace qn
