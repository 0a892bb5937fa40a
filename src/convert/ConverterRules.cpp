// Shared steps of the converters from dates, time stamps, text and GUID text.
#include "convert/ConverterRules.h"

#include "base/RkFunctions.h"
#include "base/SharedObject.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"

namespace qn {

// The slot holds a pointer to the variant object, not the variant itself, and that pointer must
// already be set.
TVariantObject &VariantInSlot(void *Slot) {
  auto *Object = static_cast<TVariantObject *>(LoadSlotPointer(Slot));
  QN_ASSERT(Object != nullptr, u"Assertion failure");
  return *Object;
}

StringView Widen(AnsiStringView Text, TWideScratch &Out) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Text.data());
  // Out is sized from a count made beforehand, then cut to what the decoder reports. The returned
  // view points into Out, so it lasts only until Out is reused or destroyed.
  WideChar *Dest = Out.Resize(Utf16UnitCount(Bytes, Text.size()));
  Out.SetSize(Utf8Decode(Bytes, Text.size(), Dest));
  return Out.View();
}

AnsiStringView Narrow(StringView Text, TAnsiScratch &Out) {
  auto *Dest = Out.Resize(Utf8ByteCount(Text.data(), Text.size()));
  Out.SetSize(Utf8Encode(Text.data(), Text.size(), reinterpret_cast<uint8_t *>(Dest)));
  return Out.View();
}

// Shortens a cut made at Count bytes so that it does not end inside a UTF-8 sequence. With a tail
// of 2, a Count of 5 becomes 3.
Integer WholeUtf8Count(const AnsiChar *Text, Integer Count) noexcept {
  if (Count <= 0) {
    return Count;
  }
  const Integer Whole = Count - GetUtf8TailLength(Text, Count);
  // If the tail is all there is, Count is kept, so a positive Count never turns into 0.
  return Whole > 0 ? Whole : Count;
}

namespace {

// The shared steps of CopyAnsiText and CopyWideText; C is the code unit.
template <class C>
TConvertStatus CopyText(TConvertInfo &CI, const void *TextStart, Integer Len, Integer SourceOffset, bool Ext) {
  // Lengths and offsets count code units, so they are scaled by sizeof(C) wherever bytes are
  // addressed.
  const auto *Text = static_cast<const Byte *>(TextStart) + static_cast<ptrdiff_t>(SourceOffset) * sizeof(C);
  const C Zero = 0;
  // With Len 12, SourceOffset 3, DestLen 10 and DestOffset 4, SourceLen becomes 9 and the room 6.
  // The text is then truncated to 6 units and DestLen ends as 10.
  CI.SourceLen = Len - SourceOffset;
  CI.DestLen -= CI.DestOffset;  // the room
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer Count = CI.SourceLen;
  if (CI.SourceLen > CI.DestLen) {
    Status = TConvertStatus::csStringTruncated;
    if (!CI.IgnoreConvertErrors) {
      // Nothing has been written at this point, and DestLen is left holding the room instead of a
      // total.
      return Status;
    }
    Count = CI.DestLen;
    if constexpr (sizeof(C) == 1) {
      Count = WholeUtf8Count(reinterpret_cast<const AnsiChar *>(Text), Count);
    }
  }
  // Count is negative when an offset lies beyond its length, and then neither text nor terminator
  // is written.
  if (Count >= 0) {
    const size_t Bytes = static_cast<size_t>(Count) * sizeof(C);
    if (!Ext) {
      Byte *Dest = static_cast<Byte *>(CI.Dest) + static_cast<ptrdiff_t>(CI.DestOffset) * sizeof(C);
      // Empty text may come with a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (Count > 0) {
        std::memcpy(Dest, Text, Bytes);
      }
      // The terminator is not counted in DestLen, so an inline destination needs space for DestLen
      // + 1 units.
      std::memcpy(Dest + Bytes, &Zero, sizeof(C));
    } else {
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      // A heap buffer is replaced, not extended, so the DestOffset units written earlier are
      // carried over. For wide text with offset 4 and Count 6 the new buffer takes 8 + 12 + 2 = 22
      // bytes.
      const size_t Kept = static_cast<size_t>(CI.DestOffset) * sizeof(C);
      auto *New = static_cast<Byte *>(CI.StringHeap->NewBuf(static_cast<Integer>(Kept + Bytes + sizeof(C))));
      void *Old = LoadSlotPointer(CI.Dest);
      if (Old != nullptr && Kept > 0) {
        std::memcpy(New, Old, Kept);
      }
      // The text is copied before the old buffer goes back to the heap, so a source that
      // lies in it stays readable.
      if (Count > 0) {
        std::memcpy(New + Kept, Text, Bytes);
      }
      std::memcpy(New + Kept + Bytes, &Zero, sizeof(C));
      StoreSlotPointer(CI.Dest, New);
      CI.StringHeap->DisposeBuf(Old);
    }
  }
  CI.DestLen = CI.DestOffset + Count;
  return Status;
}

}  // namespace

