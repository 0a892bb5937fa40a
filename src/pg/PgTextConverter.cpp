/*
 * Converts between the text format of the PostgreSQL protocol and the field values of a row. On
 * the way in, ReadValue takes one column's text from the buffer provider, parses it by the data
 * type, and writes the result into a record slot or into the value object that the slot holds. On
 * the way out, AppendValueText turns a Variant into text, either directly or through the per-type
 * functions, and passes it to the escaping functions, which add quotes and backslash escapes for a
 * literal, a bytea value or a loader row. Escaping has two paths with matching results: a quick
 * one for printable ASCII and one that works on encoded bytes. Malformed input raises an
 * exception, and on numeric columns the error code tells a broken protocol (08P01) from a value
 * that is too large (22003).
 */
#include "pg/PgTextConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "gis/PgGisGeometry.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgNumeric.h"
#include "pg/PgRow.h"
#include "pg/PgTimeStamp.h"
#include "rowstore/Blob.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"

namespace qn {

namespace {

// Copies the bytes of Value, so Dest needs no particular alignment. T decides how many bytes are
// written, so callers cast to the exact width of the field before they call this.
template <class T>
void Store(void *Dest, T Value) noexcept {
  std::memcpy(Dest, &Value, sizeof Value);
}

AnsiString ReadText(TPgBufferProvider &Source, Integer Size) { return Source.ReadAnsiString(Size); }

// NotNumber: a number column's text that is no number came from a server that broke the
// protocol (08P01), as a binary value of the wrong size does.
[[noreturn]] void NotNumber(const char16_t *Pattern, AnsiStringView Text) {
  TPgBufferConverter::ValueOutOfRange(u"08P01", Format(Pattern, {TFormatArg(Text)}));
}

// Raises EConvertError, which the dtBCD case of ReadValue catches to choose a more exact error for
// numeric columns. NotNumber reports through ValueOutOfRange instead.
[[noreturn]] void NotFloat(AnsiStringView Text) {
  throw EConvertError(Format(u"'%s' is not a valid floating point value", {TFormatArg(Text)}));
}

// Returns a parsed value or raises 08P01, so callers have no failure result to test.
Int64 TextToInt64(AnsiStringView Text) {
  Int64 V = 0;
  if (!TryStrToInt64(Text, V)) {
    NotNumber(u"'%s' is not a valid integer value", Text);
  }
  return V;
}

// TextToWhole: an integer text within [Min, Max]; 22003 outside.
Int64 TextToWhole(AnsiStringView Text, Int64 Min, Int64 Max) {
  // Parsing comes first, so the two errors stay apart: for a 16-bit field "4x" ends as 08P01,
  // while "40000" parses, exceeds 32767 and ends as 22003.
  const Int64 V = TextToInt64(Text);
  if (V < Min || V > Max) {
    TPgBufferConverter::ValueOutOfRange(u"22003", u"Numeric value out of range: " + Utf8ToString(Text));
  }
  return V;
}

// TextToDouble: the server's float text, its special values included.
double TextToDouble(AnsiStringView Text) {
  // The special values are matched in the exact spelling the server prints, before the general
  // parser sees the text.
  if (Text == "NaN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (Text == "Infinity") {
    return std::numeric_limits<double>::infinity();
  }
  if (Text == "-Infinity") {
    return -std::numeric_limits<double>::infinity();
  }
  double V = 0;
  if (!TryStrToFloat(Text, V)) {
    NotNumber(u"'%s' is not a valid floating point value", Text);
  }
  return V;
}

// Tells whether a decimal field was filled from a numeric column. The BCD cases use this to choose
// between the numeric error codes and a plain EConvertError.
bool IsNumericKind(Word SubDataType) noexcept {
  return SubDataType == dtPgNumeric || SubDataType == dtPgNumericUnconstrained;
}

// IsDecimalText: the form a server writes a numeric in: an optional sign, then digits with at
// most one point among them.
bool IsDecimalText(AnsiStringView Text) noexcept {
  // Leading spaces are skipped. Text that is empty or all spaces has no first character to look at
  // and is refused here.
  size_t I = Text.find_first_not_of(' ');
  if (I == AnsiStringView::npos) {
    return false;
  }
  if (Text[I] == '-' || Text[I] == '+') {
    ++I;
  }
  bool Digit = false;
  bool Point = false;
  for (; I < Text.size(); ++I) {
    if (Text[I] >= '0' && Text[I] <= '9') {
      Digit = true;
    } else if (Text[I] == '.' && !Point) {
      Point = true;
    } else {
      return false;
    }
  }
  // At least one digit is required, so "-", "." and "-." are refused although they hold no wrong
  // character.
  return Digit;
}

// NumericDoesNotFit: a numeric text the target cannot take: too many digits (22003, with
// Why) when it is a number, otherwise a protocol violation.
[[noreturn]] void NumericDoesNotFit(AnsiStringView Text, const String &Why) {
  if (!IsDecimalText(Text)) {
    NotNumber(u"'%s' is not a valid numeric value", Text);
  }
  TPgBufferConverter::ValueOutOfRange(u"22003", u"Numeric value out of range: " + Why);
}

// RefuseSpecialNumeric: NaN and the infinities of a numeric have no decimal form.
void RefuseSpecialNumeric(AnsiStringView Text, Word SubDataType) {
  // This has to run before the value is parsed. Later "NaN" would fail IsDecimalText and be
  // reported as a protocol violation (08P01), although the server may send it for a numeric.
  if (IsNumericKind(SubDataType) && (Text == "NaN" || Text == "Infinity" || Text == "-Infinity")) {
    TPgBufferConverter::ValueOutOfRange(u"22003",
                                        u"Numeric value out of range: " + Utf8ToString(Text) + u" has no decimal form");
  }
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which DecodeBytea turns into an
// error.
int HexDigit(Byte C) noexcept {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

bool IsOctal(Byte C) noexcept { return C >= '0' && C <= '7'; }

// Returns the blob object held by the slot at Dest. An empty slot or an object of another class
// gives null from the cast and fails the assertion. No reference is taken here, so the result must
// not be released by the caller.
TBlob &SlotBlob(const void *Dest) {
  auto *Blob = dynamic_cast<TBlob *>(TPgBufferConverter::SlotObject(Dest));
  QN_ASSERT(Blob != nullptr, u"Assertion failure");
  return *Blob;
}

// The same look-up for the other value objects. T may be a base class, as with TCustomPgTimeStamp
// for dates and TPgGeometric for the seven geometric kinds.
template <class T>
T &SlotAs(const void *Dest) {
  auto *Obj = dynamic_cast<T *>(TPgBufferConverter::SlotObject(Dest));
  QN_ASSERT(Obj != nullptr, u"Assertion failure");
  return *Obj;
}

// DecodeBytea: decodes the escape or hex form in place; answers the decoded length.
// Malformed input never reads past Size: a stray backslash is kept, an odd hex digit
// is dropped.
Integer DecodeBytea(Byte *P, Integer Size, bool Hex) {
  if (Hex) {
    Integer Out = 0;
    // The loop starts at 2 to step over the "\x" prefix. For "\x4142" the size is 6, the pairs at
    // 2 and 4 give 0x41 and 0x42, and the result is 2. Writing in place works because Out stays
    // behind I.
    for (Integer I = 2; I + 1 < Size; I += 2) {
      const int H = HexDigit(P[I]);
      const int L = HexDigit(P[I + 1]);
      if (H < 0 || L < 0) {
        throw EConvertError("Invalid bytea value");
      }
      P[Out++] = static_cast<Byte>(H * 16 + L);
    }
    return Out;
  }
  Integer Out = 0;
  Integer I = 0;
  while (I < Size) {
    const Byte C = P[I];
    if (C == '\\' && I + 1 < Size && P[I + 1] == '\\') {
      P[Out++] = '\\';
      I += 2;
    } else if (C == '\\' && I + 3 < Size && IsOctal(P[I + 1]) && IsOctal(P[I + 2]) && IsOctal(P[I + 3])) {
      // Three octal digits make one byte: "\101" gives 1*64 + 0*8 + 1 = 65, the letter A. The mask
      // keeps the low 8 bits, as three octal digits can reach 511.
      P[Out++] = static_cast<Byte>(((P[I + 1] - '0') * 64 + (P[I + 2] - '0') * 8 + (P[I + 3] - '0')) & 0xFF);
      I += 4;
    } else {
      P[Out++] = C;
      ++I;
    }
  }
  return Out;
}

void ReadBytea(TPgBufferProvider &Source, Integer Size, void *Dest, bool Hex) {
  // An empty value adds no piece, so the blob is left as it was.
  if (Size <= 0) {
    return;
  }
  TBlob &Blob = SlotBlob(Dest);
  PPieceHeader Piece = nullptr;
  // The piece is allocated at the size of the encoded text. That is enough because both forms
  // decode to at most as many bytes as they occupy.
  TBlob::AllocPiece(Piece, Size);
  try {
    Source.ReadBytes(Piece->Data(), 0, Size);
    const Integer Used = DecodeBytea(Piece->Data(), Size, Hex);
    Piece->SetUsed(Used);
    if (Used > 0) {
      Blob.CompressPiece(Piece);
    }
    Blob.AppendPiece(Piece);
  } catch (const Exception &) {
    Blob.FreePiece(Piece);
  }
}

// ShiftPair: moves (Days, Ticks) by Seconds across at most one midnight.
void ShiftPair(Integer &Days, Int64 &Ticks, Int64 Seconds) noexcept {
  // Ticks are microseconds. Ticks must start within one day and Seconds must be less than a day
  // either way, since a single correction follows. Example: 23:30 plus 3600 seconds passes
  // midnight, so one day is taken off Ticks, leaving 00:30, and Days goes up by one.
  Ticks += Seconds * 1000000;
  if (Ticks < 0) {
    Ticks += TCustomPgTimeStamp::TicksPerDay;
    --Days;
  } else if (Ticks >= TCustomPgTimeStamp::TicksPerDay) {
    Ticks -= TCustomPgTimeStamp::TicksPerDay;
    ++Days;
  }
}

}  // namespace

// Collects the digits and skips currency signs, group separators and the decimal mark, then takes
// the last two digits as the fraction. "($1,234.56)" gives 123456, then 1234.56, and the bracket
// makes it -1234.56. The text must therefore carry exactly two fraction digits. Text without
// digits gives 0.
double TPgTextConverter::MoneyTextToDouble(AnsiStringView Text) noexcept {
  bool Negative = false;
  Int64 Acc = 0;
  for (char C : Text) {
    if (C == '(' || C == '-') {
      Negative = true;
    } else if (C >= '0' && C <= '9') {
      // The arithmetic is unsigned because signed overflow would be undefined for a very long run
      // of digits.
      Acc = static_cast<Int64>(static_cast<UInt64>(Acc) * 10u + static_cast<UInt64>(C - '0'));
    }
  }
  const double V = static_cast<double>(Acc) / 100;
  return Negative ? -V : V;
}

// Parses a decimal text into an integer scaled by 10000, the form a dtBCD field stores. Leading
// spaces and one sign are accepted, and other characters, including an exponent or trailing
// spaces, raise EConvertError.
Int64 TPgTextConverter::BcdTextToInt64(AnsiStringView Text) {
  size_t I = 0;
  while (I < Text.size() && Text[I] == ' ') {
    ++I;
  }
  bool Negative = false;
  if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) {
    Negative = Text[I] == '-';
    ++I;
  }
  UInt64 Int = 0;
  UInt64 Frac = 0;
  int FracDigits = 0;
  bool Any = false;
  bool Point = false;
  // Limit is 922337203685477, the largest whole part that can still be multiplied by 10000 within
  // Int64.
  constexpr UInt64 Limit = static_cast<UInt64>(std::numeric_limits<Int64>::max()) / 10000;
  for (; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '.' && !Point) {
      Point = true;
    } else if (C >= '0' && C <= '9') {
      Any = true;
      if (!Point) {
        Int = Int * 10 + static_cast<UInt64>(C - '0');
        // Testing after each digit stops long input before Int itself can wrap around.
        if (Int > Limit) {
          NotFloat(Text);
        }
      } else if (FracDigits < 4) {
        // Fraction digits after the fourth must still be digits but are dropped without rounding:
        // "1.23456" gives 12345.
        Frac = Frac * 10 + static_cast<UInt64>(C - '0');
        ++FracDigits;
      }
    } else {
      NotFloat(Text);
    }
  }
  if (!Any) {
    NotFloat(Text);
  }
  // Short fractions are padded to four digits. For "12.5" Frac goes from 5 to 5000, and the result
  // is 12 * 10000 + 5000 = 125000.
  for (; FracDigits < 4; ++FracDigits) {
    Frac *= 10;
  }
  const Int64 V = static_cast<Int64>(Int * 10000 + Frac);
  return Negative ? -V : V;
}

// Refuses text that cannot be an interval in one of the server's output styles, before the
// interval parser is given it. It is a rough filter and does not check the grammar.
void TPgTextConverter::CheckIntervalText(AnsiStringView Text) {
  // Every output style prints at least one digit ("00:00:00", "PT0S", "0", "@ 0"), and
  // none prints control characters.
  bool Digit = false;
  bool Control = false;
  for (const char C : Text) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative and count
    // as control characters.
    Control = Control || static_cast<unsigned char>(C) < 0x20 || C == 0x7F;
    Digit = Digit || (C >= '0' && C <= '9');
  }
  if (Control || !Digit) {
    TPgBufferConverter::ValueOutOfRange(
        u"08P01", u"Malformed interval value from the server: '" + TPgBufferConverter::ShownText(Text) + u"'");
  }
}

