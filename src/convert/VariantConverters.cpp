// Converters from dtVariant: the value of the variant holder in the slot, read by the
// variant's own readers (fixed invariant number text, never the host locale). Whatever a
// reader raises becomes the target's failure status; nothing after the reader is
// guarded. The byte and blob targets copy the variant's payload.
#include <cmath>
#include <limits>

#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "convert/NumberTargets.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

constexpr auto OK = TConvertStatus::csSuccess;

// The slot stores a pointer to the holder object, not the variant itself; a null pointer fails the
// assertion instead of counting as an empty value.
const Variant &ValueOf(const TConvertInfo &CI) {
  auto *Object = static_cast<TVariantObject *>(LoadSlotPointer(CI.Source));
  QN_ASSERT(Object != nullptr, u"Assertion failure");
  return Object->Value();
}

// Read: Reader applied to the value; false when it raises (the exception is dropped).
template <class T, class F>
bool Read(const TConvertInfo &CI, T &Out, F Reader) {
  try {
    // Out is assigned only once Reader has returned. After a false result it still holds what the
    // caller had there, which may be uninitialised, so callers test the result before using it.
    Out = Reader(ValueOf(CI));
    return true;
  } catch (const Exception &) {
    // Only exceptions derived from Exception become a false result; anything else passes through
    // to the caller.
    return false;
  }
}

// The using-declarations make these TDataConverters helpers public here, so that the free
// functions of this namespace, which are not members, can call them.
struct TRules : TNumberTargets {
  using TDataConverters::BufferToBlob;
  using TDataConverters::BufferToBytes;
  using TDataConverters::BufferToExtBytes;
  using TDataConverters::BufferToExtVarBytes;
  using TDataConverters::BufferToVarBytes;
  using TDataConverters::GetVariantBuffer;
  using TDataConverters::SQLTimeStampToLocalOffset;
};

// Integers: the 32-bit reader for the kinds up to Int32, the 64-bit one for UInt32 and
// Int64, the unsigned one for UInt64; then the target's range check.
template <class T>
TConvertStatus ToInteger(TConvertInfo &CI) {
  // Shared exit for a failed read. IgnoreConvertErrors decides only whether a zero goes into the
  // slot; the status reports the failure either way.
  const auto Fail = [&] {
    if (CI.IgnoreConvertErrors) {
      TRules::Store<T>(CI.Dest, T{0});
    }
    return TConvertStatus::csInvalidIntegerValue;
  };
  if constexpr (std::is_same_v<T, UInt64>) {
    UInt64 V;
    if (!Read(CI, V, [](const Variant &X) { return X.AsUInt64(); })) {
      return Fail();
    }
    // The reader already delivers the target type, so there is no narrower range left to check.
    TRules::Store<UInt64>(CI.Dest, V);
    return OK;
  } else if constexpr (sizeof(T) == 8 || std::is_same_v<T, Cardinal>) {
    // Cardinal goes through Int64 because its upper half does not fit a signed 32-bit integer:
    // 4000000000 is above 2147483647 but is a valid Cardinal.
    Int64 V;
    if (!Read(CI, V, [](const Variant &X) { return X.AsInt64(); })) {
      return Fail();
    }
    return TRules::StoreInteger<T>(V, CI.Dest, CI.IgnoreConvertErrors);
  } else {
    Integer V;
    if (!Read(CI, V, [](const Variant &X) { return X.AsInteger(); })) {
      return Fail();
    }
    // A value can be read without trouble and still not fit: 300 for a Byte target gets this far
    // and is left to StoreInteger<Byte> to judge.
    return TRules::StoreInteger<T>(V, CI.Dest, CI.IgnoreConvertErrors);
  }
}

bool ReadDouble(const TConvertInfo &CI, double &V) {
  return Read(CI, V, [](const Variant &X) { return X.AsDouble(); });
}

TConvertStatus ToSingle(TConvertInfo &CI) {
  double V;
  if (!ReadDouble(CI, V)) {
    if (CI.IgnoreConvertErrors) {
      TRules::Store<float>(CI.Dest, 0.0f);
    }
    return TConvertStatus::csInvalidNumericValue;
  }
  // Rounded to single precision with no range check; a finite value beyond the single
  // range becomes an infinity (a plain cast would be undefined).
  constexpr double Max = std::numeric_limits<float>::max();
  float F;
  // Infinities and NaN skip this branch, since the plain cast below carries them over as they are.
  if (std::isfinite(V) && std::fabs(V) > Max) {
    // Within half a unit in the last place of the largest single it rounds to that.
    const double Edge = Max + std::ldexp(1.0, 103);
    // The largest single is 2^128 - 2^104, so Edge is 2^128 - 2^103. 3.4028235e38 lies between the
    // two and is stored as the largest single; 3.5e38 is past Edge and becomes infinity. The sign
    // of V is kept in both cases, and a value equal to Edge goes to infinity.
    F = std::fabs(V) < Edge ? static_cast<float>(std::copysign(Max, V))
                            : std::copysign(std::numeric_limits<float>::infinity(), V > 0 ? 1.0f : -1.0f);
  } else {
    F = static_cast<float>(V);
  }
  TRules::Store<float>(CI.Dest, F);
  return OK;
}

