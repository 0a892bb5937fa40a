// TData: comparison of field values for sorting and searching. Text compares by fixed
// rules that do not depend on the host locale: letters first without regard to case
// (Unicode simple case folding), then a lower-case letter before its upper-case form.
#include <cmath>
#include <cstring>

#include "base/RkFunctions.h"
#include "base/RkNumeric.h"
#include "base/RkTimeStamp.h"
#include "rowstore/Blob.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/Guid.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// One millisecond is about 1.1574e-8 days, slightly more than this limit, so rounding noise is
// absorbed while times a full millisecond apart still compare as different.
constexpr double DateTolerance = 1.15e-8;  // days; about a millisecond

uint8_t *At(void *RecBuf, Integer Offset) noexcept { return static_cast<uint8_t *>(RecBuf) + Offset; }

// Depends on the order of the type codes: the 8-bit and UTF-16 kinds, inline or on the string
// heap, must stay between these two. The text comparisons use it to decide whether the value is
// trimmed along with the field.
bool IsTextKind(Word DataType) noexcept { return DataType >= dtAStr && DataType <= dtExtWStr; }

template <class T>
Integer Cmp(T A, T B) noexcept {
  // Only operator< is applied, and no subtraction, so operands at opposite ends of an integer type
  // cannot overflow. For floating-point types a NaN on either side yields 0, because both tests
  // fail.
  return A < B ? -1 : (B < A ? 1 : 0);
}

// TFreeOnExit: frees a value buffer that did not come from the record.
class TFreeOnExit {
 public:
  // Native means that the pointer is not ours to free, as when it points into the record buffer.
  // Both arguments are copied here, so the guard has to be constructed after the call that fills
  // them in.
  TFreeOnExit(void *Ptr, bool Native) noexcept : FPtr(Ptr), FNative(Native) {}
  ~TFreeOnExit() {
    if (!FNative) {
      Marshal::FreeHGlobal(FPtr);
    }
  }
  // A copy would free the same buffer a second time.
  TFreeOnExit(const TFreeOnExit &) = delete;
  TFreeOnExit &operator=(const TFreeOnExit &) = delete;

 private:
  void *FPtr;
  bool FNative;
};

// ---- Code points -----------------------------------------------------------------------

// NextUtf8: the code point at S[I] (U+FFFD for an ill-formed byte, which is consumed alone).
char32_t NextUtf8(const uint8_t *S, size_t Len, size_t &I) noexcept {
  const uint8_t B = S[I++];
  if (B < 0x80) {
    return B;
  }
  int Extra = 0;
  char32_t C = 0;
  char32_t Min = 0;
  if ((B & 0xE0) == 0xC0) {
    Extra = 1, C = B & 0x1F, Min = 0x80;
  } else if ((B & 0xF0) == 0xE0) {
    Extra = 2, C = B & 0x0F, Min = 0x800;
  } else if ((B & 0xF8) == 0xF0) {
    Extra = 3, C = B & 0x07, Min = 0x10000;
  } else {
    return 0xFFFD;
  }
  size_t J = I;
  for (int K = 0; K < Extra; ++K, ++J) {
    if (J >= Len || (S[J] & 0xC0) != 0x80) {
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with 0x2, grows to 0x82 and ends as
    // 0x20AC.
    C = (C << 6) | (S[J] & 0x3F);
  }
  // Min rejects overlong forms: C0 80 decodes to 0, below 0x80, and so gives U+FFFD for C0 and
  // another for the stray 80. Surrogates and values above U+10FFFF are not characters in UTF-8
  // either.
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
    return 0xFFFD;
  }
  I = J;
  return C;
}

char32_t NextUtf16(const WideChar *S, size_t Len, size_t &I) noexcept {
  const char32_t C = S[I++];
  // A high surrogate is joined only with a low one right behind it: D83D DE00 gives 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is returned as it stands, so damaged
  // text still has a fixed order.
  if (C >= 0xD800 && C <= 0xDBFF && I < Len && S[I] >= 0xDC00 && S[I] <= 0xDFFF) {
    return 0x10000 + ((C - 0xD800) << 10) + (char32_t(S[I++]) - 0xDC00);
  }
  return C;
}

// The two overloads let CollateText run the same loop over UTF-8 and UTF-16 text.
char32_t NextCodePoint(AnsiStringView S, size_t &I) noexcept {
  return NextUtf8(reinterpret_cast<const uint8_t *>(S.data()), S.size(), I);
}
char32_t NextCodePoint(StringView S, size_t &I) noexcept { return NextUtf16(S.data(), S.size(), I); }

