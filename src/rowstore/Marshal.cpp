/*
 * Wraps the C heap and memory copies, turning a refused allocation into EOutOfMemory. Text readers
 * return an empty string for a null address.
 */
#include "rowstore/Marshal.h"

#include <cstdlib>

namespace qn {

namespace {

[[noreturn]] void OutOfMemory() { throw EOutOfMemory("Out of memory"); }

}  // namespace

void *Marshal::AllocHGlobal(NativeInt Cb) {
  // Tested before the cast to size_t, which would turn -1 into a huge size.
  if (Cb < 0) {
    OutOfMemory();
  }
  // A zero-byte request still gives a distinct block, as the heap does.
  void *P = std::malloc(Cb == 0 ? 1 : static_cast<size_t>(Cb));
  if (P == nullptr) {
    OutOfMemory();
  }
  return P;
}

void *Marshal::ReallocHGlobal(void *Pv, NativeInt Cb) {
  if (Cb < 0) {
    OutOfMemory();
  }
  // Zero becomes one byte because realloc with size 0 may free the block. On failure the old block
  // stays allocated and still belongs to the caller; a null Pv allocates afresh.
  void *P = std::realloc(Pv, Cb == 0 ? 1 : static_cast<size_t>(Cb));
  if (P == nullptr) {
    OutOfMemory();
  }
  return P;
}

void Marshal::FreeHGlobal(void *HGlobal) noexcept { std::free(HGlobal); }

AnsiString Marshal::PtrToStringAnsi(const void *Ptr) {
  return Ptr == nullptr ? AnsiString() : AnsiString(static_cast<const char *>(Ptr));
}

AnsiString Marshal::PtrToStringAnsi(const void *Ptr, Integer Len) {
  if (Ptr == nullptr || Len <= 0) {
    return AnsiString();
  }
  return AnsiString(static_cast<const char *>(Ptr), static_cast<size_t>(Len));
}

String Marshal::PtrToStringUni(const void *Ptr) {
  if (Ptr == nullptr) {
    return String();
  }
  // Read unit by unit: the address need not be 2-byte aligned.
  const auto *P = static_cast<const uint8_t *>(Ptr);
  String Result;
  for (;; P += 2) {
    WideChar C;
    std::memcpy(&C, P, 2);
    if (C == 0) {
      break;
    }
    Result.push_back(C);
  }
  return Result;
}

String Marshal::PtrToStringUni(const void *Ptr, Integer Len) {
  if (Ptr == nullptr || Len <= 0) {
    return String();
  }
  String Result(static_cast<size_t>(Len), u'\0');
  // Len counts 2-byte units: 3 copies 6 bytes, zero units included.
  std::memcpy(Result.data(), Ptr, static_cast<size_t>(Len) * 2);
  return Result;
}

void Marshal::Copy(const TBytes &Source, Integer StartIndex, void *Destination, Integer Length) noexcept {
  if (Length > 0) {
    // memmove permits overlap. StartIndex plus Length must lie within Source.
    std::memmove(Destination, Source.data() + StartIndex, static_cast<size_t>(Length));
  }
}

void Marshal::Copy(const void *Source, TBytes &Destination, Integer StartIndex, Integer Length) noexcept {
  if (Length > 0) {
    // Destination is not grown; it must already hold StartIndex plus Length bytes.
    std::memmove(Destination.data() + StartIndex, Source, static_cast<size_t>(Length));
  }
}

}  // namespace qn
