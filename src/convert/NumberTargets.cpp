/*
 * Writes numbers to a destination as singles, decimals, text, bytes or variants, and reports
 * values that do not fit through a status. Text with decimals enters at StoreNumberText, which
 * grades the loss; StoreText then picks the character width and hands over to StorePlainText or
 * StoreMemoText. Those two take DestLen as a limit and leave another length in it, so the grading
 * has to come first. When text is too long, they write the leading part only with
 * IgnoreConvertErrors, and still return the error status.
 */
#include "convert/NumberTargets.h"

#include <charconv>

#include "base/SharedObject.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// Slightly below the largest finite float (about 3.4028e38), so a value such as 3.401e38 already
// counts as out of range.
constexpr double SingleLimit = 3.4e38;

// The slot may lie unaligned in a packed record, so the pointer is copied bytewise instead of
// being read through a cast.
void *LoadSlot(const void *Slot) {
  void *Value;
  std::memcpy(&Value, Slot, sizeof(Value));
  return Value;
}

void StoreSlot(void *Slot, void *Value) { std::memcpy(Slot, &Value, sizeof(Value)); }

bool IsLargeObject(Word Kind) { return Kind == dtMemo || Kind == dtWideMemo; }

// The four plain text kinds: characters at Dest + DestOffset (or in a new heap buffer
// keeping the old one's first DestOffset characters) and a zero character behind them.
template <class TChar>
TConvertStatus StorePlainText(TConvertInfo &C, const TChar *Text, Integer Len, bool Ext, TConvertStatus Cut) {
  C.SourceLen = Len;
  // Lengths count characters without the closing zero, which needs one more place. With DestLen 5,
  // DestOffset 2 and the text 12345, Room is 3: normally Cut is returned with nothing written and
  // DestLen left at 3; with IgnoreConvertErrors 123 is written and DestLen ends at 2 + 3 = 5.
  const Integer Room = C.DestLen - C.DestOffset;
  C.DestLen = Room;
  Integer N = Len;
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (Len > Room) {
    Status = Cut;
    if (!C.IgnoreConvertErrors) {
      return Status;
    }
    N = Room;
  }
  // N is negative when DestOffset lies beyond DestLen and errors are ignored. Nothing is written
  // then, not even the zero, and DestLen gets its received value back.
  if (N >= 0) {
    TChar *Target;
    if (Ext) {
      QN_ASSERT(C.StringHeap != nullptr, u"No string heap for a heap text");
      auto *New =
          static_cast<TChar *>(C.StringHeap->NewBuf(static_cast<Integer>((C.DestOffset + N + 1) * sizeof(TChar))));
      // The kept characters must be copied before DisposeBuf gives up the old buffer. The slot
      // then takes the new pointer, so it does not go on referring to the released one.
      void *Old = LoadSlot(C.Dest);
      if (Old != nullptr) {
        if (C.DestOffset > 0) {
          std::memcpy(New, Old, static_cast<size_t>(C.DestOffset) * sizeof(TChar));
        }
        C.StringHeap->DisposeBuf(Old);
      }
      StoreSlot(C.Dest, New);
      Target = New + C.DestOffset;
    } else {
      Target = static_cast<TChar *>(C.Dest) + C.DestOffset;
    }
    if (N > 0) {
      std::memcpy(Target, Text, static_cast<size_t>(N) * sizeof(TChar));
    }
    const TChar Zero = 0;
    std::memcpy(Target + N, &Zero, sizeof(TChar));
  }
  C.DestLen = C.DestOffset + N;
  return Status;
}