TConvertStatus ToDouble(TConvertInfo &CI) {
  double V;
  if (!ReadDouble(CI, V)) {
    if (CI.IgnoreConvertErrors) {
      TRules::Store<double>(CI.Dest, 0.0);
    }
    return TConvertStatus::csInvalidNumericValue;
  }
  TRules::Store<double>(CI.Dest, V);
  return OK;
}

TConvertStatus ToBool(TConvertInfo &CI) {
  bool V;
  if (!Read(CI, V, [](const Variant &X) { return X.AsBoolean(); })) {
    if (CI.IgnoreConvertErrors) {
      TRules::Store<SmallInt>(CI.Dest, 0);
    }
    return TConvertStatus::csInvalidBooleanValue;
  }
  // True is written as a two-byte -1, which has all 16 bits set, and false as 0.
  TRules::Store<SmallInt>(CI.Dest, V ? -1 : 0);
  return OK;
}

// dtBCD and dtFMTBCD: the double as the floating-point converters store it.
TConvertStatus ToDecimal(TConvertInfo &CI, bool Fmt) {
  double V;
  const bool Readable = ReadDouble(CI, V);
  if (!Readable) {
    if (!CI.IgnoreConvertErrors) {
      return TConvertStatus::csInvalidNumericValue;
    }
    // The substitute zero takes the same route as a real value, so the slot receives a decimal
    // zero built by the float converter.
    V = 0.0;
  }
  TConvertInfo Number = CI;
  // The float converter is given a copy of CI whose Source points at the local double. Dest still
  // leads to the caller's slot, but other fields changed in the copy do not reach CI.
  Number.Source = &V;
  const TConvertStatus Status = Fmt ? TDataConverters::FloatToFMTBCD(Number) : TDataConverters::FloatToBCD(Number);
  // With an unreadable value the failure is reported even when the zero was stored successfully.
  return Readable ? Status : TConvertStatus::csInvalidNumericValue;
}

// The date and time kinds read the variant's date-time number.
enum class TDateTarget : uint8_t { Date, Time, DateTime, SQLTimeStamp, SQLTimeStampOffset };

constexpr TSQLTimeStamp DefaultStamp = {1899, 12, 30, 0, 0, 0, 0};

void StoreStampOffset(TConvertInfo &CI, const TSQLTimeStamp &Stamp) {
  TSQLTimeStampOffset Offset;
  TRules::SQLTimeStampToLocalOffset(Stamp, Offset);
  TRules::Store(CI.Dest, Offset);
}