// Reads one column value of Size bytes from Source into Dest. DataType names the layout of the
// slot, while SubDataType names the column's own kind and refines the errors and the time zone
// handling. A case has to consume the value's bytes even if it has no use for them, or the next
// column would be read from the wrong place.
void TPgTextConverter::ReadValue(TPgBufferProvider &Source, Integer &Size, void *Dest, Word DataType, Word SubDataType,
                                 bool Trim, const TPgWireSettings &Settings) {
  const TDateStyle Style = Settings.DateStyle;
  const TDateOrder Order = Settings.DateOrder;
  switch (DataType) {
    case dtAStr:
    case dtExtAStr:
      ReadString(Source, Size, Dest, Trim);
      return;
    case dtWStr:
    case dtExtWStr:
      ReadWideString(Source, Size, Dest, Trim);
      return;
    case dtInt16:
      Store(Dest, static_cast<SmallInt>(TextToWhole(ReadText(Source, Size), std::numeric_limits<SmallInt>::min(),
                                                    std::numeric_limits<SmallInt>::max())));
      return;
    case dtInt32:
      Store(Dest, static_cast<Integer>(TextToWhole(ReadText(Source, Size), std::numeric_limits<Integer>::min(),
                                                   std::numeric_limits<Integer>::max())));
      return;
    case dtInt64:
      Store(Dest, TextToInt64(ReadText(Source, Size)));
      return;
    case dtUInt32: {
      // An oid: unsigned 32 bits.
      const Int64 V = TextToInt64(ReadText(Source, Size));
      // The text is parsed as 64 bits because the upper half of the oid range does not fit a
      // signed 32-bit integer: 4294967295 is accepted and 4294967296 is refused.
      if (V < 0 || V > 0xFFFFFFFFLL) {
        throw EConvertError(u"Invalid oid value");
      }
      Store(Dest, static_cast<Cardinal>(V));
      return;
    }
    case dtSingle:
      // A real column fetched as a single keeps its value in single precision.
      Store(Dest, static_cast<float>(TextToDouble(ReadText(Source, Size))));
      return;
    case dtFloat:
      Store(Dest, TextToDouble(ReadText(Source, Size)));
      return;
    case dtCurrency:
      Store(Dest, MoneyTextToDouble(ReadText(Source, Size)));
      return;
    case dtBCD: {
      const AnsiString Text = ReadText(Source, Size);
      RefuseSpecialNumeric(Text, SubDataType);
      // For a numeric column the conversion error is replaced by a more exact one.
      // "922337203685478" is above the limit for the whole part but is a decimal number, so it
      // ends as 22003, while "12a" ends as 08P01. Other column kinds keep the EConvertError.
      try {
        Store(Dest, BcdTextToInt64(Text));
      } catch (const EConvertError &) {
        if (!IsNumericKind(SubDataType)) {
          throw;
        }
        NumericDoesNotFit(Text, u"the value does not fit 64 bits");
      }
      return;
    }
    case dtFMTBCD: {
      const String Text = Source.ReadString(Size);
      // The value is read from Source once. The wide text serves the BCD parser, and this narrow
      // copy serves the numeric checks.
      const AnsiString Narrow = StringToUtf8(Text);
      RefuseSpecialNumeric(Narrow, SubDataType);
      TBcd Bcd{};
      if (!TryStrToBcd(Text, Bcd)) {
        if (IsNumericKind(SubDataType)) {
          NumericDoesNotFit(Narrow, u"more digits than the 64 the target holds");
        }
        throw EConvertError(Format(u"%s is not a valid BCD value", {TFormatArg(Text)}));
      }
      Store(Dest, Bcd);
      return;
    }
    case dtDate:
    case dtODBCDate: {
      Integer Days = 0;
      TPgDate::FromString(Source.ReadString(Size), Days, Style, Order);
      StoreDate(Dest, Days);
      return;
    }
    case dtTime:
    case dtODBCTime: {
      Int64 Ticks = 0;
      Integer Offset = 0;
      TPgTime::FromString(Source.ReadString(Size), Ticks, Offset, Style, Order);
      // The field has no place for a zone, so Offset is parsed and then left unused.
      Store(Dest, TPgTime::ToDateTime(Ticks));
      return;
    }
    case dtDateTime:
    case dtSQLTimeStamp: {
      Integer Days = 0;
      Int64 Ticks = 0;
      Integer Offset = TCustomPgTimeStamp::NoTimeZone;
      if (DataType == dtSQLTimeStamp) {
        // The structure holds the clock time the server printed, which is in the session's
        // TimeZone; the printed offset is not applied to the client's zone.
        TCustomPgTimeStamp::FromString(Source.ReadString(Size), Days, Ticks, Offset, true, true,
                                       Style != TDateStyle::dsUnknown, Style, Order);
      } else {
        TPgTimeStamp::FromString(Source.ReadString(Size), Days, Ticks, Offset, Style, Order);
      }
      if (DataType == dtDateTime) {
        // The range is checked while the value is still a pair of days and ticks, before it
        // becomes a floating point date.
        CheckDateTimeRange(Days, Ticks);
        // Days are counted from the PostgreSQL epoch, and the ticks become a fraction of a day:
        // Days = 1 with Ticks = 43200000000 is 1.5 days after the epoch, which is noon.
        Store(Dest,
              AddDateTime(TCustomPgTimeStamp::PgEpochDateTime,
                          Days + static_cast<double>(Ticks) / static_cast<double>(TCustomPgTimeStamp::TicksPerDay)));
      } else {
        StoreSQLTimeStamp(Dest, Days, Ticks);
      }
      return;
    }
    case dtBool:
      // The server writes a boolean as "t" or "f". Text other than "t" is stored as 0, in a 16-bit
      // slot.
      Store(Dest, static_cast<SmallInt>(ReadText(Source, Size) == "t" ? 1 : 0));
      return;
    case dtBlob:
      // The connection setting chooses the decoder, not the prefix of the value, so it has to
      // agree with the server's bytea_output.
      ReadBytea(Source, Size, Dest, Settings.ByteaOutputAsHex);
      return;
    case dtMemo:
      ReadMemo(Source, Size, Dest, false);
      return;
    case dtWideMemo:
      ReadWideMemo(Source, Size, Dest, false);
      return;
    case dtGuid:
      ReadGuid(Source, Size, Dest, Settings.UuidWithBraces);
      return;
    case dtObject:
      SlotAs<TPgRow>(Dest).SetAsString(Source.ReadString(Size));
      return;
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
      SlotAs<TPgNumeric>(Dest).SetAsString(Source.ReadString(Size));
      return;
    case dtPgDate: {
      Integer Days = 0;
      TPgDate::FromString(Source.ReadString(Size), Days, Style, Order);
      SlotAs<TCustomPgTimeStamp>(Dest).SetDays(Days);
      return;
    }
    case dtPgTime:
    case dtPgTimeTZ: {
      auto &Obj = SlotAs<TPgTime>(Dest);
      Int64 Ticks = 0;
      Integer Offset = 0;
      TPgTime::FromString(Source.ReadString(Size), Ticks, Offset, Style, Order);
      Obj.SetTicks(Ticks);
      // Both data types share this branch, and SubDataType decides whether the zone is handled.
      // Without it the ticks just stored are the result.
      if (SubDataType == dtPgTimeTZ) {
        Obj.SetHasTimeZone(true);
        // A time without a zone is taken as UTC rather than shifted by the marker.
        if (Offset == TCustomPgTimeStamp::NoTimeZone) {
          Offset = 0;
        }
        Integer Days = 0;
        Int64 Unused = 0;
        // A time has no date, but the local offset depends on one because of daylight saving.
        // Today's date is used for the look-up and is then discarded.
        TPgTimeStamp::FromDateTime(Now(), Days, Unused);
        // Takes the value to UTC first. For "10:00:00+02" the offset is 7200 and the time becomes
        // 08:00. With local times and a local offset of 3600 the object then holds 09:00 and 3600;
        // otherwise it keeps 08:00 and 0.
        ShiftPair(Days, Ticks, -static_cast<Int64>(Offset));
        if (Settings.TimeKind == TTimeKind::tkLocal) {
          const Integer L = GetUtcOffsetOfUtcTime(TPgTimeStamp::ToDateTime(Days, Ticks), true);
          ShiftPair(Days, Ticks, L);
          Offset = L;
        } else {
          Offset = 0;
        }
        Obj.SetTicks(Ticks);
        Obj.SetTimeZoneOffset(Offset);
      }
      return;
    }
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: {
      auto &Obj = SlotAs<TPgTimeStamp>(Dest);
      Integer Days = 0;
      Int64 Ticks = 0;
      Integer Offset = 0;
      TPgTimeStamp::FromString(Source.ReadString(Size), Days, Ticks, Offset, Style, Order);
      Obj.SetDays(Days);
      Obj.SetTicks(Ticks);
      if (SubDataType == dtPgTimeStampTZ) {
        Obj.SetHasTimeZone(true);
        // The days and ticks must already be set in the object when this is asked. An infinite
        // value leaves here because an offset has no meaning for it, and shifting it would change
        // the stored value.
        if (Obj.IsInfinity()) {
          return;
        }
        const Integer L = GetUtcOffsetOfUtcTime(TPgTimeStamp::ToDateTime(Days, Ticks), true);
        Obj.SetTimeZoneOffset(L);
        if (Settings.TimeKind == TTimeKind::tkUTC) {
          // Subtracts the offset to reach UTC: 12:00 with L = 7200 becomes 10:00. The offset is
          // then set to 0 so that the object agrees with its new clock time.
          TCustomPgTimeStamp::AddSeconds(Days, Ticks, -static_cast<Int64>(L));
          Obj.SetDays(Days);
          Obj.SetTicks(Ticks);
          Obj.SetTimeZoneOffset(0);
        }
      }
      return;
    }
    case dtPgInterval: {
      auto &Obj = SlotAs<TPgInterval>(Dest);
      Integer Months = 0;
      Integer Days = 0;
      double Seconds = 0;
      const AnsiString Text = ReadText(Source, Size);
      CheckIntervalText(Text);
      TPgInterval::FromString(Utf8ToString(Text), Months, Days, Seconds);
      Obj.SetMonthsFull(Months);
      Obj.SetDays(Days);
      Obj.SetSecondsFull(Seconds);
      // The three parts are set one by one rather than through SetAsString, which clears the null
      // flag, so the flag is cleared here.
      Obj.SetIsNull(false);
      return;
    }
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
      SlotAs<TPgGeometric>(Dest).SetAsString(Source.ReadString(Size));
      return;
    case dtPgGis:
      // PostGIS sends its hexadecimal EWKB, which picks the geometry's class.
      SlotAs<TPgGisGeometry>(Dest).SetAsString(Source.ReadString(Size));
      return;
    default:
      // Kinds without a text reader: the value is skipped so the row stays in step.
      if (Size > 0) {
        Source.ReadAnsiString(Size);
      }
      return;
  }
}

