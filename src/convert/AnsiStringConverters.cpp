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

QN_TEXT_SOURCE_MEMBERS(AStr, AStrSource)
QN_TEXT_SOURCE_MEMBERS(ExtAStr, ExtAStrSource)

TConvertStatus TDataConverters::AStrToWideMemo(TConvertInfo &CI) { return ToWideMemo(CI, AStrSource(CI)); }
TConvertStatus TDataConverters::ExtAStrToWideMemo(TConvertInfo &CI) { return ToWideMemo(CI, ExtAStrSource(CI)); }

}  // namespace qn
