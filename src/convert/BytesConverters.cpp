// Converters from the four byte-array kinds: raw bytes in the record (dtBytes), behind a
// 16-bit length word (dtVarBytes), or the same two forms in a string-heap buffer
// (dtExtBytes, dtExtVarBytes). The bytes are never parsed: a fixed-size kind takes them
// as its stored form, text kinds as characters, dtGuid as the 16 bytes of a GUID.
#include <algorithm>
#include <cstring>

#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto BadLength = TConvertStatus::csInvalidBinaryValue;

enum class TByteKind : uint8_t { Bytes, VarBytes, ExtBytes, ExtVarBytes };

constexpr bool IsVariable(TByteKind K) { return K == TByteKind::VarBytes || K == TByteKind::ExtVarBytes; }
constexpr bool IsExt(TByteKind K) { return K == TByteKind::ExtBytes || K == TByteKind::ExtVarBytes; }

// TByteSource: where the bytes of a source start and how many there are. The length word
// of the variable kinds is read as a signed number. A heap slot without a buffer reads
// as no bytes.
struct TByteSource {
  const Byte *Bytes;
  Integer Count;
};

TByteSource Take(const TConvertInfo &CI, TByteKind K) {
  const Byte *P = static_cast<const Byte *>(IsExt(K) ? LoadSlotPointer(CI.Source) : CI.Source);
  if (P == nullptr) {
    return {reinterpret_cast<const Byte *>(""), 0};
  }
  if (IsVariable(K)) {
    return {P + 2, LoadValue<SmallInt>(P)};
  }
  return {P, CI.SourceLen};
}

// The unsigned length word of a variable source (the GUID target reads it so).
Integer UnsignedLengthWord(const TConvertInfo &CI, TByteKind K) {
  const void *P = K == TByteKind::ExtVarBytes ? LoadSlotPointer(CI.Source) : CI.Source;
  return P != nullptr ? LoadValue<Word>(P) : 0;
}

using TRules = TConverterRules;

// Fixed-size targets: the bytes are the stored value when their count is its size.
TConvertStatus ToFixed(TConvertInfo &CI, TByteSource S, Integer Size) {
  if (S.Count == Size) {
    std::memcpy(CI.Dest, S.Bytes, static_cast<size_t>(Size));
    return OK;
  }
  if (CI.IgnoreConvertErrors && S.Count > 0) {
    std::memcpy(CI.Dest, S.Bytes, static_cast<size_t>(std::min(S.Count, Size)));
  }
  return BadLength;
}

TConvertStatus ToBool(TConvertInfo &CI, TByteSource S) {
  Word Value = 0;
  TConvertStatus Status = OK;
  if (S.Count == 2) {
    std::memcpy(&Value, S.Bytes, 2);
  } else {
    Status = BadLength;
    if (CI.IgnoreConvertErrors && S.Count > 0) {
      std::memcpy(&Value, S.Bytes, static_cast<size_t>(std::min<Integer>(S.Count, 2)));
    }
  }
  // Written on every path: a rejected length without Ignore gives false.
  StoreValue(CI.Dest, static_cast<SmallInt>(Value != 0 ? -1 : 0));
  return Status;
}

TConvertStatus ToDayOrTime(TConvertInfo &CI, TByteSource S, bool IsDate) {
  return TRules::CheckDayOrTimeImage(CI, ToFixed(CI, S, 4), IsDate);
}

TConvertStatus ToDateTime(TConvertInfo &CI, TByteSource S) { return TRules::CheckDateTimeImage(CI, ToFixed(CI, S, 8)); }

template <class TStamp>
TConvertStatus ToStamp(TConvertInfo &CI, TByteSource S) {
  TStamp Work{};
  const bool RightLength = S.Count == static_cast<Integer>(sizeof(TStamp));
  if (RightLength) {
    std::memcpy(&Work, S.Bytes, sizeof(TStamp));
  } else if (CI.IgnoreConvertErrors && S.Count > 0) {
    std::memcpy(&Work, S.Bytes, std::min(static_cast<size_t>(S.Count), sizeof(TStamp)));
  }
  return TRules::StoreStampImage(CI, Work, RightLength ? OK : BadLength);
}

// 8-bit text: one byte per character, no code-page conversion.
TConvertStatus ToAnsiText(TConvertInfo &CI, TByteKind K, TByteSource S, bool Ext) {
  Integer N = std::max<Integer>(S.Count, 0);
  if (!IsVariable(K)) {
    while (N > 0 && S.Bytes[N - 1] == 0) {
      --N;
    }
  }
  CI.SourceLen = N;
  return CopyAnsiText(CI, S.Bytes, N, CI.SourceOffset, Ext);
}