// ---- Writing --------------------------------------------------------------------

AnsiString TPgTextConverter::EscapeBuffer(const Byte *Value, size_t Count, bool UseUnicode, bool UnicodeServer,
                                          bool StringQuote, bool ByteaQuote, bool LoaderQuote, bool EscapeSign) {
  // With no quoting form requested the bytes are returned unchanged, with nothing escaped.
  if (!StringQuote && !ByteaQuote && !LoaderQuote) {
    return AnsiString(reinterpret_cast<const char *>(Value), Count);
  }
  // A bytea value inside a string literal is parsed twice, first as a string and then as bytea, so
  // a backslash has to survive two rounds of unescaping. One backslash byte then becomes four
  // backslashes, and the one that starts a byte escape becomes two.
  const bool Doubled = ByteaQuote && (StringQuote || LoaderQuote);
  const bool EscapeHigh = UseUnicode || ByteaQuote || UnicodeServer;
  AnsiString Out;
  Out.reserve(Count + 2);
  if (StringQuote) {
    Out.push_back('\'');
  }
  bool Escaped = false;
  static constexpr char Hex[] = "0123456789ABCDEF";
  size_t Run = 0;
  for (size_t I = 0; I < Count; ++I) {
    const Byte C = Value[I];
    // An apostrophe is special only inside a quoted literal. Control characters and backslashes
    // are escaped in each of the quoting forms, and bytes above 126 only when EscapeHigh asks for
    // it.
    const bool Esc = C < 32 || (C > 126 && EscapeHigh) || C == '\\' || (C == '\'' && StringQuote);
    if (!Esc) {
      continue;
    }
    // Run is the start of the stretch not yet copied. For "a'b" the loop appends "a" and two
    // apostrophes and sets Run to 2, and the append after the loop adds "b".
    Out.append(reinterpret_cast<const char *>(Value) + Run, I - Run);
    Run = I + 1;
    Escaped = true;
    if (C == '\\') {
      Out.append(Doubled ? "\\\\\\\\" : "\\\\");
    } else if (C == '\'') {
      Out.append("''");
    } else {
      Out.append(Doubled ? "\\\\" : "\\");
      // The byte is written as three octal digits or as x and two hex digits: 0xE9 is 233 = 3*64 +
      // 5*8 + 1, so it becomes \351 in the first form and \xE9 in the second.
      if (UnicodeServer) {
        Out.push_back(static_cast<char>('0' + (C >> 6)));
        Out.push_back(static_cast<char>('0' + ((C >> 3) & 7)));
        Out.push_back(static_cast<char>('0' + (C & 7)));
      } else {
        Out.push_back('x');
        Out.push_back(Hex[C >> 4]);
        Out.push_back(Hex[C & 15]);
      }
    }
  }
  Out.append(reinterpret_cast<const char *>(Value) + Run, Count - Run);
  if (StringQuote) {
    Out.push_back('\'');
    // The E prefix makes the server interpret backslash escapes whatever its
    // standard_conforming_strings setting is. It is added after the loop because only then is it
    // known whether something was escaped, and it goes before the opening quote.
    if (EscapeSign && Escaped) {
      Out.insert(Out.begin(), 'E');
    }
  }
  return Out;
}