// CollateText: the locale-free text order of A and B: -1, 0 or 1.
template <class TView>
Integer CollateText(TView A, TView B, bool IgnoreCase) noexcept {
  // Remembers the first difference that is one of case alone. It decides only when the texts are
  // otherwise equal: for "Ab" and "ac" it becomes 1 at the first letter, yet b before c makes the
  // result -1.
  Integer CaseOrder = 0;
  // Each text needs its own index, since letters that match without regard to case can differ in
  // encoded length: the Kelvin sign takes three bytes in UTF-8 and the k it folds to takes one.
  size_t I = 0;
  size_t J = 0;
  while (I < A.size() && J < B.size()) {
    const char32_t CA = NextCodePoint(A, I);
    const char32_t CB = NextCodePoint(B, J);
    if (CA == CB) {
      continue;
    }
    const char32_t LA = UnicodeToLower(CA);
    const char32_t LB = UnicodeToLower(CB);
    if (LA != LB) {
      return LA < LB ? -1 : 1;
    }
    if (CaseOrder == 0) {
      // The side that is already lower case comes first. When neither is, two different characters
      // share one folded form, and their code points settle the order so that the result does not
      // depend on which text is passed first.
      CaseOrder = LA == CA ? -1 : (LB == CB ? 1 : Cmp(CA, CB));
    }
  }
  // Remaining characters outrank a case difference: "AB" sorts before "abc" although its capitals
  // alone would place it after "ab".
  if (I < A.size()) {
    return 1;
  }
  if (J < B.size()) {
    return -1;
  }
  return IgnoreCase ? 0 : CaseOrder;
}

// OrdinalText: by unsigned code unit; a text that begins the other is the smaller.
template <class TView>
Integer OrdinalText(TView A, TView B) noexcept {
  using TUnit = std::make_unsigned_t<typename TView::value_type>;
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    // Plain char may be signed, and a byte such as 0xE9 would then sort before 'a'. The unsigned
    // type prevents that.
    const auto CA = static_cast<TUnit>(A[I]);
    const auto CB = static_cast<TUnit>(B[I]);
    if (CA != CB) {
      return CA < CB ? -1 : 1;
    }
  }
  return Cmp(A.size(), B.size());
}

// The upper-casing works on UTF-16, so UTF-8 text makes a round trip through it. That way letters
// of more than one byte are converted too. The byte length can change, which is harmless because
// the result is only searched and not mapped back to the original.
AnsiString UpperAnsi(AnsiStringView S) { return StringToUtf8(AnsiUpperCase(Utf8ToString(S))); }
String UpperWide(StringView S) { return AnsiUpperCase(S); }

// CompareTexts: step 3 of the text comparisons (value first, field second).
template <class TView, class TString>
Integer CompareTexts(TView Value, TView Field, TCompareOptions Options, TString (*Upper)(TView)) {
  // A substring search takes precedence over the other options and answers only found (0) or not
  // found (1). The 1 says nothing about order, so this option suits searching, not sorting. An
  // empty value is found in any field.
  if (Options.Contains(TCompareOption::coPartialCompare)) {
    if (Options.Contains(TCompareOption::coCaseInsensitive)) {
      const TString V = Upper(Value);
      const TString F = Upper(Field);
      return F.find(V) != TString::npos ? 0 : 1;
    }
    return Field.find(Value) != TView::npos ? 0 : 1;
  }
  // The field is cut to the length of the value, counted in code units: value "ab" matches field
  // "abcd". A field shorter than the value cannot match and gives 1. An empty value leaves the
  // field whole, so it equals an empty field only.
  if (Options.Contains(TCompareOption::coPartialKey)) {
    const size_t N = Value.empty() ? Field.size() : Value.size();
    if (Field.size() < N) {
      return 1;
    }
    Field = Field.substr(0, N);
  }
  if (Options.Contains(TCompareOption::coOrdinalCompare)) {
    return OrdinalText(Value, Field);
  }
  return CollateText(Value, Field, Options.Contains(TCompareOption::coCaseInsensitive));
}

template <class TView>
TView TrimTrailing(TView S) noexcept {
  // Removes blanks and zeros in any mixture, so the padding of a fixed-width field does not count.
  // Leading and inner ones stay.
  while (!S.empty() && (S.back() == 0 || S.back() == ' ')) {
    S.remove_suffix(1);
  }
  return S;
}

// QuickCompare: two zero-terminated 8-bit texts.
Integer QuickCompare(const AnsiChar *Value, const AnsiChar *Field, TCompareOptions Options) noexcept {
  if (Options.Contains(TCompareOption::coOrdinalCompare)) {
    const auto *A = reinterpret_cast<const uint8_t *>(Value);
    const auto *B = reinterpret_cast<const uint8_t *>(Field);
    // Testing A for the terminator is enough: while the bytes are equal, B cannot have ended
    // before A.
    while (*A != 0 && *A == *B) {
      ++A;
      ++B;
    }
    // This is a byte difference, not just -1, 0 or 1: "a" against "c" gives -2. Callers may rely
    // on its sign only.
    return Integer(*A) - Integer(*B);
  }
  // Both views end at the first zero byte, so text behind an embedded zero takes no part.
  return CollateText(AnsiStringView(Value), AnsiStringView(Field), Options.Contains(TCompareOption::coCaseInsensitive));
}