// The large-object kinds: the text from SourceOffset written into the blob at
// DestOffset; a blob written at 0 is cleared first and keeps a rollback copy.
template <class TChar>
TConvertStatus StoreMemoText(TConvertInfo &C, const TChar *Text, Integer Len) {
  constexpr bool Wide = sizeof(TChar) == 2;
  C.SourceLen = Len - C.SourceOffset;
  if (C.DestLen > 0) {
    C.DestLen -= C.DestOffset;
  }
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer N;
  // With 10 characters, SourceOffset 2, DestLen 5 and DestOffset 0, SourceLen is 8 and the limit
  // 5: the result is csStringTruncated, and with IgnoreConvertErrors the 5 characters from index 2
  // are written.
  if (C.DestLen > 0 && C.DestLen < C.SourceLen) {
    Status = TConvertStatus::csStringTruncated;
    if (!C.IgnoreConvertErrors) {
      return Status;
    }
    N = C.DestLen;
  } else {
    N = C.SourceLen;
    C.DestLen = C.SourceLen;
  }
  auto *Blob = static_cast<TBlob *>(LoadSlot(C.Dest));
  QN_ASSERT(Blob != nullptr, u"The slot holds no blob");
  // An empty blob takes the width of this text. A filled one must already have it, even if it is
  // about to be cleared.
  if (Blob->Size() == 0) {
    Blob->SetIsUnicode(Wide);
  } else {
    QN_ASSERT(Blob->IsUnicode() == Wide, u"The blob holds text of the other width");
  }
  // Comes before Clear and Write, since a copy taken after them would no longer hold the old
  // content.
  Blob->EnableRollback();
  if (C.DestOffset == 0) {
    Blob->Clear();
  }
  // N never exceeds Len - SourceOffset; a negative offset would read before the text.
  if (C.SourceOffset < 0 && N > 0) {
    N = 0;
  }
  if (N > 0) {
    // Blob positions and sizes are in bytes: character offset 3 of a wide text is byte 6.
    Blob->Write(static_cast<Cardinal>(C.DestOffset) * sizeof(TChar), static_cast<Cardinal>(N) * sizeof(TChar),
                Text + C.SourceOffset);
  }
  C.DestLen = C.DestOffset + N;
  return Status;
}

}  // namespace

void AppendDecimal(TNumberText &Text, UInt64 Value) noexcept {
  // The largest UInt64, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
  char Digits[20];
  const auto R = std::to_chars(Digits, Digits + sizeof(Digits), Value);
  Text.Append(std::string_view(Digits, static_cast<size_t>(R.ptr - Digits)));
}

TConvertStatus TNumberTargets::DoubleToSingle(double Value, void *Dest, bool Ignore) noexcept {
  // An infinity stays one (and a NaN a NaN): only finite values can be out of range.
  if (std::isfinite(Value) && (Value < -SingleLimit || Value > SingleLimit)) {
    if (Ignore) {
      Store<float>(Dest, static_cast<float>(Value < 0 ? -SingleLimit : SingleLimit));
    }
    return TConvertStatus::csValueOutOfRange;
  }
  Store<float>(Dest, static_cast<float>(Value));
  return TConvertStatus::csSuccess;
}

bool TNumberTargets::DoubleToBcd(double Value, TBcd &Bcd) noexcept {
  if (!std::isfinite(Value)) {
    return false;
  }
  const TFormatSettings &Default = DefaultFormatSettings();
  WideChar Buf[FloatTextMax];
  const StringView Text(Buf, FloatToText(Buf, Value, Default, 15));
  const size_t E = Text.find(u'E');
  if (E == StringView::npos) {
    return TryStrToBcd(Text, Bcd, Default);
  }
  // Scientific form: spell the digits out. The exponent is that of the first digit.
  Integer Exp = 0;
  const StringView ExpText = Text.substr(E + 1);
  const bool ExpNegative = !ExpText.empty() && ExpText[0] == u'-';
  for (WideChar Ch : ExpText.substr(ExpNegative ? 1 : 0)) {
    Exp = Exp * 10 + (Ch - u'0');
  }
  if (ExpNegative) {
    Exp = -Exp;
  }
  if (Exp >= BcdMaxDigits || Exp <= -BcdMaxDigits) {
    return false;  // more than 64 digits, or more than 63 decimals
  }
  WideChar Mantissa[FloatTextMax];
  Integer Count = 0;
  // Keeps the digits only; the sign is taken from Text[0] below and the separator is placed anew.
  for (WideChar Ch : Text.substr(0, E)) {
    if (Ch >= u'0' && Ch <= u'9') {
      Mantissa[Count++] = Ch;
    }
  }
  TNumberText Plain;
  if (Text[0] == u'-') {
    Plain.Append(u'-');
  }
  if (Exp >= 0) {
    // Runs to the units place or the last digit, whichever is later, filling with zeros. 1.5E3
    // gives 1500; 1.2345E2 gives 123.45, with the separator put in before index 3.
    for (Integer I = 0; I <= Exp || I < Count; ++I) {
      if (I == Exp + 1) {
        Plain.Append(Default.DecimalSeparator);
      }
      Plain.Append(I < Count ? Mantissa[I] : u'0');
    }
  } else {
    Plain.Append(u'0');
    Plain.Append(Default.DecimalSeparator);
    // The first digit belongs at decimal place -Exp, so one zero fewer goes before it: 1.5E-5 gets
    // four zeros and becomes 0.000015.
    for (Integer I = 0; I < -Exp - 1; ++I) {
      Plain.Append(u'0');
    }
    for (Integer I = 0; I < Count; ++I) {
      Plain.Append(Mantissa[I]);
    }
  }
  return TryStrToBcd(Plain.View(), Bcd, Default);
}