namespace {

// A null encoding stands for UTF-8.
const Encoding &EncOf(const Encoding *E) { return E != nullptr ? *E : *Encoding::UTF8(); }

}  // namespace

// Returns the escaped text as a new string. Callers that build a longer text can use AppendEscaped
// and save the copy.
String TPgTextConverter::EscapeString(StringView Value, bool UseUnicode, bool UnicodeServer, bool StringQuote,
                                      bool ByteaQuote, bool LoaderQuote, bool EscapeSign,
                                      const Encoding *ClientEncoding) {
  String Out;
  AppendEscaped(Out, Value, UseUnicode, UnicodeServer, StringQuote, ByteaQuote, LoaderQuote, EscapeSign,
                ClientEncoding);
  return Out;
}

namespace {

// AppendRun: Count characters of ASCII text at the end of Out, 8-bit ones widened in place.
template <typename TChar>
void AppendRun(String &Out, const TChar *Run, size_t Count) {
  if constexpr (sizeof(TChar) == sizeof(WideChar)) {
    Out.append(Run, Count);
  } else {
    const size_t At = Out.size();
    Out.resize(At + Count);
    for (size_t I = 0; I < Count; ++I) {
      // Widening by a cast is correct because AppendPrintable has already refused characters
      // outside 32 to 126.
      Out[At + I] = static_cast<WideChar>(Run[I]);
    }
  }
}

// AppendPrintable: Value, every character printable ASCII, escaped as the flags ask; false
// (Out untouched) when a character is not. 8-bit text of such characters reads the same
// in UTF-8 and in every client encoding.
template <typename TChar>
bool AppendPrintable(String &Out, std::basic_string_view<TChar> Value, bool StringQuote, bool ByteaQuote,
                     bool LoaderQuote, bool EscapeSign) {
  size_t Special = 0;
  for (const TChar C : Value) {
    // This also refuses the upper half of 8-bit text whether char is signed or not: such a
    // character is either negative or above 126. The check covers the whole value before the first
    // write, which is what keeps Out untouched on failure.
    if (C < 32 || C > 126) {
      return false;
    }
    Special += C == '\\' || (C == '\'' && StringQuote) ? 1 : 0;
  }
  const bool Doubled = ByteaQuote && (StringQuote || LoaderQuote);
  if (Out.empty()) {
    // Reserves the largest size needed: a backslash grows by 3 characters when doubled and
    // otherwise by 1, and the last 3 are for E and two quotes. For a\b in doubled form that is 3 +
    // 3 + 3 = 9. A string that already has content is left to grow by itself, as exact
    // reservations on repeated appends could reallocate each time.
    Out.reserve(Value.size() + Special * (Doubled ? 3 : 1) + 3);
  }
  // Special is known in advance, so E can be written in its place at once. The condition matches
  // the one in EscapeBuffer, and the two must be changed together.
  if (StringQuote && EscapeSign && Special > 0) {
    Out.push_back(u'E');
  }
  if (StringQuote) {
    Out.push_back(u'\'');
  }
  size_t Run = 0;
  // With nothing to escape the loop is skipped, and the append after it copies the value in one
  // go.
  for (size_t I = 0; Special > 0 && I < Value.size(); ++I) {
    const TChar C = Value[I];
    if (C != '\\' && (C != '\'' || !StringQuote)) {
      continue;
    }
    AppendRun(Out, Value.data() + Run, I - Run);
    Run = I + 1;
    if (C == '\\') {
      Out.append(Doubled ? u"\\\\\\\\" : u"\\\\");
    } else {
      Out.append(u"''");
    }
  }
  AppendRun(Out, Value.data() + Run, Value.size() - Run);
  if (StringQuote) {
    Out.push_back(u'\'');
  }
  return true;
}

}  // namespace