// BinaryCompare: value bytes against field bytes under the partial options.
Integer BinaryCompare(const uint8_t *V, size_t VLen, const uint8_t *F, size_t FLen, TCompareOptions Options) noexcept {
  if (Options.Contains(TCompareOption::coPartialCompare)) {
    // This test must come before the loop, because FLen - VLen is unsigned and would wrap to a
    // huge count. With 2 bytes sought in 5, the offsets run from 0 to 3.
    if (VLen > FLen) {
      return 1;
    }
    for (size_t Off = 0; Off <= FLen - VLen; ++Off) {
      // An empty value matches at the first offset without reaching memcmp, which must not be
      // given a null pointer even for zero bytes. Callers pass null for a missing heap value.
      if (VLen == 0 || std::memcmp(V, F + Off, VLen) == 0) {
        return 0;
      }
    }
    return 1;
  }
  if (Options.Contains(TCompareOption::coPartialKey)) {
    if (FLen < VLen) {
      return 1;
    }
    // Only the first VLen bytes of the field take part, so a field that begins with the value
    // counts as equal. The sign of memcmp is reduced to -1, 0 or 1 because its magnitude is not
    // defined.
    const int C = VLen != 0 ? std::memcmp(V, F, VLen) : 0;
    return C < 0 ? -1 : (C > 0 ? 1 : 0);
  }
  const size_t N = std::min(VLen, FLen);
  const int C = N != 0 ? std::memcmp(V, F, N) : 0;
  if (C != 0) {
    return C < 0 ? -1 : 1;
  }
  // With an equal common part the shorter run is the smaller one.
  return Cmp(VLen, FLen);
}

Integer CompareDateTimes(double A, double B) noexcept {
  // The sign follows A: a later A gives 1. Differences within the tolerance count as equal.
  const double D = A - B;
  if (std::fabs(D) <= DateTolerance) {
    return 0;
  }
  return D > 0 ? 1 : -1;
}

// DateTimeOf: a date, time or date-time value as a date-time number.
double DateTimeOf(const TData &Data, const void *Buf, Word DataType, bool HasParent) {
  if (DataType == dtODBCDate || DataType == dtODBCTime) {
    // The ODBC structures hold three 16-bit parts, not a date-time number.
    const Word P0 = Marshal::ReadUInt16(Buf, 0);
    const Word P1 = Marshal::ReadUInt16(Buf, 2);
    const Word P2 = Marshal::ReadUInt16(Buf, 4);
    TDateTime D = 0;
    const bool Ok = DataType == dtODBCDate ? TryEncodeDate(P0, P1, P2, D) : TryEncodeTime(P0, P1, P2, 0, D);
    // Parts that form no valid date or time count as 0 instead of raising an error, so a sort can
    // carry on over such a record.
    return Ok ? D : 0;
  }
  double D = 0;
  Data.GetDateFromBuf(Buf, &D, HasParent, TDateFormat::dfDateTime);
  return D;
}

String CurrencyText(Int64 Scaled) {
  const bool Negative = Scaled < 0;
  // Negating in unsigned arithmetic also works for the lowest Int64, whose positive counterpart
  // does not fit in a signed value.
  const UInt64 Abs = Negative ? 0 - static_cast<UInt64>(Scaled) : static_cast<UInt64>(Scaled);
  String Text = (Negative ? u"-" : u"") + UIntToStr(Abs / 10000);
  // The amount is held in ten-thousandths: -1234500 splits into 123 and 4500 and ends as -123.45
  // when the separator is a point.
  UInt64 Frac = Abs % 10000;
  if (Frac != 0) {
    String Digits = UIntToStr(Frac);
    // The leading zeros have to be restored before trailing ones are cut: a remainder of 50
    // becomes "0050" and then "005". The loop below stops in time because the remainder is not
    // zero.
    Digits.insert(0, 4 - Digits.size(), u'0');
    while (Digits.back() == u'0') {
      Digits.pop_back();
    }
    Text += DefaultFormatSettings().DecimalSeparator;
    Text += Digits;
  }
  return Text;
}

String GuidText(const void *Buf) {
  const auto G = Marshal::Read<TGUID>(Buf);
  String S = u"{" + IntToHex(G.D1, 8) + u"-" + IntToHex(G.D2, 4) + u"-" + IntToHex(G.D3, 4) + u"-";
  for (int I = 0; I < 8; ++I) {
    // The first two bytes of D4 form the fourth group and the other six the last one, which gives
    // the usual 8-4-4-4-12 layout in braces.
    if (I == 2) {
      S += u'-';
    }
    S += IntToHex(G.D4[I], 2);
  }
  return S + u"}";
}