// The value passes through two forms: a double from the variant's reader, then a TTimeStamp with a
// day number and the milliseconds of that day, from which each target takes its part. Failures
// differ by target: some return a status, others leave as an exception.
TConvertStatus ToDateKind(TConvertInfo &CI, TDateTarget Target) {
  double V;
  if (!ReadDouble(CI, V)) {
    if (CI.IgnoreConvertErrors) {
      switch (Target) {
        case TDateTarget::Date:
        case TDateTarget::Time:
          // Date and time slots both hold an Integer, so one zero serves either.
          TRules::Store<Integer>(CI.Dest, 0);
          break;
        case TDateTarget::DateTime:
          TRules::Store<double>(CI.Dest, 0.0);
          break;
        case TDateTarget::SQLTimeStamp:
          TRules::Store(CI.Dest, DefaultStamp);
          break;
        case TDateTarget::SQLTimeStampOffset:
          StoreStampOffset(CI, DefaultStamp);
          break;
      }
    }
    return TConvertStatus::csInvalidDateTimeValue;
  }
  TTimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(V, Stamp)) {
    // Only the date and time targets turn this case into a status. The other three go on to the
    // raising call below, whatever IgnoreConvertErrors says.
    if (Target == TDateTarget::Date || Target == TDateTarget::Time) {
      // A number with no time stamp (before 0001-01-01, beyond the calendar, NaN).
      if (CI.IgnoreConvertErrors) {
        TRules::Store<Integer>(CI.Dest, 0);
      }
      return TConvertStatus::csInvalidDateTimeValue;
    }
    Stamp = DateTimeToTimeStamp(V);  // raises the conversion error
  }
  switch (Target) {
    case TDateTarget::Date:
      if (Stamp.Date <= 0) {
        // Before 0001-01-01: no day number of a date.
        if (CI.IgnoreConvertErrors) {
          TRules::Store<Integer>(CI.Dest, 0);
        }
        return TConvertStatus::csInvalidDateTimeValue;
      }
      // A date target has no room for a time of day. 45000.5 has a noon part, so Time is 43200000
      // and the result is csDataTruncated; the day is stored only when errors are ignored.
      if (Stamp.Time != 0) {
        if (!CI.IgnoreConvertErrors) {
          return TConvertStatus::csDataTruncated;
        }
        TRules::Store<Integer>(CI.Dest, Stamp.Date);
        return TConvertStatus::csDataTruncated;
      }
      TRules::Store<Integer>(CI.Dest, Stamp.Date);
      return OK;
    case TDateTarget::Time:
      // DateDelta is the day number of date-time number 0, so a pure time such as 0.25 passes with
      // Time = 21600000. 1.25 carries a day as well and counts as truncated.
      if (Stamp.Date != 0 && Stamp.Date != DateDelta) {
        if (!CI.IgnoreConvertErrors) {
          return TConvertStatus::csDataTruncated;
        }
        TRules::Store<Integer>(CI.Dest, Stamp.Time);
        return TConvertStatus::csDataTruncated;
      }
      TRules::Store<Integer>(CI.Dest, Stamp.Time);
      return OK;
    case TDateTarget::DateTime:
      // Unlike the date target, a day number of zero or less ends in an exception here, and
      // IgnoreConvertErrors is not consulted.
      if (Stamp.Date <= 0) {
        TimeStampToDateTime(Stamp);  // raises its "not a valid timestamp" error
      }
      // The slot holds a double that counts milliseconds from day number 0: day 2 at one second
      // past midnight gives 2 * 86400000 + 1000 = 172801000.
      TRules::Store<double>(CI.Dest, static_cast<double>(Stamp.Date) * MSecsPerDay64 + Stamp.Time);
      return OK;
    case TDateTarget::SQLTimeStamp:
      TRules::Store(CI.Dest, TimeStampFields(Stamp));
      return OK;
    case TDateTarget::SQLTimeStampOffset:
      StoreStampOffset(CI, TimeStampFields(Stamp));
      return OK;
  }
  // Reached only if Target holds a value outside the enumeration, as each enumerator returns
  // above.
  return OK;
}

// Text: the variant's text (empty for Empty and Null) from SourceOffset on.
TConvertStatus ToText(TConvertInfo &CI, bool Wide, bool Ext) {
  String Text;
  TConvertStatus Status = OK;
  if (!Read(CI, Text, [](const Variant &X) { return VarToStr(X); })) {
    // With errors ignored, the copy below still runs on an empty text so that the target is
    // filled, and this status then takes precedence over the copy's own result.
    Status = TConvertStatus::csInvalidDataMapping;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    Text.clear();
  }
  TConvertStatus Written;
  if (Wide) {
    Written = CopyWideText(CI, Text.c_str(), static_cast<Integer>(Text.size()), CI.SourceOffset, Ext);
  } else {
    // Declared ahead of the view because the view may point into it; it has to live until the copy
    // is done.
    TAnsiScratch Scratch;
    const AnsiStringView Ansi = Narrow(Text, Scratch);
    // The length is that of the narrowed text, which can differ from Text.size(): one UTF-16 unit
    // may take up to three bytes in UTF-8.
    Written =
        CopyAnsiText(CI, Ansi.empty() ? "" : Ansi.data(), static_cast<Integer>(Ansi.size()), CI.SourceOffset, Ext);
  }
  return Status != OK ? Status : Written;
}

// Byte and blob targets: the payload of the value, from SourceOffset on.
TConvertStatus ToBytes(TConvertInfo &CI, Word DestKind) {
  const void *Buffer;
  // CI.SourceLen is overwritten with the payload size, so the length the caller put there plays no
  // part. Buffer can point into the variant itself, which must stay unchanged until the copy is
  // done.
  const TConvertStatus Status = TRules::GetVariantBuffer(ValueOf(CI), Buffer, CI.SourceLen);
  // Covers Empty, Null, byte arrays without elements and the types that have no payload, the last
  // with a failure status. An empty string is not among them, since its terminator counts: as
  // UTF-16 it has (0 + 1) * 2 = 2 bytes.
  if (CI.SourceLen == 0) {
    CI.DestLen = CI.DestOffset;
    return Status;
  }
  const bool Ignore = CI.IgnoreConvertErrors;
  switch (DestKind) {
    case dtBytes:
      return TRules::BufferToBytes(Buffer, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen, Ignore);
    case dtVarBytes:
      return TRules::BufferToVarBytes(Buffer, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen,
                                      Ignore);
    case dtExtBytes:
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      return TRules::BufferToExtBytes(*CI.StringHeap, Buffer, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset,
                                      CI.DestLen, Ignore);
    case dtExtVarBytes:
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      return TRules::BufferToExtVarBytes(*CI.StringHeap, Buffer, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset,
                                         CI.DestLen, Ignore);
    default:
      // Any kind not listed above must be dtBlob; another one trips the assertion.
      QN_ASSERT(DestKind == dtBlob, u"Assertion failure");
      return TRules::BufferToBlob(Buffer, CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen, Ignore);
  }
}

}  // namespace

