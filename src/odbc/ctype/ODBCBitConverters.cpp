// Converters of the ODBC bit (one byte). A bit read out carries its byte as it is; a
// bit written is always 0 or 1.
#include <algorithm>
#include <cstring>

#include "base/RkFunctions.h"
#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "rowstore/Blob.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// The byte is not reduced to 0 or 1, so every reader below has to cope with values up to 255.
Byte BitOf(const TConvertInfo &CI) { return LoadValue<Byte>(CI.Source); }

// Stores exactly one byte. The To-bit converters write their result through here, which keeps a
// written bit at 0 or 1.
void PutBit(TConvertInfo &CI, bool Value) { StoreValue(CI.Dest, static_cast<Byte>(Value ? 1 : 0)); }

// T is the type of the destination slot. Each T used below holds 0 to 255 exactly, so the cast
// loses nothing and success is the only status.
template <class T>
S StoreBit(TConvertInfo &CI) {
  StoreValue(CI.Dest, static_cast<T>(BitOf(CI)));
  return S::csSuccess;
}

// A number becomes a bit only when it is 0 or 1; between 0 and 2 its fraction is cut
// (01S07); any other value is out of range (22003) and writes nothing.
template <class T>
S WholeToBit(TConvertInfo &CI, T V) {
  if (V != 0 && V != 1) {
    return S::csValueOutOfRange;
  }
  PutBit(CI, V == 1);
  return S::csSuccess;
}

// T must match the type stored in the source slot, because it decides both how many bytes are read
// and the sign: the byte 0xFF is -1 as int8_t and 255 as uint8_t, both out of range.
template <class T>
S FromWhole(TConvertInfo &CI) {
  return WholeToBit(CI, LoadValue<T>(CI.Source));
}

S FromDouble(TConvertInfo &CI, double V) {
  if (!(V >= 0 && V < 2)) {  // NaN is out of range too
    return S::csValueOutOfRange;
  }
  PutBit(CI, V >= 1);
  // 0.5 gives bit 0 and 1.75 gives bit 1, both with csFractionTruncated; -0.5 was already refused
  // above, while negative zero compares equal to 0 and succeeds.
  return V == 0 || V == 1 ? S::csSuccess : S::csFractionTruncated;
}

// FromDecimalText: a decimal number's text ("-12.50") by the same rule.
S FromDecimalText(TConvertInfo &CI, StringView Text) {
  size_t I = 0;
  const bool Negative = !Text.empty() && Text[0] == u'-';
  if (Negative || (!Text.empty() && Text[0] == u'+')) {
    I = 1;
  }
  int Whole = 0;  // 0, 1, or 2 for anything larger
  for (; I < Text.size() && Text[I] != u'.'; ++I) {
    // Capping at 2 on every digit keeps a long number from overflowing the int, and once Whole is
    // 2 it stays there: "10" goes 1, then 10 capped to 2. Characters are not checked, so the
    // caller must pass only digits before the point.
    Whole = std::min(Whole * 10 + (Text[I] - u'0'), 2);
  }
  bool Fraction = false;
  for (++I; I < Text.size(); ++I) {
    Fraction = Fraction || (Text[I] >= u'1' && Text[I] <= u'9');
  }
  // A minus sign alone does not disqualify the text: "-0.00" is zero and passes, while "-0.5" is
  // out of range although "0.5" is merely truncated.
  if (Whole > 1 || (Negative && (Whole > 0 || Fraction))) {
    return S::csValueOutOfRange;
  }
  PutBit(CI, Whole == 1);
  return Fraction ? S::csFractionTruncated : S::csSuccess;
}

// The buffer fits the longest possible text, "255", and its terminator. Kind selects the string
// layout that WriteText produces.
S BitText(TConvertInfo &CI, Word Kind) {
  char Text[4];
  const int Len = std::snprintf(Text, sizeof(Text), "%u", static_cast<unsigned>(BitOf(CI)));
  return C::WriteText(CI, Kind, AnsiStringView(Text, static_cast<size_t>(Len)), S::csValueOverflow);
}

// A signed 32-bit decimal integer. Hexadecimal forms ("0x0", "$1") are no numeric
// literal: such text is 22018 as any other that is no number.
bool TextInteger(StringView Text, int32_t &Value) {
  size_t I = 0;
  bool Negative = false;
  if (I < Text.size() && (Text[I] == u'+' || Text[I] == u'-')) {
    Negative = Text[I] == u'-';
    ++I;
  }
  // Empty text and a lone sign are no numbers.
  if (I >= Text.size()) {
    return false;
  }
  Int64 V = 0;
  for (; I < Text.size(); ++I) {
    if (Text[I] < u'0' || Text[I] > u'9') {
      return false;
    }
    V = V * 10 + (Text[I] - u'0');
    // The limit is one above the largest int32_t so that "-2147483648" gets through; the same
    // digits without the minus are refused after the loop. Checking after each digit also keeps V
    // far from overflowing Int64.
    if (V > 2147483648LL) {
      return false;
    }
  }
  if (Negative) {
    V = -V;
  }
  if (V > 2147483647LL) {
    return false;
  }
  Value = static_cast<int32_t>(V);
  return true;
}