// FormatFieldText: the text of a field of a type that is not 8-bit or UTF-16 text. AtOnce
// is set for the kinds whose text compares with the value read as zero-terminated text.
// False for a type without a text form.
bool FormatFieldText(const TData &Data, const void *DataBuf, Word DataType, String &Text, bool &AtOnce) {
  // Cleared first, so only the cases that set it below ask for the comparison with zero-terminated
  // text.
  AtOnce = false;
  const TFormatSettings &FS = DefaultFormatSettings();
  switch (DataType) {
    case dtInt8:
      Text = IntToStr(Marshal::ReadInt8(DataBuf));
      return true;
    case dtUInt8:
      Text = IntToStr(Marshal::ReadByte(DataBuf));
      return true;
    case dtInt16:
      Text = IntToStr(Marshal::ReadInt16(DataBuf));
      return true;
    case dtUInt16:
      Text = IntToStr(Marshal::ReadUInt16(DataBuf));
      return true;
    case dtInt32:
      Text = IntToStr(Marshal::ReadInt32(DataBuf));
      return true;
    case dtUInt32:
      Text = IntToStr(Marshal::ReadUInt32(DataBuf));
      return true;
    case dtInt64:
    case dtUInt64:
      Text = IntToStr(Marshal::ReadInt64(DataBuf));
      return true;
    case dtSingle:
      Text = FloatToStr(Marshal::Read<float>(DataBuf), FS);
      return true;
    case dtFloat:
    case dtCurrency:
      Text = FloatToStr(Marshal::ReadDouble(DataBuf), FS);
      return true;
    case dtDate:
      Text = DateToStr(Marshal::ReadDouble(DataBuf), FS);
      return true;
    case dtTime:
      Text = TimeToStr(Marshal::ReadDouble(DataBuf), FS);
      return true;
    case dtDateTime:
      Text = DateTimeToStr(Marshal::ReadDouble(DataBuf), FS);
      return true;
    case dtODBCDate:
    case dtODBCTime:
      Text.clear();
      return true;
    case dtSQLTimeStamp: {
      const auto TS = Marshal::Read<TSQLTimeStamp>(DataBuf);
      String Pattern = FS.ShortDateFormat + u" " + FS.LongTimeFormat;
      // The fraction is written only when there is one, so a stamp on a whole second matches text
      // without decimals.
      if (TS.Fractions != 0) {
        Pattern += FS.DecimalSeparator;
        Pattern += u"zzz";
      }
      FormatSQLTimeStamp(Text, Pattern, TS, FS);
      return true;
    }
    case dtVariant: {
      // The slot is read as a TSharedObject pointer and then cast down. Going from the raw address
      // straight to TVariantObject would be wrong if the base part did not lie at the start of the
      // object. An empty slot gives empty text.
      auto *Obj = static_cast<TVariantObject *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(DataBuf)));
      Text = Obj != nullptr ? VarToStr(Obj->Value()) : String();
      return true;
    }
    case dtBCD:
      Text = CurrencyText(Marshal::ReadInt64(DataBuf));
      AtOnce = true;
      return true;
    case dtFMTBCD:
      Text = BcdToStr(Marshal::Read<TBcd>(DataBuf), FS);
      AtOnce = true;
      return true;
    case dtODBCNumeric:
    case dtODBCDecimal:
      Text = SqlNumericToStr(Marshal::Read<TSQLNumericStruct>(DataBuf));
      AtOnce = true;
      return true;
    case dtODBCGuid:
      Text = GuidText(DataBuf);
      AtOnce = true;
      return true;
    default:
      (void)Data;
      return false;
  }
}

[[noreturn]] void CannotConvert() { throw EConvertError("Cannot convert type"); }

constexpr TVarType ByteArrayType = varArray | varByte;

bool IsVariantNumeric(TVarType T) noexcept {
  // Two ranges are needed because codes for dates, strings and booleans lie between varCurrency
  // and varDecimal, and these must not be compared as numbers.
  return (T >= varSmallint && T <= varCurrency) || (T >= varDecimal && T <= varInt64);
}

Integer CompareVariants(const Variant &Value, const Variant &Field, TCompareOptions Options) {
  const TVarType VT = Value.VarType();
  const TVarType FT = Field.VarType();
  // Byte arrays get an order of their own: NULL first, then by type code when only one side is an
  // array, then by length, and by content last.
  if (VT == ByteArrayType || FT == ByteArrayType) {
    if (Value.IsNull() && Field.IsNull()) {
      return 0;
    }
    if (Field.IsNull()) {
      return 1;
    }
    if (Value.IsNull()) {
      return -1;
    }
    if (VT != FT) {
      return FT < VT ? 1 : -1;
    }
    const TVarArray *VA = Value.Array();
    const TVarArray *FA = Field.Array();
    if (VA == nullptr || FA == nullptr) {
      return VA == FA ? 0 : (FA == nullptr ? 1 : -1);
    }
    const Integer VN = VA->Bounds.empty() ? 0 : VA->Bounds[0].ElementCount;
    const Integer FN = FA->Bounds.empty() ? 0 : FA->Bounds[0].ElementCount;
    // Length decides before content, so a one-byte array sorts before a two-byte one whatever the
    // bytes are. BinaryCompare below therefore sees equal lengths.
    if (FN != VN) {
      return FN < VN ? 1 : -1;
    }
    return BinaryCompare(VA->Bytes.data(), size_t(VN), FA->Bytes.data(), size_t(FN), Options);
  }
  if (VT == FT || (IsVariantNumeric(VT) && IsVariantNumeric(FT))) {
    // The field is the left operand here, so "less than" means that the value is the greater one
    // and the result is 1. A pair that is merely unequal, without an order, counts as 0.
    switch (VarCompareValue(Field, Value)) {
      case TVariantRelationship::vrLessThan:
        return 1;
      case TVariantRelationship::vrGreaterThan:
        return -1;
      case TVariantRelationship::vrEqual:
      case TVariantRelationship::vrNotEqual:
        return 0;
    }
  }
  // The types differ at this point and at least one side is text, so both are turned into text. A
  // number can thus be matched with its written form under the caller's options.
  if (VarIsStr(Value) || VarIsStr(Field)) {
    const AnsiString V = StringToUtf8(VarToStr(Value));
    const AnsiString F = StringToUtf8(VarToStr(Field));
    return CompareTexts<AnsiStringView, AnsiString>(V, F, Options, &UpperAnsi);
  }
  // With no common ground the type codes decide. They differ here, so unlike variants get a fixed
  // order and do not come out as equal.
  return FT < VT ? 1 : -1;
}