void TPgTextConverter::AppendEscaped(String &Out, StringView Value, bool UseUnicode, bool UnicodeServer,
                                     bool StringQuote, bool ByteaQuote, bool LoaderQuote, bool EscapeSign,
                                     const Encoding *ClientEncoding) {
  if (!StringQuote && !ByteaQuote && !LoaderQuote) {
    Out.append(Value);
    return;
  }
  // Printable ASCII is the same bytes in every client encoding, and its escapes are ASCII:
  // such a value is escaped in place, without the round trip through the encoded bytes.
  if (AppendPrintable(Out, Value, StringQuote, ByteaQuote, LoaderQuote, EscapeSign)) {
    return;
  }
  // Escapes name bytes, not characters, so the value is encoded first. In UTF-8 the letter é is
  // the two bytes C3 A9, which in the octal form become \303\251.
  const TBytes Bytes = EncOf(ClientEncoding).GetBytes(Value);
  Out.append(Utf8ToString(EscapeBuffer(Bytes.data(), Bytes.size(), UseUnicode, UnicodeServer, StringQuote, ByteaQuote,
                                       LoaderQuote, EscapeSign)));
}

// Gathers the bytes of a byte array, a blob object or a string and passes them to EscapeBuffer.
// Variants of other types, null included, end in CannotConvert.
String TPgTextConverter::BlobToText(const Variant &Value, bool UseUnicode, bool UnicodeServer, bool StringQuote,
                                    bool ByteaQuote, bool LoaderQuote, bool EscapeSign,
                                    const Encoding *ClientEncoding) {
  TBytes Bytes;
  const TVarType T = Value.VarType();
  if ((T & varArray) != 0) {
    const TVarArray *A = Value.Array();
    // Only arrays of one dimension have an obvious byte order, so others are refused.
    if (A == nullptr || A->Bounds.size() != 1) {
      CannotConvert();
    }
    if (A->ElementType == varByte) {
      Bytes = A->Bytes;
    } else {
      for (const Variant &E : A->Items) {
        // Elements of other types are converted one by one and keep their low 8 bits.
        Bytes.push_back(static_cast<Byte>(E.AsInteger()));
      }
    }
  } else if (T == varObject) {
    auto *Blob = dynamic_cast<TBlob *>(VariantObject(Value));
    if (Blob == nullptr) {
      CannotConvert();
    }
    // Bytea content is binary and must reach the server byte for byte. Text blobs go through the
    // client encoding instead.
    if (ByteaQuote) {
      Bytes = Blob->AsBytes();
    } else if (Blob->IsUnicode()) {
      Bytes = EncOf(ClientEncoding).GetBytes(StringView(Blob->AsWideString()));
    } else {
      Bytes = EncOf(ClientEncoding).GetBytes(AnsiStringView(Blob->AsAnsiString()));
    }
  } else if (T == varString || T == varUString || T == varOleStr) {
    if (T == varString && !UseUnicode) {
      Bytes = EncOf(ClientEncoding).GetBytes(AnsiStringView(Value.AStr()));
    } else {
      Bytes = EncOf(ClientEncoding).GetBytes(StringView(Value.AsString()));
    }
  } else {
    CannotConvert();
  }
  return Utf8ToString(EscapeBuffer(Bytes.data(), Bytes.size(), UseUnicode, UnicodeServer, StringQuote, ByteaQuote,
                                   LoaderQuote, EscapeSign));
}