// UTF-16 text: byte pairs, low byte first.
TConvertStatus ToWideText(TConvertInfo &CI, TByteKind K, TByteSource S, bool Ext) {
  const Integer N = std::max<Integer>(S.Count, 0);
  Integer Chars;
  TWideScratch Scratch;
  WideChar *Text = Scratch.Resize(static_cast<size_t>((N + 1) / 2));
  const auto Pair = [&](Integer I) {
    const Byte Low = S.Bytes[2 * I];
    const Byte High = 2 * I + 1 < N ? S.Bytes[2 * I + 1] : 0;
    return static_cast<WideChar>(Low | High << 8);
  };
  if (IsVariable(K) || (N % 2 == 1 && S.Bytes[N - 1] != 0)) {
    Chars = (N + 1) / 2;
  } else {
    Chars = N / 2;  // an odd zero byte at the end is dropped, then the zero characters
    while (Chars > 0 && Pair(Chars - 1) == 0) {
      --Chars;
    }
  }
  for (Integer I = 0; I < Chars; ++I) {
    Text[I] = Pair(I);
  }
  CI.SourceLen = Chars;
  return CopyWideText(CI, Chars > 0 ? static_cast<const void *>(Text) : u"", Chars, CI.SourceOffset, Ext);
}

TConvertStatus ToByteKind(TConvertInfo &CI, TByteSource S, Word DestKind) {
  CI.SourceLen = S.Count;
  return TRules::BufferToByteKind(CI, DestKind, S.Bytes);
}

TConvertStatus ToVariant(TConvertInfo &CI, TByteSource S) {
  const Integer N = std::max<Integer>(S.Count - CI.SourceOffset, 0);
  TBytes Bytes(static_cast<size_t>(N));
  if (N > 0) {
    std::memcpy(Bytes.data(), S.Bytes + CI.SourceOffset, static_cast<size_t>(N));
  }
  VariantInSlot(CI.Dest).SetValue(Variant(Bytes));
  CI.SourceLen = N;
  return OK;
}

// dtGuid: 16 bytes in their stored order as braced hexadecimal text, no group swapped.
TConvertStatus ToGuid(TConvertInfo &CI, TByteKind K, TByteSource S) {
  Integer N = S.Count;
  if (IsVariable(K)) {
    N = UnsignedLengthWord(CI, K);
    CI.SourceLen = N;
  }
  static constexpr char Hex[] = "0123456789ABCDEF";
  WideChar Text[38];
  if (N == 16) {
    Integer Pos = 0;
    Text[Pos++] = u'{';
    for (Integer I = 0; I < 16; ++I) {
      if (I == 4 || I == 6 || I == 8 || I == 10) {
        Text[Pos++] = u'-';
      }
      Text[Pos++] = static_cast<WideChar>(Hex[S.Bytes[I] >> 4]);
      Text[Pos++] = static_cast<WideChar>(Hex[S.Bytes[I] & 0x0F]);
    }
    Text[Pos] = u'}';
  } else if (CI.IgnoreConvertErrors) {
    const StringView Zero = u"{00000000-0000-0000-0000-000000000000}";
    std::copy(Zero.begin(), Zero.end(), Text);
  } else {
    return TConvertStatus::csInvalidGUIDValue;
  }
  return TRules::ParseGuidValue(StringView(Text, 38), CI.SourceLen, CI.Dest, CI.DestLen, CI.IgnoreConvertErrors);
}

using TTarget = TConvertTarget;