// Drops every character up to and including the blank, tabs and line ends too, from both ends
// only. The result is a view into the same text, empty when nothing else was there.
StringView TrimBlanksAndControls(StringView Text) {
  size_t B = 0;
  size_t E = Text.size();
  while (B < E && Text[B] <= u' ') {
    ++B;
  }
  while (E > B && Text[E - 1] <= u' ') {
    --E;
  }
  return Text.substr(B, E - B);
}

// Text is a number by the same rule as the number kinds; text that is no number is 22018.
S TextToBit(TConvertInfo &CI, Word Kind) {
  // Scratch is declared at function level so that a view built on it stays valid for as long as
  // Text is used.
  TWideScratch Scratch;
  const StringView Text = TrimBlanksAndControls(C::SourceText(CI, Kind, Scratch));
  int32_t V = 0;
  // Whole numbers are settled here: "2" is a valid integer and comes back as out of range. "1.5"
  // or "3000000000" fails this test and goes on to the floating-point parse, where "1.5" becomes
  // bit 1 with csFractionTruncated.
  if (TextInteger(Text, V)) {
    return WholeToBit(CI, V);
  }
  double D = 0;
  if (!TryStrToFloat(Text, D, DefaultFormatSettings())) {
    // The error status is returned either way; the flag only decides whether the destination
    // becomes 0 or stays as it was.
    if (CI.IgnoreConvertErrors) {
      PutBit(CI, false);
    }
    return S::csInvalidBooleanValue;
  }
  return FromDouble(CI, D);
}

S BytesToBitValue(TConvertInfo &CI, Word Kind) {
  const Byte *Data;
  Integer Len;
  C::SourceBytes(CI, Kind, Data, Len);
  // One byte is taken as a binary value, not as a character: 0x30, the digit "0" in ASCII, gives
  // bit 1.
  if (Len == 1) {
    PutBit(CI, Data[0] != 0);
    return S::csSuccess;
  }
  // With any other length the destination is still written: 0, or the truth of the first byte when
  // errors are ignored. Len is tested before Data[0] so that empty data is not read.
  PutBit(CI, CI.IgnoreConvertErrors && Len > 0 && Data[0] != 0);
  return S::csInvalidBinaryValue;
}

// Unlike WholeToBit, this takes any nonzero V as 1, so 5 gives bit 1 and not an error.
S IntervalOrNumericBit(TConvertInfo &CI, S Status, Int64 V) {
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    PutBit(CI, V != 0);
  }
  return Status;
}

}  // namespace

// ---- From the bit --------------------------------------------------------------------

S C::BitToBool(TConvertInfo &CI) {
  // True is -1 in the 16-bit Boolean, and any nonzero byte counts as true.
  StoreValue(CI.Dest, static_cast<int16_t>(BitOf(CI) != 0 ? -1 : 0));
  return S::csSuccess;
}
S C::BitToInt8(TConvertInfo &CI) { return StoreBit<Byte>(CI); }
S C::BitToUInt8(TConvertInfo &CI) { return StoreBit<Byte>(CI); }
S C::BitToInt16(TConvertInfo &CI) { return StoreBit<int16_t>(CI); }
S C::BitToUInt16(TConvertInfo &CI) { return StoreBit<uint16_t>(CI); }
S C::BitToInt32(TConvertInfo &CI) { return StoreBit<int32_t>(CI); }
S C::BitToUInt32(TConvertInfo &CI) { return StoreBit<uint32_t>(CI); }
S C::BitToInt64(TConvertInfo &CI) { return StoreBit<Int64>(CI); }
S C::BitToUInt64(TConvertInfo &CI) { return StoreBit<UInt64>(CI); }
S C::BitToSingle(TConvertInfo &CI) { return StoreBit<float>(CI); }
S C::BitToFloat(TConvertInfo &CI) { return StoreBit<double>(CI); }
// Extended values travel as double here, and ExtendedToBit reads them back the same way.
S C::BitToExtended(TConvertInfo &CI) { return StoreBit<double>(CI); }

S C::BitToBCD(TConvertInfo &CI) {
  // The BCD slot is an Int64 scaled by 10000, so a bit of 1 is handed over as 10000. BCDToBit
  // relies on the same scale.
  return CheckedInt64ToBCD(static_cast<Int64>(BitOf(CI)) * 10000, CI.Dest, CI.DestLen, CI.DestScale,
                           CI.IgnoreConvertErrors);
}