TConvertStatus CopyAnsiText(TConvertInfo &ConvertInfo, const void *Text, Integer Len, Integer SourceOffset, bool Ext) {
  return CopyText<AnsiChar>(ConvertInfo, Text, Len, SourceOffset, Ext);
}

TConvertStatus CopyWideText(TConvertInfo &ConvertInfo, const void *Text, Integer Len, Integer SourceOffset, bool Ext) {
  return CopyText<WideChar>(ConvertInfo, Text, Len, SourceOffset, Ext);
}

TConvertStatus WriteBlobText(TConvertInfo &CI, TBlobText Kind, const void *Text, Integer Len) {
  // Len, the offsets and DestLen count these units; only the final Write uses bytes. Any kind
  // other than Memo has two-byte units.
  const Integer Unit = Kind == TBlobText::Memo ? 1 : 2;
  CI.SourceLen = Len - CI.SourceOffset;
  if (CI.DestLen > 0) {
    CI.DestLen -= CI.DestOffset;  // 0 or below, before or after: no limit
  }
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer Count = CI.SourceLen;
  if (CI.DestLen > 0 && CI.SourceLen > CI.DestLen) {
    Status = TConvertStatus::csStringTruncated;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    Count = CI.DestLen;
    if (Kind == TBlobText::Memo) {
      Count = WholeUtf8Count(static_cast<const AnsiChar *>(Text) + CI.SourceOffset, Count);
    }
  }
  CI.DestLen = Count;
  auto *Blob = static_cast<TBlob *>(LoadSlotPointer(CI.Dest));
  QN_ASSERT(Blob != nullptr, u"Assertion failure");
  // An empty blob takes on the width of the text, while one with content must already have it.
  // This is tested before Clear, so even a full overwrite cannot change the width. The Blob kind
  // leaves the flag alone.
  if (Kind != TBlobText::Blob) {
    const bool Wide = Kind == TBlobText::WideMemo;
    if (Blob->Size() == 0) {
      Blob->SetIsUnicode(Wide);
    } else {
      QN_ASSERT(Blob->IsUnicode() == Wide, u"Assertion failure");
    }
  }
  Blob->EnableRollback();
  // Offset 0 starts a new value, so old content goes even when Count is 0; a later piece with a
  // non-zero offset keeps what is there.
  if (CI.DestOffset == 0) {
    Blob->Clear();
  }
  if (Count > 0) {
    Blob->Write(static_cast<Cardinal>(CI.DestOffset * Unit), static_cast<Cardinal>(Count * Unit),
                static_cast<const Byte *>(Text) + static_cast<ptrdiff_t>(CI.SourceOffset) * Unit);
  }
  // Reports the end position in units, including the part before DestOffset.
  CI.DestLen += CI.DestOffset;
  return Status;
}

// Shortens a format by one step: a trailing AM/PM marker, or else fraction digits. The result can
// still be longer than DestLen.
StringView FitDateFormat(StringView Format, Integer DestLen) noexcept {
  auto L = static_cast<Integer>(Format.size());
  if (L <= DestLen) {
    return Format;
  }
  const auto EndsWith = [&](StringView Tail) {
    // The strict comparison keeps a format that consists of nothing but the marker from being cut
    // to empty.
    return L > static_cast<Integer>(Tail.size()) && Format.substr(0, static_cast<size_t>(L)).ends_with(Tail);
  };
  if (EndsWith(u"AM/PM")) {
    L -= 5;
  } else if (EndsWith(u"AMPM")) {
    L -= 4;
  } else if (EndsWith(u"A/P")) {
    L -= 3;
  } else {
    // For "hh:nn:ss.zzz" and DestLen 8, the loop stops at 9 characters and the bare point goes
    // next, leaving "hh:nn:ss". With DestLen 10 one z remains and the point stays.
    while (L > 0 && L > DestLen && Format[static_cast<size_t>(L - 1)] == u'z') {
      --L;
    }
    if (L > 0 && Format[static_cast<size_t>(L - 1)] == u'.') {
      --L;
    }
  }
  return TrimView(Format.substr(0, static_cast<size_t>(L)));
}

