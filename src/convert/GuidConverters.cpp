// Converters from GUID text (dtGuid): copied as text, or decoded to 16 bytes in text
// order (the first three groups are not byte-swapped).
#include <cstring>

#include "convert/ConverterRules.h"
#include "rowstore/StringHeap.h"

namespace qn {

namespace {

constexpr Integer GuidBytes = 16;

const AnsiChar *GuidChars(const TConvertInfo &CI) {
  return CI.Source != nullptr ? static_cast<const AnsiChar *>(CI.Source) : "";
}

// The text from SourceOffset on, a negative SourceLen measuring it up to its zero byte.
TConvertStatus ToAnsiText(TConvertInfo &CI, bool Ext) {
  const AnsiChar *Chars = GuidChars(CI);
  const Integer Len = CI.SourceLen < 0 ? static_cast<Integer>(std::strlen(Chars)) : CI.SourceLen;
  return CopyAnsiText(CI, Chars, Len, CI.SourceOffset, Ext);
}

// The whole text widened; SourceOffset is not used.
TConvertStatus ToWideText(TConvertInfo &CI, bool Ext) {
  const AnsiStringView Text =
      CI.SourceLen > 0 ? AnsiStringView(GuidChars(CI), static_cast<size_t>(CI.SourceLen)) : AnsiStringView();
  TWideScratch Scratch;
  const StringView Wide = Widen(Text, Scratch);
  return CopyWideText(CI, Wide.empty() ? u"" : Wide.data(), static_cast<Integer>(Wide.size()), 0, Ext);
}

TConvertStatus ToBytes(TConvertInfo &CI) {
  const TConvertStatus Status =
      TConverterRules::GuidTextToBytes(GuidChars(CI), CI.SourceLen, CI.Dest, CI.DestLen, CI.IgnoreConvertErrors);
  CI.SourceLen = GuidBytes;
  return Status;
}

// A refused conversion leaves an empty value; the length word never claims more bytes
// than the room, also when a short room was zero-filled.
TConvertStatus ToVarBytes(TConvertInfo &CI) {
  auto *Dest = static_cast<Byte *>(CI.Dest);
  const TConvertStatus Status =
      TConverterRules::GuidTextToBytes(GuidChars(CI), CI.SourceLen, Dest + 2, CI.DestLen, CI.IgnoreConvertErrors);
  CI.SourceLen = Status == TConvertStatus::csSuccess ? GuidBytes : 0;
  Integer Written = CI.SourceLen;
  if (Written > CI.DestLen) {
    Written = CI.DestLen > 0 ? CI.DestLen : 0;
  }
  StoreValue(Dest, static_cast<Word>(Written));
  return Status;
}

TConvertStatus ToHeapBytes(TConvertInfo &CI, bool WithLengthWord) {
  Byte Guid[GuidBytes];
  TConverterRules::GuidTextToBytes(GuidChars(CI), CI.SourceLen, Guid, GuidBytes, false);
  CI.SourceLen = GuidBytes;
  CI.DestLen -= CI.DestOffset;  // the room
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer Count = GuidBytes;
  if (CI.DestLen < GuidBytes) {
    Status = TConvertStatus::csBinaryTruncated;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    Count = CI.DestLen > 0 ? CI.DestLen : 0;
  }
  QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
  const Integer Header = WithLengthWord ? 2 : 0;
  const Integer Spare = WithLengthWord ? 0 : 1;
  auto *New = static_cast<Byte *>(CI.StringHeap->NewBuf(Header + CI.DestOffset + Count + Spare));
  void *Old = LoadSlotPointer(CI.Dest);
  if (Old != nullptr && CI.DestOffset > 0) {
    std::memcpy(New + Header, static_cast<const Byte *>(Old) + Header, static_cast<size_t>(CI.DestOffset));
  }
  CI.StringHeap->DisposeBuf(Old);
  if (WithLengthWord) {
    StoreValue(New, static_cast<Word>(CI.DestOffset + Count));
  }
  std::memcpy(New + Header + CI.DestOffset, Guid, static_cast<size_t>(Count));
  StoreSlotPointer(CI.Dest, New);
  CI.DestLen = CI.DestOffset + Count;
  return Status;
}

}  // namespace

TConvertStatus TDataConverters::GuidToAStr(TConvertInfo &CI) { return ToAnsiText(CI, false); }
TConvertStatus TDataConverters::GuidToExtAStr(TConvertInfo &CI) { return ToAnsiText(CI, true); }
TConvertStatus TDataConverters::GuidToWStr(TConvertInfo &CI) { return ToWideText(CI, false); }
TConvertStatus TDataConverters::GuidToExtWStr(TConvertInfo &CI) { return ToWideText(CI, true); }
TConvertStatus TDataConverters::GuidToBytes(TConvertInfo &CI) { return ToBytes(CI); }
TConvertStatus TDataConverters::GuidToVarBytes(TConvertInfo &CI) { return ToVarBytes(CI); }
TConvertStatus TDataConverters::GuidToExtBytes(TConvertInfo &CI) { return ToHeapBytes(CI, false); }
TConvertStatus TDataConverters::GuidToExtVarBytes(TConvertInfo &CI) { return ToHeapBytes(CI, true); }

}  // namespace qn