template <TByteKind K, TTarget T>
TConvertStatus Convert(TConvertInfo &CI) {
  const TByteSource S = Take(CI, K);
  switch (T) {
    case TTarget::Int8:
    case TTarget::UInt8:
      return ToFixed(CI, S, 1);
    case TTarget::Int16:
    case TTarget::UInt16:
      return ToFixed(CI, S, 2);
    case TTarget::Int32:
    case TTarget::UInt32:
    case TTarget::Single:
      return ToFixed(CI, S, 4);
    case TTarget::Int64:
    case TTarget::UInt64:
    case TTarget::Float:
    case TTarget::Extended:
    case TTarget::BCD:
      return ToFixed(CI, S, 8);
    case TTarget::FMTBCD:
      return ToFixed(CI, S, static_cast<Integer>(sizeof(TBcd)));
    case TTarget::Bool:
      return ToBool(CI, S);
    case TTarget::Date:
    case TTarget::Time:
    case TTarget::DateTime:
    case TTarget::SQLTimeStamp:
    case TTarget::SQLTimeStampOffset:
      if constexpr (IsExt(K)) {
        // The Ext members run their plain twin on the buffer, which stays in Source.
        CI.Source = LoadSlotPointer(CI.Source);
        return Convert < K == TByteKind::ExtBytes ? TByteKind::Bytes : TByteKind::VarBytes, T > (CI);
      } else if constexpr (T == TTarget::Date || T == TTarget::Time) {
        return ToDayOrTime(CI, S, T == TTarget::Date);
      } else if constexpr (T == TTarget::DateTime) {
        return ToDateTime(CI, S);
      } else if constexpr (T == TTarget::SQLTimeStamp) {
        return ToStamp<TSQLTimeStamp>(CI, S);
      } else {
        return ToStamp<TSQLTimeStampOffset>(CI, S);
      }
    case TTarget::AStr:
    case TTarget::ExtAStr:
      return ToAnsiText(CI, K, S, T == TTarget::ExtAStr);
    case TTarget::WStr:
    case TTarget::ExtWStr:
      return ToWideText(CI, K, S, T == TTarget::ExtWStr);
    case TTarget::Bytes:
      return ToByteKind(CI, S, dtBytes);
    case TTarget::VarBytes:
      return ToByteKind(CI, S, dtVarBytes);
    case TTarget::ExtBytes:
      return ToByteKind(CI, S, dtExtBytes);
    case TTarget::ExtVarBytes:
      return ToByteKind(CI, S, dtExtVarBytes);
    case TTarget::Blob:
      return ToByteKind(CI, S, dtBlob);
    case TTarget::Variant:
      return ToVariant(CI, S);
    case TTarget::Guid:
      return ToGuid(CI, K, S);
  }
  return OK;
}

}  // namespace

#define QN_BYTES_CONVERTER(Source, Target)                                        \
  TConvertStatus TDataConverters::Source##To##Target(TConvertInfo &ConvertInfo) { \
    return Convert<TByteKind::Source, TTarget::Target>(ConvertInfo);              \
  }

#define QN_BYTES_SOURCE(Source)                  \
  QN_BYTES_CONVERTER(Source, Int8)               \
  QN_BYTES_CONVERTER(Source, UInt8)              \
  QN_BYTES_CONVERTER(Source, Int16)              \
  QN_BYTES_CONVERTER(Source, UInt16)             \
  QN_BYTES_CONVERTER(Source, Int32)              \
  QN_BYTES_CONVERTER(Source, UInt32)             \
  QN_BYTES_CONVERTER(Source, Int64)              \
  QN_BYTES_CONVERTER(Source, UInt64)             \
  QN_BYTES_CONVERTER(Source, Single)             \
  QN_BYTES_CONVERTER(Source, Float)              \
  QN_BYTES_CONVERTER(Source, Extended)           \
  QN_BYTES_CONVERTER(Source, BCD)                \
  QN_BYTES_CONVERTER(Source, FMTBCD)             \
  QN_BYTES_CONVERTER(Source, Bool)               \
  QN_BYTES_CONVERTER(Source, Date)               \
  QN_BYTES_CONVERTER(Source, Time)               \
  QN_BYTES_CONVERTER(Source, DateTime)           \
  QN_BYTES_CONVERTER(Source, SQLTimeStamp)       \
  QN_BYTES_CONVERTER(Source, SQLTimeStampOffset) \
  QN_BYTES_CONVERTER(Source, AStr)               \
  QN_BYTES_CONVERTER(Source, ExtAStr)            \
  QN_BYTES_CONVERTER(Source, WStr)               \
  QN_BYTES_CONVERTER(Source, ExtWStr)            \
  QN_BYTES_CONVERTER(Source, Bytes)              \
  QN_BYTES_CONVERTER(Source, VarBytes)           \
  QN_BYTES_CONVERTER(Source, ExtBytes)           \
  QN_BYTES_CONVERTER(Source, ExtVarBytes)        \
  QN_BYTES_CONVERTER(Source, Variant)            \
  QN_BYTES_CONVERTER(Source, Blob)               \
  QN_BYTES_CONVERTER(Source, Guid)

QN_BYTES_SOURCE(Bytes)
QN_BYTES_SOURCE(VarBytes)
QN_BYTES_SOURCE(ExtBytes)
QN_BYTES_SOURCE(ExtVarBytes)

}  // namespace qn