TConvertStatus WriteValueText(TConvertInfo &CI, TTextTarget Target, StringView Text, TConvertStatus TextStatus) {
  TConvertStatus Status = TConvertStatus::csSuccess;
  const auto Len = static_cast<Integer>(Text.size());
  switch (Target) {
    case TTextTarget::AStr:
    case TTextTarget::ExtAStr:
    case TTextTarget::Memo: {
      TAnsiScratch Scratch;
      const AnsiStringView Ansi = Narrow(Text, Scratch);
      // The length is taken after encoding, because one UTF-16 unit can become up to three UTF-8
      // bytes.
      const auto AnsiLen = static_cast<Integer>(Ansi.size());
      if (Target == TTextTarget::Memo) {
        Status = WriteBlobText(CI, TBlobText::Memo, Ansi.data(), AnsiLen);
      } else {
        Status = CopyAnsiText(CI, Ansi.data(), AnsiLen, 0, Target == TTextTarget::ExtAStr);
      }
      break;
    }
    case TTextTarget::WStr:
    case TTextTarget::ExtWStr:
      Status = CopyWideText(CI, Text.data(), Len, 0, Target == TTextTarget::ExtWStr);
      break;
    case TTextTarget::WideMemo:
      Status = WriteBlobText(CI, TBlobText::WideMemo, Text.data(), Len);
      break;
  }
  // A failure from producing the text outranks the copy's status, although the text has been
  // written by then.
  if (TextStatus != TConvertStatus::csSuccess) {
    return TextStatus;
  }
  // A value whose text does not fit a string field counts as overflow; memo targets keep
  // csStringTruncated.
  if (Status == TConvertStatus::csStringTruncated && Target != TTextTarget::Memo && Target != TTextTarget::WideMemo) {
    return TConvertStatus::csValueOverflow;
  }
  return Status;
}

// ---- Dates --------------------------------------------------------------------------

namespace {

// Day number of 1970-01-01; the civil-date algorithms below count from it.
constexpr Int64 UnixEpochDay = 719163;

}  // namespace

// Day 1 is 0001-01-01. Years are counted from March, which puts the leap day at the end of the
// year.
void DayNumberToDate(Int64 DayNumber, Word &Year, Word &Month, Word &Day) noexcept {
  // Days to civil date in the proleptic Gregorian calendar, by 400-year eras.
  const Int64 Z = DayNumber - UnixEpochDay + 719468;
  // Division truncates toward zero, so negative values are shifted first to round down to the era
  // they belong to.
  const Int64 Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const Int64 DayOfEra = Z - Era * 146097;
  // The divisions take out the leap days of the era. Day 719163 gives era 4, day 135080 of it,
  // year 369, day 306 and month index 10, which is 1970-01-01.
  const Int64 YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const Int64 DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const Int64 MonthIndex = (5 * DayOfYear + 2) / 153;
  const Int64 D = DayOfYear - (153 * MonthIndex + 2) / 5 + 1;
  const Int64 M = MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9;
  const Int64 Y = YearOfEra + Era * 400 + (M <= 2 ? 1 : 0);
  Year = static_cast<Word>(Y);
  Month = static_cast<Word>(M);
  Day = static_cast<Word>(D);
}

// Inverse of DayNumberToDate: 2000-03-01 is day 0 of era 5, hence 730485 - 719468 + 719163 =
// 730180. The fields are not checked; 2001-02-30 counts on to 2001-03-02.
Integer DateToDayNumber(Word Year, Word Month, Word Day) noexcept {
  const Int64 Y = static_cast<Int64>(Year) - (Month <= 2 ? 1 : 0);
  const Int64 Era = (Y >= 0 ? Y : Y - 399) / 400;
  const Int64 YearOfEra = Y - Era * 400;
  const Int64 M = Month;
  const Int64 DayOfYear = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + Day - 1;
  const Int64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return static_cast<Integer>(Era * 146097 + DayOfEra - 719468 + UnixEpochDay);
}

TSQLTimeStamp TimeStampFields(const TTimeStamp &Stamp) {
  if (Stamp.Date <= 0 || Stamp.Time < 0) {
    TimeStampToDateTime(Stamp);  // raises its "not a valid timestamp" error
  }
  TSQLTimeStamp Result{};
  const Integer Time = Stamp.Time % static_cast<Integer>(MSecsPerDay64);
  // Time of a day or more carries into the date: 90000000 ms adds one day and leaves 01:00.
  DayNumberToDate(static_cast<Int64>(Stamp.Date) + Stamp.Time / MSecsPerDay64, Result.Year, Result.Month, Result.Day);
  Result.Hour = static_cast<Word>(Time / 3600000);
  Result.Minute = static_cast<Word>(Time / 60000 % 60);
  Result.Second = static_cast<Word>(Time / 1000 % 60);
  // Fractions are in nanoseconds, so 250 ms becomes 250000000.
  Result.Fractions = static_cast<LongWord>(Time % 1000) * 1000000;
  return Result;
}

