// Converters from 8-bit text held in the record (dtAStr) or in a string-heap buffer
// (dtExtAStr). 8-bit text is UTF-8, the process's code page.
#include <cstring>

#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// The characters of a source, and their count in SourceLen; a heap slot without a
// buffer reads as no characters.
struct TAnsiSource {
  const AnsiChar *Chars;

  // Text: the first SourceLen bytes (none for 0 or less).
  AnsiStringView Text(const TConvertInfo &CI) const {
    return Chars != nullptr && CI.SourceLen > 0 ? AnsiStringView(Chars, static_cast<size_t>(CI.SourceLen))
                                                : AnsiStringView();
  }
};

TAnsiSource AStrSource(const TConvertInfo &CI) { return {static_cast<const AnsiChar *>(CI.Source)}; }

TAnsiSource ExtAStrSource(const TConvertInfo &CI) {
  return {static_cast<const AnsiChar *>(LoadSlotPointer(CI.Source))};
}

TConvertStatus ToAnsiText(TConvertInfo &CI, TAnsiSource S, bool Ext) {
  if (S.Chars == nullptr) {
    return CopyAnsiText(CI, "", 0, CI.SourceOffset, Ext);
  }
  const Integer Len = CI.SourceLen < 0 ? static_cast<Integer>(std::strlen(S.Chars)) : CI.SourceLen;
  return CopyAnsiText(CI, S.Chars, Len, CI.SourceOffset, Ext);
}

TConvertStatus ToWideText(TConvertInfo &CI, TAnsiSource S, bool Ext) {
  TWideScratch Scratch;
  const StringView Wide = Widen(S.Text(CI), Scratch);
  return CopyWideText(CI, Wide.empty() ? u"" : Wide.data(), static_cast<Integer>(Wide.size()), CI.SourceOffset, Ext);
}

TConvertStatus ToBytes(TConvertInfo &CI, TAnsiSource S, Word DestKind) {
  // The characters are copied as they stand; a negative SourceLen is not measured.
  const void *Chars = S.Chars != nullptr ? S.Chars : "";
  if (S.Chars == nullptr && CI.SourceLen > 0) {
    CI.SourceLen = 0;
  }
  return TConverterRules::BufferToByteKind(CI, DestKind, Chars);
}

TConvertStatus ToMemo(TConvertInfo &CI, TAnsiSource S) {
  const AnsiStringView Text = S.Text(CI);
  return WriteBlobText(CI, TBlobText::Memo, Text.empty() ? "" : Text.data(), static_cast<Integer>(Text.size()));
}

TConvertStatus ToWideMemo(TConvertInfo &CI, TAnsiSource S) {
  TWideScratch Scratch;
  const StringView Wide = Widen(S.Text(CI), Scratch);
  return WriteBlobText(CI, TBlobText::WideMemo, Wide.empty() ? u"" : Wide.data(), static_cast<Integer>(Wide.size()));
}

TConvertStatus ToVariant(TConvertInfo &CI, TAnsiSource S) {
  VariantInSlot(CI.Dest).SetValue(Variant(S.Text(CI)));
  return TConvertStatus::csSuccess;
}

TConvertStatus ToGuid(TConvertInfo &CI, TAnsiSource S) {
  TWideScratch Scratch;
  const StringView Wide = Widen(S.Text(CI), Scratch);
  CI.SourceLen = static_cast<Integer>(Wide.size());
  return TConverterRules::ParseGuidValue(Wide, CI.SourceLen, CI.Dest, CI.DestLen, CI.IgnoreConvertErrors);
}

TConvertStatus ToDateKind(TConvertInfo &CI, TAnsiSource S, Word DestKind) {
  TWideScratch Scratch;
  return TextToDateKind(CI, DestKind, Widen(S.Text(CI), Scratch));
}

TConvertStatus ToInteger(TConvertInfo &CI, TAnsiSource S, Word DestKind) {
  return TextToInteger(CI, DestKind, S.Text(CI));
}

TConvertStatus ToFloat(TConvertInfo &CI, TAnsiSource S, Word DestKind) { return TextToFloat(CI, DestKind, S.Text(CI)); }

TConvertStatus ToBcd(TConvertInfo &CI, TAnsiSource S, Word DestKind) { return TextToBcd(CI, DestKind, S.Text(CI)); }

TConvertStatus ToBool(TConvertInfo &CI, TAnsiSource S) { return TextToBool(CI, S.Text(CI)); }

}  // namespace

// ---- dtAStr ---------------------------------------------------------------------------