// VarToPgDate either hands out the object inside the variant or makes a new one, and NeedFree
// tells which. A new one is released on both the normal and the failing path.
String TPgTextConverter::DateToText(const Variant &Value) {
  TCustomPgTimeStamp *Obj = nullptr;
  bool NeedFree = false;
  VarToPgDate(Value, Obj, NeedFree);
  String Text;
  try {
    Text = TPgDate::ConvertToString(Obj->Days(), u"YYYY-MM-DD");
  } catch (...) {
    if (NeedFree) {
      Obj->Release();
    }
    throw;
  }
  if (NeedFree) {
    Obj->Release();
  }
  return Text;
}

namespace {

// TFreeGuard: releases an adapter's object when the adapter made it.
struct TFreeGuard {
  TSharedObject *Obj;
  bool NeedFree;
  ~TFreeGuard() {
    if (NeedFree && Obj != nullptr) {
      Obj->Release();
    }
  }
};

}  // namespace

String TPgTextConverter::TimeToText(const Variant &Value, bool HasTimeZone) {
  TCustomPgTimeStamp *Obj = nullptr;
  bool NeedFree = false;
  VarToPgTime(Value, true, Obj, NeedFree);
  // The guard copies both variables, so it has to be built after the adapter has filled them. From
  // here on the object is released even if the formatting throws.
  TFreeGuard Guard{Obj, NeedFree};
  Integer Offset = 0;
  // The offset is taken from the time or timestamp object, and stays 0 for another class. It is
  // passed along with HasTimeZone, which says whether the value is to carry a zone.
  if (auto *T = dynamic_cast<TPgTime *>(Obj)) {
    Offset = T->TimeZoneOffset();
  } else if (auto *TS = dynamic_cast<TPgTimeStamp *>(Obj)) {
    Offset = TS->TimeZoneOffset();
  }
  return TPgTime::ConvertToString(Obj->Ticks(), HasTimeZone, Offset, u"HH:NN:SS.ZZZZZZ");
}