// Writes a value of fixed size from its first byte to the start of the destination; the offsets in
// CI are not used.
TConvertStatus TConverterRules::FixedToBytes(TConvertInfo &CI, Word DestKind, const void *Value, Integer Size) {
  CI.SourceLen = Size;
  Integer DestLen = CI.DestLen;
  // Only the heap-buffer writer reports its length back; the others work on a copy.
  Integer &Room = DestKind == dtExtBytes ? CI.DestLen : DestLen;
  switch (DestKind) {
    case dtBytes:
      return BufferToBytes(Value, 0, CI.SourceLen, CI.Dest, 0, Room, CI.IgnoreConvertErrors);
    case dtVarBytes:
      return BufferToVarBytes(Value, 0, CI.SourceLen, CI.Dest, 0, Room, CI.IgnoreConvertErrors);
    case dtExtBytes:
    case dtExtVarBytes:
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      if (DestKind == dtExtBytes) {
        return BufferToExtBytes(*CI.StringHeap, Value, 0, CI.SourceLen, CI.Dest, 0, Room, CI.IgnoreConvertErrors);
      }
      return BufferToExtVarBytes(*CI.StringHeap, Value, 0, CI.SourceLen, CI.Dest, 0, Room, CI.IgnoreConvertErrors);
    default:
      QN_ASSERT(DestKind == dtBlob, u"Assertion failure");
      return BufferToBlob(Value, 0, CI.SourceLen, CI.Dest, 0, Room, CI.IgnoreConvertErrors);
  }
}

// Unlike FixedToBytes, this applies the offsets in CI and hands over CI.DestLen itself for each
// kind.
TConvertStatus TConverterRules::BufferToByteKind(TConvertInfo &CI, Word DestKind, const void *Data) {
  const bool Ignore = CI.IgnoreConvertErrors;
  switch (DestKind) {
    case dtBytes:
      return BufferToBytes(Data, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen, Ignore);
    case dtVarBytes:
      return BufferToVarBytes(Data, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen, Ignore);
    case dtExtBytes:
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      return BufferToExtBytes(*CI.StringHeap, Data, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen,
                              Ignore);
    case dtExtVarBytes:
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      return BufferToExtVarBytes(*CI.StringHeap, Data, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset,
                                 CI.DestLen, Ignore);
    default:
      QN_ASSERT(DestKind == dtBlob, u"Assertion failure");
      return BufferToBlob(Data, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen, Ignore);
  }
}

TConvertStatus TConverterRules::CheckDayOrTimeImage(TConvertInfo &CI, TConvertStatus Copy, bool IsDate) {
  // Returns before Dest is read, since a failed copy need not have put a value there.
  if (Copy != TConvertStatus::csSuccess && !CI.IgnoreConvertErrors) {
    return Copy;
  }
  // Only a negative number is rejected. The status stays csInvalidDateTimeValue even when a
  // default has been stored, so the caller still learns of it.
  if (LoadValue<Integer>(CI.Dest) < 0) {
    if (CI.IgnoreConvertErrors) {
      StoreValue<Integer>(CI.Dest, IsDate ? DateDelta : 0);
    }
    return TConvertStatus::csInvalidDateTimeValue;
  }
  return Copy;
}

TConvertStatus TConverterRules::CheckDateTimeImage(TConvertInfo &CI, TConvertStatus Copy) {
  // This is day 693594 times 86400000 ms.
  constexpr double DefaultDateTimeMSecs = 59926521600000.0;  // 1899-12-30 00:00
  TConvertStatus Status = Copy;
  if (Status == TConvertStatus::csSuccess) {
    TTimeStamp Stamp;
    // Stamp itself is discarded; the conversion serves only to test the copied value.
    Status = CheckedDateTimeToTimeStamp(LoadValue<double>(CI.Dest), Stamp);
  }
  // Covers both a failed copy and an invalid value. Without IgnoreConvertErrors, Dest keeps
  // whatever the copy left in it.
  if (Status != TConvertStatus::csSuccess && CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, DefaultDateTimeMSecs);
  }
  return Status;
}

}  // namespace qn