TConvertStatus TDataConverters::AStrToInt8(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtInt8); }
TConvertStatus TDataConverters::AStrToUInt8(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtUInt8); }
TConvertStatus TDataConverters::AStrToInt16(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtInt16); }
TConvertStatus TDataConverters::AStrToUInt16(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtUInt16); }
TConvertStatus TDataConverters::AStrToInt32(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtInt32); }
TConvertStatus TDataConverters::AStrToUInt32(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtUInt32); }
TConvertStatus TDataConverters::AStrToInt64(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtInt64); }
TConvertStatus TDataConverters::AStrToUInt64(TConvertInfo &CI) { return ToInteger(CI, AStrSource(CI), dtUInt64); }
TConvertStatus TDataConverters::AStrToSingle(TConvertInfo &CI) { return ToFloat(CI, AStrSource(CI), dtSingle); }
TConvertStatus TDataConverters::AStrToFloat(TConvertInfo &CI) { return ToFloat(CI, AStrSource(CI), dtFloat); }
TConvertStatus TDataConverters::AStrToExtended(TConvertInfo &CI) { return ToFloat(CI, AStrSource(CI), dtExtended); }
TConvertStatus TDataConverters::AStrToBCD(TConvertInfo &CI) { return ToBcd(CI, AStrSource(CI), dtBCD); }
TConvertStatus TDataConverters::AStrToFMTBCD(TConvertInfo &CI) { return ToBcd(CI, AStrSource(CI), dtFMTBCD); }
TConvertStatus TDataConverters::AStrToBool(TConvertInfo &CI) { return ToBool(CI, AStrSource(CI)); }
TConvertStatus TDataConverters::AStrToDate(TConvertInfo &CI) { return ToDateKind(CI, AStrSource(CI), dtDate); }
TConvertStatus TDataConverters::AStrToTime(TConvertInfo &CI) { return ToDateKind(CI, AStrSource(CI), dtTime); }
TConvertStatus TDataConverters::AStrToDateTime(TConvertInfo &CI) { return ToDateKind(CI, AStrSource(CI), dtDateTime); }
TConvertStatus TDataConverters::AStrToSQLTimeStamp(TConvertInfo &CI) {
  return ToDateKind(CI, AStrSource(CI), dtSQLTimeStamp);
}
TConvertStatus TDataConverters::AStrToSQLTimeStampOffset(TConvertInfo &CI) {
  return ToDateKind(CI, AStrSource(CI), dtSQLTimeStampOffset);
}
TConvertStatus TDataConverters::AStrToAStr(TConvertInfo &CI) { return ToAnsiText(CI, AStrSource(CI), false); }
TConvertStatus TDataConverters::AStrToExtAStr(TConvertInfo &CI) { return ToAnsiText(CI, AStrSource(CI), true); }
TConvertStatus TDataConverters::AStrToWStr(TConvertInfo &CI) { return ToWideText(CI, AStrSource(CI), false); }
TConvertStatus TDataConverters::AStrToExtWStr(TConvertInfo &CI) { return ToWideText(CI, AStrSource(CI), true); }
TConvertStatus TDataConverters::AStrToMemo(TConvertInfo &CI) { return ToMemo(CI, AStrSource(CI)); }
TConvertStatus TDataConverters::AStrToWideMemo(TConvertInfo &CI) { return ToWideMemo(CI, AStrSource(CI)); }
TConvertStatus TDataConverters::AStrToBytes(TConvertInfo &CI) { return ToBytes(CI, AStrSource(CI), dtBytes); }
TConvertStatus TDataConverters::AStrToVarBytes(TConvertInfo &CI) { return ToBytes(CI, AStrSource(CI), dtVarBytes); }
TConvertStatus TDataConverters::AStrToExtBytes(TConvertInfo &CI) { return ToBytes(CI, AStrSource(CI), dtExtBytes); }
TConvertStatus TDataConverters::AStrToExtVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, AStrSource(CI), dtExtVarBytes);
}
TConvertStatus TDataConverters::AStrToVariant(TConvertInfo &CI) { return ToVariant(CI, AStrSource(CI)); }
TConvertStatus TDataConverters::AStrToGuid(TConvertInfo &CI) { return ToGuid(CI, AStrSource(CI)); }

// ---- dtExtAStr ------------------------------------------------------------------------