// The precision check counts every digit of the whole number (100 has three), so a
// bit of 100 does not pass into a precision of 2.
S C::BitToFMTBCD(TConvertInfo &CI) {
  const Byte B = BitOf(CI);
  // Zero counts as no digits, so a bit of 0 fits every precision.
  const Integer Digits = B >= 100 ? 3 : B >= 10 ? 2 : B >= 1 ? 1 : 0;
  TBcd Value = Int64ToBcd(B);
  S Status = S::csSuccess;
  // A precision and scale that are both 0 mean no limit, and a negative precision skips the check
  // as well.
  if ((CI.DestLen > 0 || CI.DestScale > 0) && CI.DestLen >= 0 && CI.DestLen < Digits) {
    if (!CI.IgnoreConvertErrors) {
      return S::csValueOutOfRange;
    }
    Status = S::csValueOutOfRange;
    if (CI.DestLen == 0) {
      Value = Int64ToBcd(0);
    } else {
      // When errors are ignored, the value is replaced by nines filling the precision: 100 into
      // precision 2, scale 0 becomes 99, and 10 into precision 1, scale 1 becomes 0.9. The status
      // still reports the overflow.
      const Integer Whole = CI.DestLen - CI.DestScale;
      String Text = Whole > 0 ? String(static_cast<size_t>(Whole), u'9') : String(u"0");
      if (CI.DestScale > 0) {
        Text += DefaultFormatSettings().DecimalSeparator;
        Text.append(static_cast<size_t>(CI.DestScale), u'9');
      }
      Value = StrToBcd(Text);
    }
  }
  StoreValue(CI.Dest, Value);
  return Status;
}

S C::BitToAStr(TConvertInfo &CI) { return BitText(CI, dtAStr); }
S C::BitToWStr(TConvertInfo &CI) { return BitText(CI, dtWStr); }
S C::BitToExtAStr(TConvertInfo &CI) { return BitText(CI, dtExtAStr); }
S C::BitToExtWStr(TConvertInfo &CI) { return BitText(CI, dtExtWStr); }
// The binary kinds receive the source byte itself, so a bit of 5 arrives as the byte 5.
S C::BitToBytes(TConvertInfo &CI) { return WriteFixed(CI, dtBytes, CI.Source, 1); }
S C::BitToVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtVarBytes, CI.Source, 1); }
S C::BitToExtBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtBytes, CI.Source, 1); }
S C::BitToExtVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtVarBytes, CI.Source, 1); }
S C::BitToBlob(TConvertInfo &CI) { return WriteFixed(CI, dtBlob, CI.Source, 1); }

S C::BitToVariant(TConvertInfo &CI) {
  VariantInSlot(CI.Dest).SetValue(Variant(static_cast<uint8_t>(BitOf(CI))));
  return S::csSuccess;
}

S C::BitToInterval(TConvertInfo &CI) {
  // The interval already in the destination is loaded first and handed to the helper to fill. It
  // is stored back only on success, so a failure leaves the destination unchanged.
  SQL_INTERVAL_STRUCT I = LoadValue<SQL_INTERVAL_STRUCT>(CI.Dest);
  const S Status = Int64ValueToInterval(BitOf(CI), I, CI.DestScale & 0xFF, false);
  if (Status == S::csSuccess) {
    StoreValue(CI.Dest, I);
  }
  return Status;
}

S C::BitToNumeric(TConvertInfo &CI) {
  SQL_NUMERIC_STRUCT N;
  const S Status = Int64ValueToNumeric(BitOf(CI), N, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors);
  StoreValue(CI.Dest, N);
  return Status;
}

// ---- To the bit ----------------------------------------------------------------------

// A Boolean is stored as 0 or -1.
S C::BoolToBit(TConvertInfo &CI) {
  // Any nonzero 16-bit value counts as true, not just -1.
  PutBit(CI, LoadValue<int16_t>(CI.Source) != 0);
  return S::csSuccess;
}
S C::Int8ToBit(TConvertInfo &CI) { return FromWhole<int8_t>(CI); }
S C::UInt8ToBit(TConvertInfo &CI) { return FromWhole<uint8_t>(CI); }
S C::Int16ToBit(TConvertInfo &CI) { return FromWhole<int16_t>(CI); }
S C::UInt16ToBit(TConvertInfo &CI) { return FromWhole<uint16_t>(CI); }
S C::Int32ToBit(TConvertInfo &CI) { return FromWhole<int32_t>(CI); }
S C::UInt32ToBit(TConvertInfo &CI) { return FromWhole<uint32_t>(CI); }
S C::Int64ToBit(TConvertInfo &CI) { return FromWhole<Int64>(CI); }
S C::UInt64ToBit(TConvertInfo &CI) { return FromWhole<UInt64>(CI); }
// Widening float to double is exact, so the range and fraction tests see the original value.
S C::SingleToBit(TConvertInfo &CI) { return FromDouble(CI, LoadValue<float>(CI.Source)); }
S C::FloatToBit(TConvertInfo &CI) { return FromDouble(CI, LoadValue<double>(CI.Source)); }
S C::ExtendedToBit(TConvertInfo &CI) { return FromDouble(CI, LoadValue<double>(CI.Source)); }

