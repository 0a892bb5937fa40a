// Converters from UTF-16 text held in the record (dtWStr) or in a string-heap buffer
// (dtExtWStr). Lengths and offsets count 16-bit units; 8-bit results are UTF-8.
#include <cstring>

#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// The characters of a source; record text may lie unaligned, so it is only read through
// memcpy or copied to an aligned scratch buffer before it is viewed.
struct TWideSource {
  const void *Chars;
  bool Ext;

  // Units: the first SourceLen units (none for 0 or less).
  Integer Units(const TConvertInfo &CI) const { return Chars != nullptr && CI.SourceLen > 0 ? CI.SourceLen : 0; }
  const void *Data() const { return Chars != nullptr ? Chars : u""; }

  // Text: the source text as a view, copied when it lies unaligned.
  StringView Text(const TConvertInfo &CI, TWideScratch &Scratch) const {
    const Integer Count = Units(CI);
    if (Count == 0) {
      return StringView();
    }
    if (reinterpret_cast<uintptr_t>(Chars) % alignof(WideChar) == 0) {
      return StringView(static_cast<const WideChar *>(Chars), static_cast<size_t>(Count));
    }
    std::memcpy(Scratch.Resize(static_cast<size_t>(Count)), Chars, static_cast<size_t>(Count) * 2);
    return Scratch.View();
  }
};

TWideSource WStrSource(const TConvertInfo &CI) { return {CI.Source, false}; }

TWideSource ExtWStrSource(const TConvertInfo &CI) { return {LoadSlotPointer(CI.Source), true}; }

// The units before the first zero unit.
Integer ZeroTerminatedLength(const void *Chars) {
  const auto *P = static_cast<const Byte *>(Chars);
  Integer Len = 0;
  while (P[0] != 0 || P[1] != 0) {
    P += 2;
    ++Len;
  }
  return Len;
}

TConvertStatus ToAnsiText(TConvertInfo &CI, TWideSource S, bool Ext) {
  TWideScratch Wide;
  TAnsiScratch Ansi;
  const AnsiStringView Text = Narrow(S.Text(CI, Wide), Ansi);
  return CopyAnsiText(CI, Text.empty() ? "" : Text.data(), static_cast<Integer>(Text.size()), CI.SourceOffset, Ext);
}

TConvertStatus ToWideText(TConvertInfo &CI, TWideSource S, bool Ext) {
  Integer Len = CI.SourceLen;
  if (Len < 0) {
    Len = S.Chars != nullptr ? ZeroTerminatedLength(S.Chars) : 0;
  } else if (S.Chars == nullptr) {
    Len = 0;
  }
  return CopyWideText(CI, S.Data(), Len, CI.SourceOffset, Ext);
}

TConvertStatus ToBytes(TConvertInfo &CI, TWideSource S, Word DestKind) {
  // The units as their bytes, low byte first. A dtWStr source counts a negative length
  // as none; a dtExtWStr source takes it as it stands.
  Integer Len = CI.SourceLen;
  if ((!S.Ext && Len < 0) || (S.Chars == nullptr && Len > 0)) {
    Len = 0;
  }
  CI.SourceLen = 2 * Len;
  return TConverterRules::BufferToByteKind(CI, DestKind, S.Data());
}

TConvertStatus ToMemo(TConvertInfo &CI, TWideSource S) {
  TWideScratch Wide;
  TAnsiScratch Ansi;
  const AnsiStringView Text = Narrow(S.Text(CI, Wide), Ansi);
  return WriteBlobText(CI, TBlobText::Memo, Text.empty() ? "" : Text.data(), static_cast<Integer>(Text.size()));
}

// dtWideMemo checks and sets the blob's text mode; dtBlob takes the UTF-16 bytes as they
// are whatever the mode.
TConvertStatus ToWideBlob(TConvertInfo &CI, TWideSource S, TBlobText Kind) {
  return WriteBlobText(CI, Kind, S.Data(), S.Units(CI));
}

TConvertStatus ToVariant(TConvertInfo &CI, TWideSource S) {
  TWideScratch Scratch;
  VariantInSlot(CI.Dest).SetValue(Variant::FromOleStr(S.Text(CI, Scratch)));
  return TConvertStatus::csSuccess;
}

TConvertStatus ToGuid(TConvertInfo &CI, TWideSource S) {
  TWideScratch Scratch;
  const StringView Text = S.Text(CI, Scratch);
  CI.SourceLen = static_cast<Integer>(Text.size());
  return TConverterRules::ParseGuidValue(Text, CI.SourceLen, CI.Dest, CI.DestLen, CI.IgnoreConvertErrors);
}

TConvertStatus ToDateKind(TConvertInfo &CI, TWideSource S, Word DestKind) {
  TWideScratch Scratch;
  return TextToDateKind(CI, DestKind, S.Text(CI, Scratch));
}

TConvertStatus ToInteger(TConvertInfo &CI, TWideSource S, Word DestKind) {
  TWideScratch Scratch;
  return TextToInteger(CI, DestKind, S.Text(CI, Scratch));
}

TConvertStatus ToFloat(TConvertInfo &CI, TWideSource S, Word DestKind) {
  TWideScratch Scratch;
  return TextToFloat(CI, DestKind, S.Text(CI, Scratch));
}

TConvertStatus ToBcd(TConvertInfo &CI, TWideSource S, Word DestKind) {
  TWideScratch Scratch;
  return TextToBcd(CI, DestKind, S.Text(CI, Scratch));
}

TConvertStatus ToBool(TConvertInfo &CI, TWideSource S) {
  TWideScratch Scratch;
  return TextToBool(CI, S.Text(CI, Scratch));
}

}  // namespace

QN_TEXT_SOURCE_MEMBERS(WStr, WStrSource)
QN_TEXT_SOURCE_MEMBERS(ExtWStr, ExtWStrSource)

// The wide large-object targets take the UTF-16 units as they are.
TConvertStatus TDataConverters::WStrToBlob(TConvertInfo &CI) { return ToWideBlob(CI, WStrSource(CI), TBlobText::Blob); }
TConvertStatus TDataConverters::WStrToWideMemo(TConvertInfo &CI) {
  return ToWideBlob(CI, WStrSource(CI), TBlobText::WideMemo);
}
TConvertStatus TDataConverters::ExtWStrToBlob(TConvertInfo &CI) {
  return ToWideBlob(CI, ExtWStrSource(CI), TBlobText::Blob);
}
TConvertStatus TDataConverters::ExtWStrToWideMemo(TConvertInfo &CI) {
  return ToWideBlob(CI, ExtWStrSource(CI), TBlobText::WideMemo);
}

}  // namespace qn
