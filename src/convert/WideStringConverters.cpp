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

// ---- dtWStr ---------------------------------------------------------------------------

TConvertStatus TDataConverters::WStrToInt8(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtInt8); }
TConvertStatus TDataConverters::WStrToUInt8(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtUInt8); }
TConvertStatus TDataConverters::WStrToInt16(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtInt16); }
TConvertStatus TDataConverters::WStrToUInt16(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtUInt16); }
TConvertStatus TDataConverters::WStrToInt32(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtInt32); }
TConvertStatus TDataConverters::WStrToUInt32(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtUInt32); }
TConvertStatus TDataConverters::WStrToInt64(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtInt64); }
TConvertStatus TDataConverters::WStrToUInt64(TConvertInfo &CI) { return ToInteger(CI, WStrSource(CI), dtUInt64); }
TConvertStatus TDataConverters::WStrToSingle(TConvertInfo &CI) { return ToFloat(CI, WStrSource(CI), dtSingle); }
TConvertStatus TDataConverters::WStrToFloat(TConvertInfo &CI) { return ToFloat(CI, WStrSource(CI), dtFloat); }
TConvertStatus TDataConverters::WStrToExtended(TConvertInfo &CI) { return ToFloat(CI, WStrSource(CI), dtExtended); }
TConvertStatus TDataConverters::WStrToBCD(TConvertInfo &CI) { return ToBcd(CI, WStrSource(CI), dtBCD); }
TConvertStatus TDataConverters::WStrToFMTBCD(TConvertInfo &CI) { return ToBcd(CI, WStrSource(CI), dtFMTBCD); }
TConvertStatus TDataConverters::WStrToBool(TConvertInfo &CI) { return ToBool(CI, WStrSource(CI)); }
TConvertStatus TDataConverters::WStrToDate(TConvertInfo &CI) { return ToDateKind(CI, WStrSource(CI), dtDate); }
TConvertStatus TDataConverters::WStrToTime(TConvertInfo &CI) { return ToDateKind(CI, WStrSource(CI), dtTime); }
TConvertStatus TDataConverters::WStrToDateTime(TConvertInfo &CI) { return ToDateKind(CI, WStrSource(CI), dtDateTime); }
TConvertStatus TDataConverters::WStrToSQLTimeStamp(TConvertInfo &CI) {
  return ToDateKind(CI, WStrSource(CI), dtSQLTimeStamp);
}
TConvertStatus TDataConverters::WStrToSQLTimeStampOffset(TConvertInfo &CI) {
  return ToDateKind(CI, WStrSource(CI), dtSQLTimeStampOffset);
}
TConvertStatus TDataConverters::WStrToAStr(TConvertInfo &CI) { return ToAnsiText(CI, WStrSource(CI), false); }
TConvertStatus TDataConverters::WStrToExtAStr(TConvertInfo &CI) { return ToAnsiText(CI, WStrSource(CI), true); }
TConvertStatus TDataConverters::WStrToWStr(TConvertInfo &CI) { return ToWideText(CI, WStrSource(CI), false); }
TConvertStatus TDataConverters::WStrToExtWStr(TConvertInfo &CI) { return ToWideText(CI, WStrSource(CI), true); }
TConvertStatus TDataConverters::WStrToBlob(TConvertInfo &CI) { return ToWideBlob(CI, WStrSource(CI), TBlobText::Blob); }
TConvertStatus TDataConverters::WStrToMemo(TConvertInfo &CI) { return ToMemo(CI, WStrSource(CI)); }
TConvertStatus TDataConverters::WStrToWideMemo(TConvertInfo &CI) {
  return ToWideBlob(CI, WStrSource(CI), TBlobText::WideMemo);
}
TConvertStatus TDataConverters::WStrToBytes(TConvertInfo &CI) { return ToBytes(CI, WStrSource(CI), dtBytes); }
TConvertStatus TDataConverters::WStrToVarBytes(TConvertInfo &CI) { return ToBytes(CI, WStrSource(CI), dtVarBytes); }
TConvertStatus TDataConverters::WStrToExtBytes(TConvertInfo &CI) { return ToBytes(CI, WStrSource(CI), dtExtBytes); }
TConvertStatus TDataConverters::WStrToExtVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, WStrSource(CI), dtExtVarBytes);
}
TConvertStatus TDataConverters::WStrToVariant(TConvertInfo &CI) { return ToVariant(CI, WStrSource(CI)); }
TConvertStatus TDataConverters::WStrToGuid(TConvertInfo &CI) { return ToGuid(CI, WStrSource(CI)); }

// ---- dtExtWStr ------------------------------------------------------------------------