S C::BCDToBit(TConvertInfo &CI) {
  const Int64 V = LoadValue<Int64>(CI.Source);
  // In units of 1/10000, 20000 stands for 2: 15000 gives bit 1 with csFractionTruncated, 10000
  // gives bit 1 with success, and 5000 gives bit 0 truncated.
  if (V < 0 || V >= 20000) {
    return S::csValueOutOfRange;
  }
  PutBit(CI, V >= 10000);
  return V % 10000 != 0 ? S::csFractionTruncated : S::csSuccess;
}

S C::FMTBCDToBit(TConvertInfo &CI) {
  const TBcd Bcd = LoadValue<TBcd>(CI.Source);
  const TFormatSettings &Settings = DefaultFormatSettings();
  String Text = BcdToStr(Bcd, Settings);
  // FromDecimalText recognises only "." as the point. With a comma left in, "1,5" would be read as
  // a larger whole number and refused.
  for (WideChar &Ch : Text) {
    if (Ch == Settings.DecimalSeparator) {
      Ch = u'.';
    }
  }
  return FromDecimalText(CI, Text);
}

S C::AStrToBit(TConvertInfo &CI) { return TextToBit(CI, dtAStr); }
S C::WStrToBit(TConvertInfo &CI) { return TextToBit(CI, dtWStr); }
S C::ExtAStrToBit(TConvertInfo &CI) { return TextToBit(CI, dtExtAStr); }
S C::ExtWStrToBit(TConvertInfo &CI) { return TextToBit(CI, dtExtWStr); }

S C::BlobToBit(TConvertInfo &CI) {
  TBlob *Blob = static_cast<TBlob *>(LoadSlotPointer(CI.Source));
  // The slot holds a pointer to the blob object, which must not be null.
  QN_ASSERT(Blob != nullptr, u"Assertion failure");
  const Cardinal Size = Blob->GetSize();
  Byte First = 0;
  // Only the first byte is fetched, however large the blob is. An empty blob leaves First at 0 and
  // succeeds, whereas empty data in BytesToBitValue is an error.
  if (Size > 0) {
    Blob->Read(0, 1, &First);
  }
  if (Size <= 1) {
    PutBit(CI, First != 0);
    return S::csSuccess;
  }
  // More than one byte is an error; the first byte decides the bit only when errors are ignored,
  // otherwise 0 is written.
  PutBit(CI, CI.IgnoreConvertErrors && First != 0);
  return S::csInvalidBlobValue;
}

S C::BytesToBit(TConvertInfo &CI) { return BytesToBitValue(CI, dtBytes); }
S C::VarBytesToBit(TConvertInfo &CI) { return BytesToBitValue(CI, dtVarBytes); }
S C::ExtBytesToBit(TConvertInfo &CI) { return BytesToBitValue(CI, dtExtBytes); }
S C::ExtVarBytesToBit(TConvertInfo &CI) { return BytesToBitValue(CI, dtExtVarBytes); }

S C::VariantToBit(TConvertInfo &CI) {
  Integer V = 0;
  try {
    // The conversion to an integer may throw; the exception is turned into a status here. A value
    // that does convert is tested only for zero, so 5 gives bit 1.
    V = VariantInSlot(CI.Source).Value().AsInteger();
  } catch (const Exception &) {
    if (CI.IgnoreConvertErrors) {
      PutBit(CI, false);
    }
    return S::csInvalidBooleanValue;
  }
  PutBit(CI, V != 0);
  return S::csSuccess;
}

S C::IntervalToBit(TConvertInfo &CI) {
  Int64 V;
  // Only the low byte of SourceScale is passed on, as BitToInterval does with DestScale.
  const S Status = IntervalToInt64Value(LoadValue<SQL_INTERVAL_STRUCT>(CI.Source), CI.SourceScale & 0xFF, V);
  return IntervalOrNumericBit(CI, Status, V);
}

S C::NumericToBit(TConvertInfo &CI) {
  Int64 V;
  const S Status = NumericToInt64Value(LoadValue<SQL_NUMERIC_STRUCT>(CI.Source), V);
  return IntervalOrNumericBit(CI, Status, V);
}

}  // namespace qn