String TPgTextConverter::TimeStampToText(const Variant &Value, bool HasTimeZone) {
  TCustomPgTimeStamp *Obj = nullptr;
  bool NeedFree = false;
  VarToPgTimeStamp(Value, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  // The infinities are written as words and return before the zone look-up and date formatting,
  // which need a real date.
  if (Obj->IsPosInfinity()) {
    return u"infinity";
  }
  if (Obj->IsNegInfinity()) {
    return u"-infinity";
  }
  // A plain time stamp (made here from the application's fields, or text naming no zone)
  // goes without one: the server reads it in the session's zone, as it gives time stamps
  // with zone in that zone. The server's own values, and text naming a zone, are held in
  // local time and carry the local offset.
  bool NamesZone = false;
  const TVarType Held = Value.VarType();
  // The object made from a text no longer shows whether the text named a zone, so the text is
  // parsed a second time just to learn that. Zone keeps its NoTimeZone start value when there was
  // none.
  if (HasTimeZone && NeedFree && (Held == varString || Held == varUString || Held == varOleStr)) {
    Integer Days = 0;
    Int64 Ticks = 0;
    Integer Zone = TCustomPgTimeStamp::NoTimeZone;
    TCustomPgTimeStamp::FromString(Value.AsString(), Days, Ticks, Zone, true, true, false, TDateStyle::dsUnknown,
                                   TDateOrder::doYMD);
    NamesZone = Zone != TCustomPgTimeStamp::NoTimeZone;
  }
  // For a timestamp with zone, "2024-01-15 10:00:00" given as text makes a new object and names no
  // zone, so it is sent without an offset. An object already held in the variant has NeedFree
  // false and is sent with one.
  const bool WithZone = HasTimeZone && (!NeedFree || NamesZone);
  // The zone look-up is paid only where the text carries the offset.
  const Integer Offset =
      WithZone ? GetUtcOffsetOfLocalTime(TPgTimeStamp::ToDateTime(Obj->Days(), Obj->Ticks()), true) : 0;
  return TCustomPgTimeStamp::ConvertToString(Obj->Days(), Obj->Ticks(), WithZone, Offset,
                                             u"YYYY-MM-DD HH:NN:SS.ZZZZZZ");
}

// Months, days and seconds are passed separately because they cannot be merged: a month has no
// fixed number of days.
String TPgTextConverter::IntervalToText(const Variant &Value) {
  TPgInterval *Obj = nullptr;
  bool NeedFree = false;
  VarToPgInterval(Value, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  return TPgInterval::ConvertToString(Obj->MonthsFull(), Obj->Days(), Obj->SecondsFull());
}

// Accepts a variant that holds a TPgNumeric and fails the assertion on another value; nothing is
// converted here.
String TPgTextConverter::PgNumericToText(const Variant &Value) {
  auto *Obj = dynamic_cast<TPgNumeric *>(VariantObject(Value));
  QN_ASSERT(Obj != nullptr, u"Assertion failure");
  return Obj->AsString();
}

String TPgTextConverter::PgRowToText(const Variant &Value) {
  TPgRow *Row = nullptr;
  bool NeedFree = false;
  if (Value.VarType() != varObject) {
    // A text stands for itself: without a row type there is nothing to read it with.
    if (Value.VarType() != varString && Value.VarType() != varUString && Value.VarType() != varOleStr) {
      CannotConvert();
    }
    return Value.AsString();
  }
  // The null row type is acceptable because the variant already holds an object at this point, and
  // text has returned above.
  VarToPgRow(Value, nullptr, Row, NeedFree);
  TFreeGuard Guard{Row, NeedFree};
  return Row->AsString();
}

// DataType tells the adapter which geometric kind to produce when the variant does not hold such
// an object yet.
String TPgTextConverter::PgGeometricToText(const Variant &Value, Word DataType) {
  TPgSharedObject *Obj = nullptr;
  bool NeedFree = false;
  VarToPgGeometric(Value, DataType, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  return Obj->AsString();
}

String TPgTextConverter::PgGisToText(const Variant &Value, Word DataType) {
  (void)DataType;
  auto *Obj = dynamic_cast<TPgGisGeometry *>(VariantObject(Value));
  QN_ASSERT(Obj != nullptr, u"Assertion failure");
  return Obj->AsString();
}

// Returns the text as a new string; AppendValueText does the work.
String TPgTextConverter::ValueToText(const Variant &Value, Word DataType, Word SubDataType, bool UseUnicode,
                                     bool UnicodeServer, bool Quote, bool LoaderQuote, bool EscapeSign,
                                     bool ForceTimezone, const Encoding *ClientEncoding) {
  String Out;
  AppendValueText(Out, Value, DataType, SubDataType, UseUnicode, UnicodeServer, Quote, LoaderQuote, EscapeSign,
                  ForceTimezone, ClientEncoding);
  return Out;
}

namespace {

// AppendDigits: an integer's decimal text at the end of Out, without a temporary string.
template <typename T>
void AppendDigits(String &Out, T Value) {
  // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run out
  // of room. The text has no terminator, which is why its end is taken from R.ptr.
  char Buf[24];
  const auto R = std::to_chars(Buf, Buf + sizeof(Buf), Value);
  Out.append(Buf, R.ptr);
}

}  // namespace

// Works in two stages. The first switch writes integers, booleans and simple strings straight into
// Out and returns. Whatever is left gets a text in the second switch, which is escaped and
// appended at the end. A type added to the first switch must return by itself, or it falls through
// to the second.
void TPgTextConverter::AppendValueText(String &Out, const Variant &Value, Word DataType, Word SubDataType,
                                       bool UseUnicode, bool UnicodeServer, bool Quote, bool LoaderQuote,
                                       bool EscapeSign, bool ForceTimezone, const Encoding *ClientEncoding) {
  // Digits, signs and the words of booleans need no escapes in any of the forms.
  switch (DataType) {
    case 0:
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
      if (Value.VarType() == varUString) {
        AppendEscaped(Out, Value.UStr(), UseUnicode, UnicodeServer, Quote, false, LoaderQuote, EscapeSign,
                      ClientEncoding);
        return;
      }
      // An 8-bit string that is printable ASCII is escaped without being widened first. If
      // AppendPrintable refuses, Out is unchanged and the second switch converts the value in
      // full.
      if (Value.VarType() == varString && (Quote || LoaderQuote) &&
          AppendPrintable(Out, AnsiStringView(Value.AStr()), Quote, false, LoaderQuote, EscapeSign)) {
        return;
      }
      break;
    case dtInt8:
    case dtInt16:
      AppendDigits(Out, static_cast<SmallInt>(Value.AsInteger()));
      return;
    case dtInt32:
      AppendDigits(Out, Value.AsInteger());
      return;
    case dtInt64:
      AppendDigits(Out, Value.AsInt64());
      return;
    case dtUInt8:
      // The mask gives the unsigned reading of a byte held as a signed number: -56 is written as
      // 200.
      AppendDigits(Out, Value.AsInteger() & 0xFF);
      return;
    case dtUInt16:
      AppendDigits(Out, static_cast<Word>(Value.AsInteger()));
      return;
    case dtUInt32:
      // Read as 64 bits because values above 2147483647 do not fit a signed 32-bit integer.
      AppendDigits(Out, static_cast<Cardinal>(Value.AsInt64()));
      return;
    case dtBool:
      if (Quote) {
        Out.append(Value.AsBoolean() ? u"'t'" : u"'f'");
      } else {
        Out.push_back(Value.AsBoolean() ? u't' : u'f');
      }
      return;
    default:
      break;
  }
  // Integers and booleans were written above.
  String Text;
  // Cleared by the types whose text is a bare number. Quotes are written only when this and the
  // caller's Quote are both true.
  bool Quoted = true;
  switch (DataType) {
    case 0:
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
      Text = Value.AsString();
      break;
    case dtSingle:
    case dtFloat:
    case dtPgReal:
      Text = FloatToStr(Value.AsDouble());
      Quoted = false;
      break;
    case dtCurrency:
      Text = Format(u"%.2f", {TFormatArg(Value.AsDouble())});
      break;
    case dtBCD: {
      const Int64 Scaled = Value.AsCurrency();
      // The magnitude is formed in unsigned arithmetic because negating the smallest Int64 as a
      // signed value would overflow.
      const UInt64 Mag = Scaled < 0 ? 0 - static_cast<UInt64>(Scaled) : static_cast<UInt64>(Scaled);
      Text = (Scaled < 0 ? u"-" : u"") + UIntToStr(Mag / 10000);
      UInt64 Frac = Mag % 10000;
      if (Frac != 0) {
        // Adding 10000 and cutting the first digit keeps the leading zeros. For -12.05 the scaled
        // value is -120500 and Frac is 500, so 10500 gives "0500", trimming leaves "05", and the
        // text is "-12.05".
        String F = UIntToStr(Frac + 10000).substr(1);
        while (!F.empty() && F.back() == u'0') {
          F.pop_back();
        }
        Text += u"." + F;
      }
      Quoted = false;
      break;
    }
    case dtFMTBCD: {
      TBcd Bcd{};
      VarToFmtBcd(Value, Bcd);
      Text = BcdToStr(Bcd);
      Quoted = false;
      break;
    }
    case dtDate:
    case dtPgDate:
    case dtODBCDate:
      Text = DateToText(Value);
      break;
    case dtTime:
    case dtPgTime:
    case dtPgTimeTZ:
    case dtODBCTime:
      // SubDataType decides about the zone, so a plain dtTime field over a column with a zone
      // still gets its offset.
      Text = TimeToText(Value, SubDataType == dtPgTimeTZ);
      break;
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
      Text = TimeStampToText(Value, ForceTimezone || SubDataType == dtPgTimeStampTZ);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      // BlobToText has already escaped and quoted the text, so it is appended directly. Going on
      // to AppendEscaped would escape it a second time.
      Out.append(BlobToText(Value, UseUnicode && DataType != dtBlob, UnicodeServer, Quote, DataType == dtBlob,
                            LoaderQuote, EscapeSign, ClientEncoding));
      return;
    case dtGuid:
      Text = Value.AsString();
      break;
    case dtCursor:
      VarToCursor(Value, Text);
      break;
    case dtObject:
      Text = PgRowToText(Value);
      break;
    case dtPgNumeric:
      Text = PgNumericToText(Value);
      break;
    case dtPgLargeObject: {
      Integer OID = 0;
      VarToOID(Value, OID);
      Text = IntToStr(OID);
      Quoted = false;
      break;
    }
    case dtPgInterval:
      Text = IntervalToText(Value);
      break;
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
      Text = PgGeometricToText(Value, DataType);
      break;
    case dtPgGis:
      Text = PgGisToText(Value, DataType);
      break;
    default:
      AssertFailed(IntToStr(DataType), __FILE__, __LINE__);
  }
  // The common end for the types that only filled Text. The bytea flag is false because blobs have
  // already returned.
  AppendEscaped(Out, Text, UseUnicode, UnicodeServer, Quote && Quoted, false, LoaderQuote, EscapeSign, ClientEncoding);
}

}  // namespace qn