TBcd TNumberTargets::IntegerToBcd(UInt64 Magnitude, bool Negative) noexcept {
  char Digits[20];
  const auto R = std::to_chars(Digits, Digits + sizeof(Digits), Magnitude);
  const auto N = static_cast<Integer>(R.ptr - Digits);
  TBcd Bcd{};
  Bcd.Precision = static_cast<Byte>(N);
  // Zero never gets the sign bit, whatever Negative says.
  Bcd.SignSpecialPlaces = Negative && Magnitude != 0 ? BcdNegativeBit : 0;
  for (Integer I = 0; I < N; ++I) {
    const auto D = static_cast<Byte>(Digits[I] - '0');
    // Two digits share a byte, the earlier one in the high half: 123 gives Precision 3 and the
    // bytes 0x12, 0x30. Combining with OR relies on Bcd having been zeroed.
    Bcd.Fraction[I / 2] |= static_cast<Byte>(I % 2 == 0 ? D << 4 : D);
  }
  return Bcd;
}

const TFormatSettings &TNumberTargets::Settings(const TConvertInfo &C) noexcept {
  return C.FormatSettingsPtr != nullptr ? *C.FormatSettingsPtr : DefaultFormatSettings();
}

TConvertStatus TNumberTargets::StoreText(Word Kind, TConvertInfo &C, StringView Text, TConvertStatus Cut) {
  const auto Len = static_cast<Integer>(Text.size());
  if (Kind == dtWStr || Kind == dtExtWStr) {
    return StorePlainText(C, Text.data(), Len, Kind == dtExtWStr, Cut);
  }
  if (Kind == dtWideMemo) {
    return StoreMemoText(C, Text.data(), Len);
  }
  QN_ASSERT(Kind == dtAStr || Kind == dtExtAStr || Kind == dtMemo, u"Not a text kind");
  // Number text is ASCII but for the separator: only a non-ASCII one needs encoding.
  char Narrow[TNumberText::Capacity];
  AnsiString Encoded;
  const char *Chars = Narrow;
  Integer NarrowLen = Len;
  bool Ascii = Len <= TNumberText::Capacity;
  for (Integer I = 0; Ascii && I < Len; ++I) {
    const WideChar Ch = Text[static_cast<size_t>(I)];
    Ascii = Ch < 0x80;
    Narrow[I] = static_cast<char>(Ch);
  }
  // The whole text is encoded again, and lengths now count bytes: a separator of two bytes turns 3
  // characters into 4, and the room check uses that 4. Encoded is declared outside this block
  // because Chars points into it until the store is done.
  if (!Ascii) {
    Encoded = StringToUtf8(Text);
    Chars = Encoded.data();
    NarrowLen = static_cast<Integer>(Encoded.size());
  }
  if (Kind == dtMemo) {
    return StoreMemoText(C, Chars, NarrowLen);
  }
  return StorePlainText(C, Chars, NarrowLen, Kind == dtExtAStr, Cut);
}

