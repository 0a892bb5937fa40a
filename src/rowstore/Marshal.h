// Marshal and Buffer: raw memory reads and writes, allocation and block copies. Nothing
// here checks addresses or ranges: callers stay inside the blocks they own.
#pragma once

#include <cstring>
#include <type_traits>

#include "base/RkError.h"
#include "runtime/System.h"

namespace qn {

class Marshal {
 public:
  Marshal() = delete;

  // AllocHGlobal: Cb bytes from the heap, not cleared; raises EOutOfMemory when refused.
  // Free with FreeHGlobal.
  static void *AllocHGlobal(NativeInt Cb);
  // ReallocHGlobal: resizes the block keeping its content; returns the possibly moved address.
  static void *ReallocHGlobal(void *Pv, NativeInt Cb);
  // FreeHGlobal: a null address does nothing.
  static void FreeHGlobal(void *HGlobal) noexcept;
  static void FreeCoTaskMem(void *) noexcept {}

  // Typed reads and writes in machine byte order; unaligned addresses are fine.
  template <class T>
  static T Read(const void *Ptr, Integer Ofs = 0) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    T Value;
    std::memcpy(&Value, static_cast<const uint8_t *>(Ptr) + Ofs, sizeof(T));
    return Value;
  }
  template <class T>
  static void Write(void *Ptr, Integer Ofs, T Value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(static_cast<uint8_t *>(Ptr) + Ofs, &Value, sizeof(T));
  }

  static ShortInt ReadInt8(const void *Ptr, Integer Ofs = 0) noexcept { return Read<ShortInt>(Ptr, Ofs); }
  static Byte ReadByte(const void *Ptr, Integer Ofs = 0) noexcept { return Read<Byte>(Ptr, Ofs); }
  static SmallInt ReadInt16(const void *Ptr, Integer Ofs = 0) noexcept { return Read<SmallInt>(Ptr, Ofs); }
  static Word ReadUInt16(const void *Ptr, Integer Ofs = 0) noexcept { return Read<Word>(Ptr, Ofs); }
  static Integer ReadInt32(const void *Ptr, Integer Ofs = 0) noexcept { return Read<Integer>(Ptr, Ofs); }
  static Cardinal ReadUInt32(const void *Ptr, Integer Ofs = 0) noexcept { return Read<Cardinal>(Ptr, Ofs); }
  static Int64 ReadInt64(const void *Ptr, Integer Ofs = 0) noexcept { return Read<Int64>(Ptr, Ofs); }
  static UInt64 ReadUInt64(const void *Ptr, Integer Ofs = 0) noexcept { return Read<UInt64>(Ptr, Ofs); }
  static NativeInt ReadNativeInt(const void *Ptr, Integer Ofs = 0) noexcept { return Read<NativeInt>(Ptr, Ofs); }
  static NativeUInt ReadNativeUInt(const void *Ptr, Integer Ofs = 0) noexcept { return Read<NativeUInt>(Ptr, Ofs); }
  static double ReadDouble(const void *Ptr, Integer Ofs = 0) noexcept { return Read<double>(Ptr, Ofs); }
  static void *ReadIntPtr(const void *Ptr, Integer Ofs = 0) noexcept { return Read<void *>(Ptr, Ofs); }

  static void WriteInt8(void *Ptr, ShortInt Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteInt8(void *Ptr, Integer Ofs, ShortInt Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteByte(void *Ptr, Byte Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteByte(void *Ptr, Integer Ofs, Byte Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteInt16(void *Ptr, SmallInt Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteInt16(void *Ptr, Integer Ofs, SmallInt Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteUInt16(void *Ptr, Word Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteUInt16(void *Ptr, Integer Ofs, Word Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteInt32(void *Ptr, Integer Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteInt32(void *Ptr, Integer Ofs, Integer Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteUInt32(void *Ptr, Cardinal Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteUInt32(void *Ptr, Integer Ofs, Cardinal Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteInt64(void *Ptr, Int64 Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteInt64(void *Ptr, Integer Ofs, Int64 Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteUInt64(void *Ptr, UInt64 Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteUInt64(void *Ptr, Integer Ofs, UInt64 Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteNativeInt(void *Ptr, NativeInt Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteNativeInt(void *Ptr, Integer Ofs, NativeInt Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteNativeUInt(void *Ptr, NativeUInt Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteNativeUInt(void *Ptr, Integer Ofs, NativeUInt Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteDouble(void *Ptr, double Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteDouble(void *Ptr, Integer Ofs, double Val) noexcept { Write(Ptr, Ofs, Val); }
  static void WriteIntPtr(void *Ptr, const void *Val) noexcept { Write(Ptr, 0, Val); }
  static void WriteIntPtr(void *Ptr, Integer Ofs, const void *Val) noexcept { Write(Ptr, Ofs, Val); }

  // PtrToStringAnsi / PtrToStringUni: the zero-terminated text at Ptr, or Len units of it;
  // empty for a null address.
  static AnsiString PtrToStringAnsi(const void *Ptr);
  static AnsiString PtrToStringAnsi(const void *Ptr, Integer Len);
  static String PtrToStringUni(const void *Ptr);
  static String PtrToStringUni(const void *Ptr, Integer Len);

  // StringToHGlobalAnsi / StringToHGlobalUni: the string's own characters (no copy): valid
  // while the string lives and unchanged; never passed to FreeHGlobal.
  static const void *StringToHGlobalAnsi(const AnsiString &S) noexcept { return S.c_str(); }
  static const void *StringToHGlobalUni(const String &S) noexcept { return S.c_str(); }

  // Copy: Length bytes between a byte array and an address; nothing when Length <= 0.
  static void Copy(const TBytes &Source, Integer StartIndex, void *Destination, Integer Length) noexcept;
  static void Copy(const void *Source, TBytes &Destination, Integer StartIndex, Integer Length) noexcept;
};

class Buffer {
 public:
  Buffer() = delete;

  // BlockCopy: Count bytes from byte SrcOffset of Src to byte DstOffset of Dst, offsets in
  // bytes whatever the element type; overlapping ranges copy as through a temporary;
  // nothing when Count <= 0. Src and Dst are byte arrays, 32-bit word arrays or
  // TCardinalArray blocks.
  template <class TSrc, class TDst>
  static void BlockCopy(const TSrc &Src, Integer SrcOffset, TDst &Dst, Integer DstOffset, Integer Count) noexcept {
    if (Count > 0) {
      std::memmove(static_cast<uint8_t *>(DataOf(Dst)) + DstOffset,
                   static_cast<const uint8_t *>(DataOf(Src)) + SrcOffset, static_cast<size_t>(Count));
    }
  }

  static Byte GetByte(const void *Src, Integer Index) noexcept { return static_cast<const uint8_t *>(Src)[Index]; }
  static void SetByte(void *Src, Integer Index, Byte Value) noexcept { static_cast<uint8_t *>(Src)[Index] = Value; }

 private:
  static const void *DataOf(const TBytes &A) noexcept { return A.data(); }
  static void *DataOf(TBytes &A) noexcept { return A.data(); }
  static const void *DataOf(const TLongWordArr &A) noexcept { return A.data(); }
  static void *DataOf(TLongWordArr &A) noexcept { return A.data(); }
  static const void *DataOf(const TCardinalConstArray &A) noexcept { return A.data(); }
  static void *DataOf(TCardinalConstArray &A) noexcept { return A.data(); }
  static void *DataOf(Cardinal *A) noexcept { return A; }
  static const void *DataOf(const Cardinal *A) noexcept { return A; }
};

}  // namespace qn