TConvertStatus TDataConverters::ExtWStrToInt8(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtInt8); }
TConvertStatus TDataConverters::ExtWStrToUInt8(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtUInt8); }
TConvertStatus TDataConverters::ExtWStrToInt16(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtInt16); }
TConvertStatus TDataConverters::ExtWStrToUInt16(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtUInt16); }
TConvertStatus TDataConverters::ExtWStrToInt32(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtInt32); }
TConvertStatus TDataConverters::ExtWStrToUInt32(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtUInt32); }
TConvertStatus TDataConverters::ExtWStrToInt64(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtInt64); }
TConvertStatus TDataConverters::ExtWStrToUInt64(TConvertInfo &CI) { return ToInteger(CI, ExtWStrSource(CI), dtUInt64); }
TConvertStatus TDataConverters::ExtWStrToSingle(TConvertInfo &CI) { return ToFloat(CI, ExtWStrSource(CI), dtSingle); }
TConvertStatus TDataConverters::ExtWStrToFloat(TConvertInfo &CI) { return ToFloat(CI, ExtWStrSource(CI), dtFloat); }
TConvertStatus TDataConverters::ExtWStrToExtended(TConvertInfo &CI) {
  return ToFloat(CI, ExtWStrSource(CI), dtExtended);
}
TConvertStatus TDataConverters::ExtWStrToBCD(TConvertInfo &CI) { return ToBcd(CI, ExtWStrSource(CI), dtBCD); }
TConvertStatus TDataConverters::ExtWStrToFMTBCD(TConvertInfo &CI) { return ToBcd(CI, ExtWStrSource(CI), dtFMTBCD); }
TConvertStatus TDataConverters::ExtWStrToBool(TConvertInfo &CI) { return ToBool(CI, ExtWStrSource(CI)); }
TConvertStatus TDataConverters::ExtWStrToDate(TConvertInfo &CI) { return ToDateKind(CI, ExtWStrSource(CI), dtDate); }
TConvertStatus TDataConverters::ExtWStrToTime(TConvertInfo &CI) { return ToDateKind(CI, ExtWStrSource(CI), dtTime); }
TConvertStatus TDataConverters::ExtWStrToDateTime(TConvertInfo &CI) {
  return ToDateKind(CI, ExtWStrSource(CI), dtDateTime);
}
TConvertStatus TDataConverters::ExtWStrToSQLTimeStamp(TConvertInfo &CI) {
  return ToDateKind(CI, ExtWStrSource(CI), dtSQLTimeStamp);
}
TConvertStatus TDataConverters::ExtWStrToSQLTimeStampOffset(TConvertInfo &CI) {
  return ToDateKind(CI, ExtWStrSource(CI), dtSQLTimeStampOffset);
}
TConvertStatus TDataConverters::ExtWStrToAStr(TConvertInfo &CI) { return ToAnsiText(CI, ExtWStrSource(CI), false); }
TConvertStatus TDataConverters::ExtWStrToExtAStr(TConvertInfo &CI) { return ToAnsiText(CI, ExtWStrSource(CI), true); }
TConvertStatus TDataConverters::ExtWStrToWStr(TConvertInfo &CI) { return ToWideText(CI, ExtWStrSource(CI), false); }
TConvertStatus TDataConverters::ExtWStrToExtWStr(TConvertInfo &CI) { return ToWideText(CI, ExtWStrSource(CI), true); }
TConvertStatus TDataConverters::ExtWStrToBlob(TConvertInfo &CI) {
  return ToWideBlob(CI, ExtWStrSource(CI), TBlobText::Blob);
}
TConvertStatus TDataConverters::ExtWStrToMemo(TConvertInfo &CI) { return ToMemo(CI, ExtWStrSource(CI)); }
TConvertStatus TDataConverters::ExtWStrToWideMemo(TConvertInfo &CI) {
  return ToWideBlob(CI, ExtWStrSource(CI), TBlobText::WideMemo);
}
TConvertStatus TDataConverters::ExtWStrToBytes(TConvertInfo &CI) { return ToBytes(CI, ExtWStrSource(CI), dtBytes); }
TConvertStatus TDataConverters::ExtWStrToVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, ExtWStrSource(CI), dtVarBytes);
}
TConvertStatus TDataConverters::ExtWStrToExtBytes(TConvertInfo &CI) {
  return ToBytes(CI, ExtWStrSource(CI), dtExtBytes);
}
TConvertStatus TDataConverters::ExtWStrToExtVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, ExtWStrSource(CI), dtExtVarBytes);
}
TConvertStatus TDataConverters::ExtWStrToVariant(TConvertInfo &CI) { return ToVariant(CI, ExtWStrSource(CI)); }
TConvertStatus TDataConverters::ExtWStrToGuid(TConvertInfo &CI) { return ToGuid(CI, ExtWStrSource(CI)); }

}  // namespace qn