TConvertStatus TNumberTargets::StoreNumberText(Word Kind, TConvertInfo &C, StringView Text) {
  TConvertStatus Pre = TConvertStatus::csSuccess;
  const auto Len = static_cast<Integer>(Text.size());
  // Must be worked out before StoreText changes DestLen. For 123.45 the separator is at index 3: a
  // DestLen of 4 loses decimals only (csFractionTruncated), while 2 would cut the whole part
  // (csValueOverflow). Text without a separator gives csValueOverflow.
  if (C.DestLen < Len && (!IsLargeObject(Kind) || C.DestLen > 0)) {
    const size_t Sep = Text.find(Settings(C).DecimalSeparator);
    Pre = Sep == StringView::npos || static_cast<Integer>(Sep) > C.DestLen ? TConvertStatus::csValueOverflow
                                                                           : TConvertStatus::csFractionTruncated;
  }
  const TConvertStatus Status = StoreText(Kind, C, Text, TConvertStatus::csStringTruncated);
  // The graded status replaces the general csStringTruncated of the store.
  return Pre != TConvertStatus::csSuccess ? Pre : Status;
}

void TNumberTargets::FillDecimals(TNumberText &Text, Integer Scale, WideChar Separator) noexcept {
  if (Scale <= 0) {
    return;
  }
  const size_t Sep = Text.View().find(Separator);
  Integer Have = 0;
  if (Sep == StringView::npos) {
    Text.Append(Separator);
  } else {
    // For 12.5 and Scale 3, Have is 4 - 2 - 1 = 1, so two zeros follow and the text becomes
    // 12.500. Decimals beyond Scale are kept.
    Have = Text.Length - static_cast<Integer>(Sep) - 1;
  }
  for (; Have < Scale && Text.Length < TNumberText::Capacity; ++Have) {
    Text.Append(u'0');
  }
}

// The writers are given fixed offsets of 0, so SourceOffset and DestOffset in C play no part here.
TConvertStatus TNumberTargets::StoreBytes(Word Kind, TConvertInfo &C, const void *Bytes, Integer Size) {
  C.SourceLen = Size;
  Integer DestLen = C.DestLen;  // the byte kinds but dtExtBytes keep the caller's DestLen
  const bool Ignore = C.IgnoreConvertErrors;
  switch (Kind) {
    case dtBytes:
      return BufferToBytes(Bytes, 0, C.SourceLen, C.Dest, 0, DestLen, Ignore);
    case dtVarBytes:
      return BufferToVarBytes(Bytes, 0, C.SourceLen, C.Dest, 0, DestLen, Ignore);
    case dtExtBytes:
      QN_ASSERT(C.StringHeap != nullptr, u"No string heap for heap bytes");
      return BufferToExtBytes(*C.StringHeap, Bytes, 0, C.SourceLen, C.Dest, 0, C.DestLen, Ignore);
    case dtExtVarBytes:
      QN_ASSERT(C.StringHeap != nullptr, u"No string heap for heap bytes");
      return BufferToExtVarBytes(*C.StringHeap, Bytes, 0, C.SourceLen, C.Dest, 0, DestLen, Ignore);
    case dtBlob:
      return BufferToBlob(Bytes, 0, C.SourceLen, C.Dest, 0, DestLen, Ignore);
    default:
      AssertFailed(u"Not a byte kind", __FILE__, __LINE__);
  }
}

// The slot must already refer to a TVariantObject; its value is replaced in place and the slot
// keeps its pointer.
void TNumberTargets::StoreVariant(TConvertInfo &C, Variant &&Value) {
  auto *Object = static_cast<TVariantObject *>(LoadSlot(C.Dest));
  QN_ASSERT(Object != nullptr, u"The slot holds no variant object");
  Object->SetValue(std::move(Value));
}

}  // namespace qn