TConvertStatus TDataConverters::VariantToInt8(TConvertInfo &CI) { return ToInteger<ShortInt>(CI); }
TConvertStatus TDataConverters::VariantToUInt8(TConvertInfo &CI) { return ToInteger<Byte>(CI); }
TConvertStatus TDataConverters::VariantToInt16(TConvertInfo &CI) { return ToInteger<SmallInt>(CI); }
TConvertStatus TDataConverters::VariantToUInt16(TConvertInfo &CI) { return ToInteger<Word>(CI); }
TConvertStatus TDataConverters::VariantToInt32(TConvertInfo &CI) { return ToInteger<Integer>(CI); }
TConvertStatus TDataConverters::VariantToUInt32(TConvertInfo &CI) { return ToInteger<Cardinal>(CI); }
TConvertStatus TDataConverters::VariantToInt64(TConvertInfo &CI) { return ToInteger<Int64>(CI); }
TConvertStatus TDataConverters::VariantToUInt64(TConvertInfo &CI) { return ToInteger<UInt64>(CI); }
TConvertStatus TDataConverters::VariantToSingle(TConvertInfo &CI) { return ToSingle(CI); }
TConvertStatus TDataConverters::VariantToFloat(TConvertInfo &CI) { return ToDouble(CI); }
TConvertStatus TDataConverters::VariantToExtended(TConvertInfo &CI) { return ToDouble(CI); }
TConvertStatus TDataConverters::VariantToBCD(TConvertInfo &CI) { return ToDecimal(CI, false); }
TConvertStatus TDataConverters::VariantToFMTBCD(TConvertInfo &CI) { return ToDecimal(CI, true); }
TConvertStatus TDataConverters::VariantToBool(TConvertInfo &CI) { return ToBool(CI); }
TConvertStatus TDataConverters::VariantToDate(TConvertInfo &CI) { return ToDateKind(CI, TDateTarget::Date); }
TConvertStatus TDataConverters::VariantToTime(TConvertInfo &CI) { return ToDateKind(CI, TDateTarget::Time); }
TConvertStatus TDataConverters::VariantToDateTime(TConvertInfo &CI) { return ToDateKind(CI, TDateTarget::DateTime); }
TConvertStatus TDataConverters::VariantToSQLTimeStamp(TConvertInfo &CI) {
  return ToDateKind(CI, TDateTarget::SQLTimeStamp);
}
TConvertStatus TDataConverters::VariantToSQLTimeStampOffset(TConvertInfo &CI) {
  return ToDateKind(CI, TDateTarget::SQLTimeStampOffset);
}
// The flags are Wide and Ext, in that order: the first picks UTF-16 or narrowed text, the second
// is handed on to the copy routine.
TConvertStatus TDataConverters::VariantToAStr(TConvertInfo &CI) { return ToText(CI, false, false); }
TConvertStatus TDataConverters::VariantToExtAStr(TConvertInfo &CI) { return ToText(CI, false, true); }
TConvertStatus TDataConverters::VariantToWStr(TConvertInfo &CI) { return ToText(CI, true, false); }
TConvertStatus TDataConverters::VariantToExtWStr(TConvertInfo &CI) { return ToText(CI, true, true); }
TConvertStatus TDataConverters::VariantToBytes(TConvertInfo &CI) { return ToBytes(CI, dtBytes); }
TConvertStatus TDataConverters::VariantToVarBytes(TConvertInfo &CI) { return ToBytes(CI, dtVarBytes); }
TConvertStatus TDataConverters::VariantToExtBytes(TConvertInfo &CI) { return ToBytes(CI, dtExtBytes); }
TConvertStatus TDataConverters::VariantToExtVarBytes(TConvertInfo &CI) { return ToBytes(CI, dtExtVarBytes); }
TConvertStatus TDataConverters::VariantToBlob(TConvertInfo &CI) { return ToBytes(CI, dtBlob); }

}  // namespace qn