const Variant &VariantAt(const void *Slot) {
  // The function returns a reference, so the stand-by for an empty slot must outlive the call. The
  // caller must likewise not release the slot's object while it uses the result.
  static const Variant Empty;
  auto *Obj = static_cast<TVariantObject *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot)));
  return Obj != nullptr ? Obj->Value() : Empty;
}

}  // namespace

// ---- Text comparisons ------------------------------------------------------------------

Integer TData::CompareAnsiValue(const AnsiChar *ValuePtr, Integer ValueLen, const void *DataBuf, Word DataLen,
                                Word DataType, bool Trim, TCompareOptions Options) {
  // FieldText is only a view, often into Owned. Owned must therefore live until the comparison at
  // the end and must not be changed once the view has been taken.
  AnsiString Owned;
  AnsiStringView FieldText;
  bool AtOnce = false;
  // A blob slot without an object compares as empty text. Blob text is not trimmed, whatever Trim
  // says.
  if (IsBlobDataType(DataType)) {
    auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(DataBuf));
    if (Blob != nullptr) {
      Owned = Blob->AsAnsiString();
    }
    FieldText = Owned;
  } else if (DataType == dtAStr || DataType == dtExtAStr) {
    // An inline kind has its characters in the record, a heap kind only a pointer to them. DataLen
    // counts characters in both cases, and a null pointer stands for empty text.
    const auto *S = static_cast<const AnsiChar *>(DataType == dtExtAStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
    FieldText = S != nullptr ? AnsiStringView(S, DataLen) : AnsiStringView();
    if (Trim) {
      FieldText = TrimTrailing(FieldText);
    }
  } else if (DataType == dtWStr || DataType == dtExtWStr) {
    const auto *S = static_cast<const WideChar *>(DataType == dtExtWStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
    StringView W = S != nullptr ? StringView(S, DataLen) : StringView();
    if (Trim) {
      W = TrimTrailing(W);
    }
    // Trimming comes before the conversion, so padding is not converted only to be thrown away.
    Owned = StringToUtf8(W);
    FieldText = Owned;
  } else if (DataType == dtGuid) {
    FieldText = AnsiStringView(static_cast<const AnsiChar *>(DataBuf), DataLen);
    AtOnce = true;
  } else {
    String Text;
    if (!FormatFieldText(*this, DataBuf, DataType, Text, AtOnce)) {
      CannotConvert();
    }
    Owned = StringToUtf8(Text);
    FieldText = Owned;
  }

  AnsiStringView ValueText;
  if (AtOnce) {
    // For these kinds the value is read up to its terminator and ValueLen is ignored. Case is
    // ignored too, so the hexadecimal digits of a GUID or the E of an exponent match in either
    // form.
    ValueText = AnsiStringView(ValuePtr);
    Options.Include(TCompareOption::coCaseInsensitive);
  } else if (Trim && IsTextKind(DataType)) {
    // The value is trimmed like the field, so padding on one side alone makes no difference. In
    // this branch a length of 0 means empty text, while the next branch takes a length below 1 to
    // mean that the text is zero-terminated.
    ValueText = TrimTrailing(AnsiStringView(ValuePtr, size_t(std::max(ValueLen, 0))));
  } else if (ValueLen < 1) {
    ValueText = AnsiStringView(ValuePtr);
  } else {
    ValueText = AnsiStringView(ValuePtr, size_t(ValueLen));
  }
  return CompareTexts<AnsiStringView, AnsiString>(ValueText, FieldText, Options, &UpperAnsi);
}

Integer TData::CompareWideValue(const WideChar *ValuePtr, Integer ValueLen, const void *DataBuf, Word DataLen,
                                Word DataType, bool Trim, TCompareOptions Options) {
  // The same steps as in CompareAnsiValue, but with UTF-16 as the common form: 8-bit field text is
  // decoded from UTF-8 into Owned, and FieldText looks into it.
  String Owned;
  StringView FieldText;
  bool AtOnce = false;
  if (IsBlobDataType(DataType)) {
    auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(DataBuf));
    if (Blob != nullptr) {
      Owned = Blob->AsWideString();
    }
    FieldText = Owned;
  } else if (DataType == dtWStr || DataType == dtExtWStr) {
    const auto *S = static_cast<const WideChar *>(DataType == dtExtWStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
    FieldText = S != nullptr ? StringView(S, DataLen) : StringView();
    if (Trim) {
      FieldText = TrimTrailing(FieldText);
    }
  } else if (DataType == dtAStr || DataType == dtExtAStr) {
    const auto *S = static_cast<const AnsiChar *>(DataType == dtExtAStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
    AnsiStringView A = S != nullptr ? AnsiStringView(S, DataLen) : AnsiStringView();
    if (Trim) {
      A = TrimTrailing(A);
    }
    Owned = Utf8ToString(A);
    // Taken only after Owned has its final content, since assigning to the string may move its
    // characters.
    FieldText = Owned;
  } else if (!FormatFieldText(*this, DataBuf, DataType, Owned, AtOnce)) {
    CannotConvert();
  } else {
    // FormatFieldText has already filled Owned while the condition above was evaluated, so only
    // the view is left to set.
    FieldText = Owned;
  }

  StringView ValueText;
  if (AtOnce) {
    ValueText = StringView(ValuePtr);
    Options.Include(TCompareOption::coCaseInsensitive);
  } else if (Trim && IsTextKind(DataType)) {
    ValueText = TrimTrailing(StringView(ValuePtr, size_t(std::max(ValueLen, 0))));
  } else if (ValueLen < 1) {
    ValueText = StringView(ValuePtr);
  } else {
    ValueText = StringView(ValuePtr, size_t(ValueLen));
  }
  return CompareTexts<StringView, String>(ValueText, FieldText, Options, &UpperWide);
}

// ---- Per-type rules --------------------------------------------------------------------

Integer TData::CompareValueWithData(const void *ValuePtr, Word ValueLen, Word ValueType, const void *DataBuf,
                                    Word DataLen, Word DataType, bool HasParent, bool IsFixed,
                                    TCompareOptions Options) {
  const bool Trim = TrimOptionFor(IsFixed);
  // The type of the value selects the rule. The plain numeric cases then read the field's bytes as
  // that same type without looking at DataType, so the caller must pass a value of the field's own
  // kind. The text, date and blob cases do take DataType into account.
  switch (ValueType) {
    case dtAStr:
    case dtExtAStr:
    case dtGuid: {
      const auto *V = static_cast<const AnsiChar *>(ValueType == dtExtAStr ? Marshal::ReadIntPtr(ValuePtr) : ValuePtr);
      if (V == nullptr) {
        V = "";
      }
      // Without trimming or partial matching both texts can be compared in place, with no copy.
      // This path ignores both lengths and relies on the terminators, so a field's text must be
      // stored with its closing zero.
      if ((DataType == dtAStr || DataType == dtExtAStr) && !Options.Contains(TCompareOption::coPartialKey) &&
          !Options.Contains(TCompareOption::coPartialCompare) && !Trim) {
        const auto *D = static_cast<const AnsiChar *>(DataType == dtExtAStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
        return QuickCompare(V, D != nullptr ? D : "", Options);
      }
      return CompareAnsiValue(V, ValueLen, DataBuf, DataLen, DataType, Trim, Options);
    }
    case dtWStr:
    case dtExtWStr: {
      const auto *V = static_cast<const WideChar *>(ValueType == dtExtWStr ? Marshal::ReadIntPtr(ValuePtr) : ValuePtr);
      return CompareWideValue(V != nullptr ? V : u"", ValueLen, DataBuf, DataLen, DataType, Trim, Options);
    }
    case dtInt8:
      return Cmp(Marshal::ReadInt8(ValuePtr), Marshal::ReadInt8(DataBuf));
    case dtUInt8:
      return Cmp(Marshal::ReadByte(ValuePtr), Marshal::ReadByte(DataBuf));
    case dtInt16:
      return Cmp(Marshal::ReadInt16(ValuePtr), Marshal::ReadInt16(DataBuf));
    case dtInt32:
      return Cmp(Marshal::ReadInt32(ValuePtr), Marshal::ReadInt32(DataBuf));
    case dtInt64:
      return Cmp(Marshal::ReadInt64(ValuePtr), Marshal::ReadInt64(DataBuf));
    case dtUInt16:
      return Cmp(Marshal::ReadUInt16(ValuePtr), Marshal::ReadUInt16(DataBuf));
    case dtUInt32:
      return Cmp(Marshal::ReadUInt32(ValuePtr), Marshal::ReadUInt32(DataBuf));
    case dtUInt64:
      return Cmp(Marshal::ReadUInt64(ValuePtr), Marshal::ReadUInt64(DataBuf));
    case dtSingle:
      return Cmp(Marshal::Read<float>(ValuePtr), Marshal::Read<float>(DataBuf));
    case dtFloat:
    case dtCurrency:
      // A plain number may be compared with a date field. The tolerance then applies, because the
      // same moment computed in two ways can differ in the last bits.
      if (DataType == dtDate || DataType == dtTime || DataType == dtDateTime) {
        return CompareDateTimes(Marshal::ReadDouble(ValuePtr), DateTimeOf(*this, DataBuf, DataType, HasParent));
      }
      return Cmp(Marshal::ReadDouble(ValuePtr), Marshal::ReadDouble(DataBuf));
    case dtBCD: {
      auto Normal = [](Int64 V) { return std::round(static_cast<double>(V) / 10000 * 10000); };
      return Cmp(Normal(Marshal::ReadInt64(ValuePtr)), Normal(Marshal::ReadInt64(DataBuf)));
    }
    case dtFMTBCD:
      // Moving both operands by one, as the decimal rule does for small values, keeps
      // their order: an exact comparison gives the same answer.
      return BcdCompare(Marshal::Read<TBcd>(ValuePtr), Marshal::Read<TBcd>(DataBuf));
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtODBCDate:
    case dtODBCTime:
      // Each side is decoded by its own type, so a date held as a number can be compared with one
      // held in the three-part ODBC structure.
      return CompareDateTimes(DateTimeOf(*this, ValuePtr, ValueType, HasParent),
                              DateTimeOf(*this, DataBuf, DataType, HasParent));
    case dtSQLTimeStamp:
      return CompareSQLTimeStamps(Marshal::Read<TSQLTimeStamp>(ValuePtr), Marshal::Read<TSQLTimeStamp>(DataBuf));
    case dtSQLTimeStampOffset:
      return CompareSQLTimeStampOffsets(Marshal::Read<TSQLTimeStampOffset>(ValuePtr),
                                        Marshal::Read<TSQLTimeStampOffset>(DataBuf));
    case dtBool:
    case dtODBCBit:
      // Any nonzero byte is true, so 1 and 255 compare as equal.
      return Cmp(Marshal::ReadByte(ValuePtr) != 0, Marshal::ReadByte(DataBuf) != 0);
    case dtBytes: {
      size_t VLen = ValueLen;
      size_t FLen = DataLen;
      const auto *V = static_cast<const uint8_t *>(ValuePtr);
      const auto *F = static_cast<const uint8_t *>(DataBuf);
      // Zero padding on the longer side is dropped, but not below the length of the other: 01 02
      // 00 00 equals 01 02, while 01 02 00 03 keeps all four bytes and is the greater. At most one
      // of the two loops does any work.
      while (VLen > FLen && V[VLen - 1] == 0) {
        --VLen;
      }
      while (FLen > VLen && F[FLen - 1] == 0) {
        --FLen;
      }
      return BinaryCompare(V, VLen, F, FLen, Options);
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      const auto *V =
          static_cast<const uint8_t *>(ValueType == dtExtVarBytes ? Marshal::ReadIntPtr(ValuePtr) : ValuePtr);
      const auto *F = static_cast<const uint8_t *>(DataType == dtExtVarBytes ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
      // A missing heap value is passed as zero bytes whatever its recorded length, so it sorts
      // like an empty one and its null pointer is not read.
      return BinaryCompare(V, V != nullptr ? ValueLen : 0, F, F != nullptr ? DataLen : 0, Options);
    }
    case dtVariant:
      return CompareVariants(VariantAt(ValuePtr), VariantAt(DataBuf), Options);
    case dtODBCNumeric:
    case dtODBCDecimal:
      // The raw structures cannot be compared byte by byte, since their digits depend on the
      // scale: 1.5 may be held as 15 with scale 1 or as 150 with scale 2.
      return BcdCompare(SqlNumericToBcd(Marshal::Read<TSQLNumericStruct>(ValuePtr)),
                        SqlNumericToBcd(Marshal::Read<TSQLNumericStruct>(DataBuf)));
    case dtODBCGuid: {
      // Field first: 1 means the field's GUID is the greater one.
      const auto V = Marshal::Read<TGUID>(ValuePtr);
      const auto F = Marshal::Read<TGUID>(DataBuf);
      if (F.D1 != V.D1) {
        return Cmp(F.D1, V.D1);
      }
      if (F.D2 != V.D2) {
        return Cmp(F.D2, V.D2);
      }
      if (F.D3 != V.D3) {
        return Cmp(F.D3, V.D3);
      }
      // The operands are swapped here as well, to keep the field-first direction of the three
      // parts above.
      return BinaryCompare(F.D4, 8, V.D4, 8, Options);
    }
    default:
      break;
  }
  // Blob codes are recognised by a call and not by case labels, so the test has to follow the
  // switch.
  if (IsBlobDataType(ValueType)) {
    auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(ValuePtr));
    if (Blob != nullptr && Blob->IsUnicode()) {
      const String Text = Blob->AsWideString();
      // Text must stay alive during the call, as only its pointer is passed. An empty blob passes
      // length 0, which is read as zero-terminated text and so stays empty.
      return CompareWideValue(Text.c_str(), static_cast<Integer>(Text.size()), DataBuf, DataLen, DataType, false,
                              Options);
    }
    const AnsiString Text = Blob != nullptr ? Blob->AsAnsiString() : AnsiString();
    return CompareAnsiValue(Text.c_str(), static_cast<Integer>(Text.size()), DataBuf, DataLen, DataType, false,
                            Options);
  }
  // No return follows, so AssertFailed must not come back.
  AssertFailed(u"Unknown data type " + IntToStr(ValueType), __FILE__, __LINE__);
}

// ---- Fields ----------------------------------------------------------------------------

Integer TData::CompareFields(void *RecBuf1, void *RecBuf2, TFieldDesc &Field, TCompareOptions Options, bool Mapped) {
  // The field of the first record is fetched here and plays the part of the value.
  // CompareFieldValue then fetches the one of the second record.
  void *Value = nullptr;
  Word Len = 0;
  Word Type = Field.DataType();
  bool HasParent = Field.HasParent();
  bool IsFixed = Field.Fixed();
  bool Blank = false;
  bool Native = true;
  if (Mapped) {
    Value = GetMappedFieldBuf(RecBuf1, Field, Len, Type, HasParent, IsFixed, Blank, Native);
  } else if (Field.HasParent()) {
    GetChildField(Field, RecBuf1, Value, Len, Blank, Native);
  } else {
    Blank = GetNull(Field, RecBuf1);
    Value = At(RecBuf1, Field.DataOffset());
    // The length word lies at Offset and the value at DataOffset. A type without a length word
    // passes 0.
    Len = Field.HasValueLen() ? Marshal::ReadUInt16(RecBuf1, Field.Offset()) : 0;
  }
  // Constructed after the fetch, so it holds the final pointer and flag. It then covers each
  // return below and frees the buffer only after CompareFieldValue has finished with it.
  TFreeOnExit Owned(Value, Native);
  Blank = Blank || Value == nullptr;
  const bool Blank2 = GetNull(Field, RecBuf2);
  const bool Invert = Options.Contains(TCompareOption::coInvertNullOrder);
  if (Blank || Blank2) {
    if (Blank && Blank2) {
      return 0;
    }
    // NULL comes before any value by default. If only the first record is NULL the result is -1,
    // and coInvertNullOrder turns it into 1. Two NULLs were settled above as equal under either
    // order.
    return (Blank ? -1 : 1) * (Invert ? -1 : 1);
  }
  return CompareFieldValue(Value, Len, Type, Field, RecBuf2, Options, Mapped);
}

Integer TData::CompareFieldValue(const void *ValuePtr, Word ValueLen, Word ValueType, TFieldDesc &Field, void *RecBuf,
                                 TCompareOptions Options, bool Mapped) {
  // Blank is filled by the fetch but not consulted: a plain field that is NULL still has an
  // address in the record. The caller has to test for NULL beforehand, as CompareFields does.
  void *Data = nullptr;
  Word DataLen = 0;
  Word DataType = Field.DataType();
  bool HasParent = Field.HasParent();
  bool IsFixed = Field.Fixed();
  bool Blank = false;
  bool Native = true;
  if (Field.HasParent()) {
    GetChildField(Field, RecBuf, Data, DataLen, Blank, Native);
  } else if (Mapped) {
    Data = GetMappedFieldBuf(RecBuf, Field, DataLen, DataType, HasParent, IsFixed, Blank, Native);
  } else {
    Data = At(RecBuf, Field.DataOffset());
    DataLen = Field.HasValueLen() ? Marshal::ReadUInt16(RecBuf, Field.Offset()) : 0;
  }
  TFreeOnExit Owned(Data, Native);
  // The sign agrees with the one CompareFields gives when only its second record is NULL.
  if (Data == nullptr) {
    // No value to read (a NULL mapped field, a composite without its object): it sorts
    // as NULL does.
    return Options.Contains(TCompareOption::coInvertNullOrder) ? -1 : 1;
  }
  return CompareValueWithData(ValuePtr, ValueLen, ValueType, Data, DataLen, DataType, HasParent, IsFixed, Options);
}

// Only the treatment of text is derived from the column. The placing of NULLs is not part of the
// result, so a caller that wants them last has to add coInvertNullOrder.
TCompareOptions TData::GetSortOptions(const TSortColumn &SortColumn) const {
  switch (SortColumn.SortType) {
    case TSortType::stCaseInsensitive:
      return {TCompareOption::coCaseInsensitive};
    case TSortType::stBinary:
      return {TCompareOption::coOrdinalCompare};
    case TSortType::stCaseSensitive:
      break;
  }
  // An empty set selects CollateText with its case tie-break, so "a" sorts before "A" and both
  // before "b".
  return {};
}

}  // namespace qn