TConvertStatus TDataConverters::ExtAStrToInt8(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtInt8); }
TConvertStatus TDataConverters::ExtAStrToUInt8(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtUInt8); }
TConvertStatus TDataConverters::ExtAStrToInt16(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtInt16); }
TConvertStatus TDataConverters::ExtAStrToUInt16(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtUInt16); }
TConvertStatus TDataConverters::ExtAStrToInt32(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtInt32); }
TConvertStatus TDataConverters::ExtAStrToUInt32(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtUInt32); }
TConvertStatus TDataConverters::ExtAStrToInt64(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtInt64); }
TConvertStatus TDataConverters::ExtAStrToUInt64(TConvertInfo &CI) { return ToInteger(CI, ExtAStrSource(CI), dtUInt64); }
TConvertStatus TDataConverters::ExtAStrToSingle(TConvertInfo &CI) { return ToFloat(CI, ExtAStrSource(CI), dtSingle); }
TConvertStatus TDataConverters::ExtAStrToFloat(TConvertInfo &CI) { return ToFloat(CI, ExtAStrSource(CI), dtFloat); }
TConvertStatus TDataConverters::ExtAStrToExtended(TConvertInfo &CI) {
  return ToFloat(CI, ExtAStrSource(CI), dtExtended);
}
TConvertStatus TDataConverters::ExtAStrToBCD(TConvertInfo &CI) { return ToBcd(CI, ExtAStrSource(CI), dtBCD); }
TConvertStatus TDataConverters::ExtAStrToFMTBCD(TConvertInfo &CI) { return ToBcd(CI, ExtAStrSource(CI), dtFMTBCD); }
TConvertStatus TDataConverters::ExtAStrToBool(TConvertInfo &CI) { return ToBool(CI, ExtAStrSource(CI)); }
TConvertStatus TDataConverters::ExtAStrToDate(TConvertInfo &CI) { return ToDateKind(CI, ExtAStrSource(CI), dtDate); }
TConvertStatus TDataConverters::ExtAStrToTime(TConvertInfo &CI) { return ToDateKind(CI, ExtAStrSource(CI), dtTime); }
TConvertStatus TDataConverters::ExtAStrToDateTime(TConvertInfo &CI) {
  return ToDateKind(CI, ExtAStrSource(CI), dtDateTime);
}
TConvertStatus TDataConverters::ExtAStrToSQLTimeStamp(TConvertInfo &CI) {
  return ToDateKind(CI, ExtAStrSource(CI), dtSQLTimeStamp);
}
TConvertStatus TDataConverters::ExtAStrToSQLTimeStampOffset(TConvertInfo &CI) {
  return ToDateKind(CI, ExtAStrSource(CI), dtSQLTimeStampOffset);
}
TConvertStatus TDataConverters::ExtAStrToAStr(TConvertInfo &CI) { return ToAnsiText(CI, ExtAStrSource(CI), false); }
TConvertStatus TDataConverters::ExtAStrToExtAStr(TConvertInfo &CI) { return ToAnsiText(CI, ExtAStrSource(CI), true); }
TConvertStatus TDataConverters::ExtAStrToWStr(TConvertInfo &CI) { return ToWideText(CI, ExtAStrSource(CI), false); }
TConvertStatus TDataConverters::ExtAStrToExtWStr(TConvertInfo &CI) { return ToWideText(CI, ExtAStrSource(CI), true); }
TConvertStatus TDataConverters::ExtAStrToMemo(TConvertInfo &CI) { return ToMemo(CI, ExtAStrSource(CI)); }
TConvertStatus TDataConverters::ExtAStrToWideMemo(TConvertInfo &CI) { return ToWideMemo(CI, ExtAStrSource(CI)); }
TConvertStatus TDataConverters::ExtAStrToBytes(TConvertInfo &CI) { return ToBytes(CI, ExtAStrSource(CI), dtBytes); }
TConvertStatus TDataConverters::ExtAStrToVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, ExtAStrSource(CI), dtVarBytes);
}
TConvertStatus TDataConverters::ExtAStrToExtBytes(TConvertInfo &CI) {
  return ToBytes(CI, ExtAStrSource(CI), dtExtBytes);
}
TConvertStatus TDataConverters::ExtAStrToExtVarBytes(TConvertInfo &CI) {
  return ToBytes(CI, ExtAStrSource(CI), dtExtVarBytes);
}
TConvertStatus TDataConverters::ExtAStrToVariant(TConvertInfo &CI) { return ToVariant(CI, ExtAStrSource(CI)); }
TConvertStatus TDataConverters::ExtAStrToGuid(TConvertInfo &CI) { return ToGuid(CI, ExtAStrSource(CI)); }

}  // namespace qn
