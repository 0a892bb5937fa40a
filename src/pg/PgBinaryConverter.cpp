/*
 * Converts single values between variants or record slots and PostgreSQL's binary wire format.
 * WriteValue frames a parameter with its byte length, or sends -1 for NULL, and leaves the body to
 * WriteBody, which picks a writer by data type and subtype. ReadValue gets a value whose length is
 * already known, checks that length against the type and stores the result in the slot; a
 * composite goes through ReadPgRow, which comes back to ReadValue for its attributes. Both
 * directions depend on the same wire settings: integer or floating date-times, 32-bit or 64-bit
 * money, and the text encoding. Date-times travel inside as a day number from PostgreSQL's epoch
 * plus microseconds of the day.
 */
#include "pg/PgBinaryConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "convert/ConverterRules.h"
#include "gis/PgGisGeometry.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgMemoryProvider.h"
#include "pg/PgNumeric.h"
#include "pg/PgRow.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgTextConverter.h"
#include "pg/PgTimeStamp.h"
#include "rowstore/Blob.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"

namespace qn {

namespace {

constexpr Int64 TicksPerDay = TCustomPgTimeStamp::TicksPerDay;
constexpr Int64 PosInf = TCustomPgTimeStamp::PosInfinityTicks;
constexpr Int64 NegInf = TCustomPgTimeStamp::NegInfinityTicks;
// PostgreSQL's binary jsonb form is this version byte followed by the JSON text.
constexpr Byte JsonbVersion = 1;

// Copies through memcpy, so Dest needs no particular alignment; the caller must make sure the slot
// has room for sizeof(T) bytes, as T alone decides how much is written.
template <class T>
void Store(void *Dest, T Value) noexcept {
  std::memcpy(Dest, &Value, sizeof Value);
}

// For kinds whose slot refers to an object instead of holding the value. The cast checks that the
// object is of the class the reader expects, so a slot prepared for another kind stops here and is
// not written through a wrong type.
template <class T>
T &SlotAs(const void *Dest) {
  auto *Obj = dynamic_cast<T *>(TPgBufferConverter::SlotObject(Dest));
  QN_ASSERT(Obj != nullptr, u"Assertion failure");
  return *Obj;
}

// TFreeGuard: releases an adapter's object when the adapter made it.
struct TFreeGuard {
  TSharedObject *Obj;
  bool NeedFree;
  // Runs on every way out of the writer, a throwing write included. With NeedFree false the object
  // belongs to the caller's variant and must not be released here.
  ~TFreeGuard() {
    if (NeedFree && Obj != nullptr) {
      Obj->Release();
    }
  }
};

// RoundToInt64: Value rounded half to even; EConvertError outside the 64-bit range.
Int64 RoundToInt64(double Value) {
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double R = std::nearbyint(Value);
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  // The upper bound is exclusive because 2^63 is an exact double but one more than the largest
  // Int64.
  if (!(R >= -9223372036854775808.0 && R < 9223372036854775808.0)) {
    throw EConvertError("Value is out of range");
  }
  return static_cast<Int64>(R);
}

// ---- Writers ----------------------------------------------------------------------

void WriteBytesOf(TPgSQLNet &Dest, const TBytes &B) {
  if (!B.empty()) {
    Dest.WriteBytes(B.data(), 0, static_cast<Integer>(B.size()));
  }
}

// Looks at the first byte only. Bytes that already begin with the version byte do not match, so
// they are not given a second one.
bool StartsJson(const TBytes &B) noexcept { return !B.empty() && (B[0] == '[' || B[0] == '{'); }

// WriteText: the bytes of a string, blob or byte-array parameter; jsonb text that starts
// an object or array (or is empty) gets the version byte first.
void WriteText(const Variant &Value, TPgSQLNet &Dest, const TPgWireSettings &S, bool Wide, bool IsJsonb, bool IsBlob) {
  const Encoding &Enc = S.Enc();
  const TVarType T = Value.VarType();
  TBytes Bytes;
  // Lets an empty jsonb value still get its version byte; only a blob taken as raw bytes that owns
  // a piece switches this off.
  bool VersionForEmpty = true;
  // A byte array goes out as it is, with neither encoding nor version byte. It must have one
  // dimension; elements of other types are narrowed to one byte each, so the integer 65 becomes
  // the byte 0x41.
  if ((T & varArray) != 0) {
    const TVarArray *A = Value.Array();
    if (A == nullptr || A->Bounds.size() != 1) {
      TPgBufferConverter::CannotConvert();
    }
    if (A->ElementType == varByte) {
      Bytes = A->Bytes;
    } else {
      for (const Variant &E : A->Items) {
        Bytes.push_back(static_cast<Byte>(E.AsInteger()));
      }
    }
    WriteBytesOf(Dest, Bytes);
    return;
  }
  if (T == varObject) {
    auto *Blob = dynamic_cast<TBlob *>(TPgBufferConverter::VariantObject(Value));
    if (Blob == nullptr) {
      TPgBufferConverter::CannotConvert();
    }
    // Only a binary parameter takes the blob's bytes untouched; as text, the blob's content is
    // converted to the client encoding first.
    if (IsBlob && !Wide) {
      Bytes = Blob->AsBytes();
      VersionForEmpty = Blob->FirstPiece() == nullptr;
    } else if (Blob->IsUnicode()) {
      Bytes = Enc.GetBytes(StringView(Blob->AsWideString()));
    } else {
      Bytes = Enc.GetBytes(AnsiStringView(Blob->AsAnsiString()));
    }
  } else if (T == varString && !Wide && !S.UseUnicode) {
    Bytes = Enc.GetBytes(AnsiStringView(Value.AStr()));
  } else {
    Bytes = Enc.GetBytes(StringView(Value.AsString()));
  }
  if (IsJsonb && (StartsJson(Bytes) || (Bytes.empty() && VersionForEmpty))) {
    Dest.WriteByte(JsonbVersion);
  }
  WriteBytesOf(Dest, Bytes);
}

void WriteTime(const Variant &Value, TPgSQLNet &Dest, bool IntegerDateTimes, bool WithTimeZone) {
  TCustomPgTimeStamp *Obj = nullptr;
  bool NeedFree = false;
  TPgBufferConverter::VarToPgTime(Value, WithTimeZone, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  // 01:30:00 is sent as the integer 5400000000 (microseconds) or as the double 5400.0 (seconds),
  // depending on how the server keeps date-times.
  if (IntegerDateTimes) {
    Dest.WriteInt64(Obj->Ticks());
  } else {
    Dest.WriteDouble(static_cast<double>(Obj->Ticks()) / 1000000.0);
  }
  if (WithTimeZone) {
    Integer Offset = 0;
    if (auto *T = dynamic_cast<TPgTime *>(Obj)) {
      Offset = T->TimeZoneOffset();
    } else if (auto *TS = dynamic_cast<TPgTimeStamp *>(Obj)) {
      Offset = TS->TimeZoneOffset();
    }
    // The wire counts the zone in seconds west of UTC, the object in seconds east, hence the sign
    // change: +02:00 is 7200 here and -7200 on the wire. The reader of dtPgTimeTZ turns it back.
    Dest.WriteInt32(-Offset);
  }
}

void WriteTimeStamp(const Variant &Value, TPgSQLNet &Dest, bool IntegerDateTimes, bool WithTimeZone,
                    bool UseBinaryFormat) {
  if (!UseBinaryFormat) {
    const AnsiString Text = StringToUtf8(TPgTextConverter::TimeStampToText(Value, WithTimeZone));
    Dest.WriteBytes(Text.data(), 0, static_cast<Integer>(Text.size()));
    return;
  }
  TCustomPgTimeStamp *Obj = nullptr;
  bool NeedFree = false;
  TPgBufferConverter::VarToPgTimeStamp(Value, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  Integer Days = Obj->Days();
  Int64 Ticks = Obj->Ticks();
  const bool Infinite = Obj->IsInfinity();
  // The server expects a zoned timestamp in UTC, so the local offset is taken off: at UTC+2, 01:00
  // on day 5 is sent as 23:00 on day 4. An infinity is a marker in Ticks, and shifting it would
  // turn it into an ordinary time.
  if (WithTimeZone && !Infinite) {
    const Integer Offset = GetUtcOffsetOfLocalTime(TPgTimeStamp::ToDateTime(Days, Ticks), true);
    TCustomPgTimeStamp::AddSeconds(Days, Ticks, -static_cast<Int64>(Offset));
  }
  if (IntegerDateTimes) {
    // Day 1 with 1000000 ticks becomes 86401000000. For an infinity the marker alone is sent,
    // without the day part.
    Dest.WriteInt64(Infinite ? Ticks : static_cast<Int64>(Days) * TicksPerDay + Ticks);
  } else if (Ticks == PosInf) {
    Dest.WriteDouble(std::numeric_limits<double>::infinity());
  } else if (Ticks == NegInf) {
    Dest.WriteDouble(-std::numeric_limits<double>::infinity());
  } else {
    Dest.WriteDouble(static_cast<double>(Days) * 86400.0 + static_cast<double>(Ticks) / 1000000.0);
  }
}

void WriteGuid(const Variant &Value, TPgSQLNet &Dest, bool UseBinaryFormat) {
  const AnsiString Text = StringToUtf8(Value.AsString());
  if (!UseBinaryFormat) {
    Dest.WriteBytes(Text.data(), 0, static_cast<Integer>(Text.size()));
    return;
  }
  // The braced form {8-4-4-4-12}; the digits go out in the order of the text.
  static constexpr int Dashes[] = {9, 14, 19, 24};
  bool Ok = Text.size() == 38 && Text.front() == '{' && Text.back() == '}';
  // Ok is tested before the index, so a text of another length is never read at these positions.
  for (int D : Dashes) {
    Ok = Ok && Text[static_cast<size_t>(D)] == '-';
  }
  Byte Out[16];
  size_t N = 0;
  for (size_t I = 1; Ok && I + 1 < Text.size(); ++I) {
    if (Text[I] == '-') {
      continue;
    }
    auto Hex = [](char C) -> int {
      if (C >= '0' && C <= '9')
        return C - '0';
      if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
      if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
      return -1;
    };
    // Digits are taken in pairs, and a dash inside a pair yields -1 and fails. The loop bound
    // leaves out the closing brace.
    const int H = Hex(Text[I]);
    const int L = I + 2 < Text.size() ? Hex(Text[I + 1]) : -1;
    if (H < 0 || L < 0 || N >= 16) {
      Ok = false;
      break;
    }
    Out[N++] = static_cast<Byte>(H * 16 + L);
    // Steps over the low digit; the loop's own increment then moves on to the next pair.
    ++I;
  }
  if (!Ok || N != 16) {
    throw EConvertError(Format(u"'%s' is not a valid GUID value", {TFormatArg(Text)}));
  }
  Dest.WriteBytes(Out, 0, 16);
}

void WritePoint(TPgSQLNet &Dest, const TPgPoint &P) {
  Dest.WriteDouble(P.X());
  Dest.WriteDouble(P.Y());
}

void WriteGeometric(const Variant &Value, TPgSQLNet &Dest, Word DataType) {
  TPgSharedObject *Obj = nullptr;
  bool NeedFree = false;
  TPgBufferConverter::VarToPgGeometric(Value, DataType, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  // The object's class picks the layout: a point is two doubles, a circle its centre and radius, a
  // line its three coefficients. What is left is a list of points, where a path also sends a
  // closed flag and a count, a polygon only a count, and a segment or box just the points, since
  // their number is fixed.
  if (auto *P = dynamic_cast<TPgPoint *>(Obj)) {
    WritePoint(Dest, *P);
  } else if (auto *C = dynamic_cast<TPgCircle *>(Obj)) {
    WritePoint(Dest, *C->Center());
    Dest.WriteDouble(C->Radius());
  } else if (auto *L = dynamic_cast<TPgLine *>(Obj)) {
    Dest.WriteDouble(L->A());
    Dest.WriteDouble(L->B());
    Dest.WriteDouble(L->C());
  } else if (auto *A = dynamic_cast<TPgPointsArray *>(Obj)) {
    const bool IsPath = dynamic_cast<TPgPath *>(A) != nullptr;
    const bool IsPolygon = dynamic_cast<TPgPolygon *>(A) != nullptr;
    if (IsPath) {
      Dest.WriteByte(A->IsClosedFigure() ? 1 : 0);
    }
    if (IsPath || IsPolygon) {
      Dest.WriteInt32(static_cast<Integer>(A->AsArray().size()));
    }
    for (TPgPoint *Pt : A->AsArray()) {
      WritePoint(Dest, *Pt);
    }
  }
}

// The layout is four 16-bit words and then the base-10,000 groups, the same that ReadNumericHeader
// expects. 12.5 goes out as count 2, weight 0, the sign, scale 1 and the groups 12 and 5000, which
// makes 12 bytes.
void WriteNumeric(const Variant &Value, TPgSQLNet &Dest) {
  TPgNumeric *Obj = nullptr;
  bool NeedFree = false;
  TPgBufferConverter::VarToPgNumeric(Value, Obj, NeedFree);
  TFreeGuard Guard{Obj, NeedFree};
  Dest.WriteWord(static_cast<Word>(Obj->DigitCount()));
  Dest.WriteInt16(static_cast<SmallInt>(Obj->Weight()));
  Dest.WriteWord(static_cast<Word>(Obj->Sign()));
  Dest.WriteWord(static_cast<Word>(Obj->Scale()));
  for (Word D : Obj->Digits()) {
    Dest.WriteWord(D);
  }
}

// Writes the bytes of the value only; the length in front comes from the size block WriteValue has
// opened. A case that writes nothing therefore sends a value of length 0, which is not NULL.
void WriteBody(const Variant &Value, TPgSQLNet &Dest, Word DataType, Word SubDataType, const TPgWireSettings &S,
               bool UseBinaryFormat) {
  const bool IsJsonb = SubDataType == dtPgJsonb;
  switch (DataType) {
    case dtAStr:
    case dtExtAStr:
    case dtMemo:
      WriteText(Value, Dest, S, false, IsJsonb, false);
      return;
    case dtWStr:
    case dtExtWStr:
    case dtWideMemo:
      WriteText(Value, Dest, S, true, IsJsonb, false);
      return;
    case dtBlob:
      WriteText(Value, Dest, S, false, IsJsonb, true);
      return;
    case dtInt16:
      Dest.WriteInt16(static_cast<SmallInt>(Value.AsInteger()));
      return;
    case dtInt32:
      // An OID goes through its own conversion, VarToOID, as large objects do below.
      if (SubDataType == dtPgOID) {
        Integer OID = 0;
        TPgBufferConverter::VarToOID(Value, OID);
        Dest.WriteInt32(OID);
      } else {
        Dest.WriteInt32(Value.AsInteger());
      }
      return;
    case dtInt64:
      Dest.WriteInt64(Value.AsInt64());
      return;
    case dtFloat:
    case dtBCD:
    case dtFMTBCD:
      // The subtype, not the data type, tells which server type the parameter has: the same double
      // may go out as numeric groups, as a 4-byte real or as an 8-byte double.
      if (SubDataType == dtPgNumeric || SubDataType == dtPgNumericUnconstrained) {
        WriteNumeric(Value, Dest);
      } else if (SubDataType == dtPgReal) {
        if (UseBinaryFormat) {
          Dest.WriteSingle(static_cast<float>(Value.AsDouble()));
        } else {
          const AnsiString Text = StringToUtf8(Value.AsString());
          Dest.WriteBytes(Text.data(), 0, static_cast<Integer>(Text.size()));
        }
      } else {
        Dest.WriteDouble(Value.AsDouble());
      }
      return;
    case dtCurrency: {
      const Int64 Hundredths = TPgBinaryConverter::CurrencyToHundredths(Value.AsCurrency());
      if (S.MoneyIs64Bit()) {
        Dest.WriteInt64(Hundredths);
      } else {
        Dest.WriteInt32(static_cast<Integer>(Hundredths));
      }
      return;
    }
    case dtDate:
    case dtPgDate:
    case dtODBCDate: {
      TCustomPgTimeStamp *Obj = nullptr;
      bool NeedFree = false;
      TPgBufferConverter::VarToPgDate(Value, Obj, NeedFree);
      TFreeGuard Guard{Obj, NeedFree};
      Dest.WriteInt32(Obj->Days());
      return;
    }
    case dtTime:
    case dtPgTime:
    case dtPgTimeTZ:
    case dtODBCTime:
      WriteTime(Value, Dest, S.IntegerDateTimes, SubDataType == dtPgTimeTZ);
      return;
    case dtDateTime:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
      WriteTimeStamp(Value, Dest, S.IntegerDateTimes, SubDataType == dtPgTimeStampTZ, UseBinaryFormat);
      return;
    case dtSQLTimeStamp:
      // This kind serves both times and timestamps, so the subtype chooses the writer.
      if (SubDataType == dtTime || SubDataType == dtPgTime || SubDataType == dtPgTimeTZ) {
        WriteTime(Value, Dest, S.IntegerDateTimes, SubDataType == dtPgTimeTZ);
      } else {
        WriteTimeStamp(Value, Dest, S.IntegerDateTimes, SubDataType == dtPgTimeStampTZ, UseBinaryFormat);
      }
      return;
    case dtBool: {
      // Text takes the words the server's own boolean input takes.
      bool B = false;
      // A text the server's words do not cover falls through to the variant's own boolean
      // conversion.
      if (!VarIsStr(Value) || !ServerBooleanText(Value.AsString(), B)) {
        B = Value.AsBoolean();
      }
      Dest.WriteByte(B ? 1 : 0);
      return;
    }
    case dtGuid:
      WriteGuid(Value, Dest, UseBinaryFormat);
      return;
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
      WriteNumeric(Value, Dest);
      return;
    case dtPgLargeObject: {
      Integer OID = 0;
      TPgBufferConverter::VarToOID(Value, OID);
      Dest.WriteInt32(OID);
      return;
    }
    case dtPgInterval: {
      TPgInterval *Obj = nullptr;
      bool NeedFree = false;
      TPgBufferConverter::VarToPgInterval(Value, Obj, NeedFree);
      TFreeGuard Guard{Obj, NeedFree};
      // An interval is three separate parts, 16 bytes in all: the time, the days, then the months.
      // They are not folded together because a month has no fixed number of days, and a day no
      // fixed number of hours.
      if (S.IntegerDateTimes) {
        Dest.WriteInt64(RoundToInt64(Obj->SecondsFull() * 1000000.0));
      } else {
        Dest.WriteDouble(Obj->SecondsFull());
      }
      Dest.WriteInt32(Obj->Days());
      Dest.WriteInt32(Obj->MonthsFull());
      return;
    }
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
      WriteGeometric(Value, Dest, DataType);
      return;
    case dtPgGis: {
      // The hexadecimal EWKB as the parameter's text.
      TPgGisGeometry *Obj = nullptr;
      bool NeedFree = false;
      TPgBufferConverter::VarToPgGis(Value, Obj, NeedFree);
      TFreeGuard Guard{Obj, NeedFree};
      WriteText(Variant(Obj->AsBinary()), Dest, S, true, false, false);
      return;
    }
    default:
      return;  // no form: an empty value
  }
}

// ---- Readers ----------------------------------------------------------------------
// Every reader takes exactly the Size bytes of its value: a length its type cannot have
// is refused before anything is read, so a lying server cannot make a reader run into
// the next value or message.

void ExpectSize(const char *TypeName, Integer Size, Integer Expected) {
  // Checks the length without touching Source. It has to come before the first read of the value.
  if (Size != Expected) {
    TPgBufferConverter::MalformedValue(TypeName, Size);
  }
}

// ReadPair: a timestamp as days and microseconds of the day; infinities stay markers with
// day 0.
void SplitMicros(Int64 V, Integer &Days, Int64 &Ticks) noexcept {
  // The markers are tested before the division, which would turn them into an ordinary day and
  // time.
  if (V == PosInf || V == NegInf) {
    Days = 0;
    Ticks = V;
    return;
  }
  // Divided first, so no value near the ends of the range overflows.
  Int64 D = V / TicksPerDay;
  Ticks = V % TicksPerDay;
  // C++ division truncates toward zero, so times before the epoch need a step back to keep Ticks
  // within the day. For V = -1, D is 0 and the remainder -1; this makes it day -1 with 86399999999
  // ticks, the last microsecond of that day.
  if (Ticks < 0) {
    Ticks += TicksPerDay;
    --D;
  }
  // The cast cannot lose anything: the whole 64-bit range of microseconds spans fewer than 107
  // million days either way.
  Days = static_cast<Integer>(D);
}

void ReadPair(TPgBufferProvider &Source, bool IntegerDateTimes, Integer &Days, Int64 &Ticks) {
  if (IntegerDateTimes) {
    SplitMicros(Source.ReadInt64(), Days, Ticks);
    return;
  }
  const double S = Source.ReadDouble();
  if (std::isinf(S)) {
    Days = 0;
    Ticks = S > 0 ? PosInf : NegInf;
    return;
  }
  // Floor rather than truncation, for the same reason as in SplitMicros: -0.5 seconds gives day -1
  // and 86399.5 seconds, that is 86399500000 ticks.
  const double D = std::floor(S / 86400.0);
  // The range is checked before the cast, since converting a double outside the integer's range is
  // undefined behaviour. NaN fails both comparisons and is refused as well.
  if (!(D > -2147483648.0 && D < 2147483647.0)) {
    TPgBufferConverter::ValueOutOfRange(u"22008", u"Datetime field overflow");
  }
  Days = static_cast<Integer>(D);
  Ticks = RoundToInt64((S - D * 86400.0) * 1000000.0);
}

double ReadSeconds(TPgBufferProvider &Source, bool IntegerDateTimes) {
  return IntegerDateTimes ? static_cast<double>(Source.ReadInt64()) / 1000000.0 : Source.ReadDouble();
}

// ReadNumericHeader / digits are streamed so that no value allocates.
struct TNumericHeader {
  Integer DigitCount;
  Integer Weight;
  Integer Sign;
  Integer Scale;
  // Treats every sign but plus and minus as special. ReadNumericHeader has refused unknown signs
  // by then, so true means NaN or one of the infinities.
  bool IsSpecial() const noexcept { return Sign != TPgNumeric::SignPositive && Sign != TPgNumeric::SignNegative; }
};

// ReadNumericHeader: the header of a binary numeric of Size bytes, which must hold
// exactly its digit groups; the sign is one the server writes.
TNumericHeader ReadNumericHeader(TPgBufferProvider &Source, Integer Size) {
  if (Size < 8) {
    TPgBufferConverter::MalformedValue("numeric", Size);
  }
  // One read for the four big-endian words.
  Byte B[8];
  Source.ReadBytes(B, 0, 8);
  const auto WordAt = [&B](int I) { return static_cast<Word>(B[I] << 8 | B[I + 1]); };
  TNumericHeader H{};
  H.DigitCount = WordAt(0);
  // The weight is signed, so it goes through a 16-bit signed type: the word 0xFFFF means -1, a
  // value whose first group stands right after the decimal point.
  H.Weight = static_cast<SmallInt>(WordAt(2));
  H.Sign = WordAt(4);
  H.Scale = WordAt(6);
  const bool KnownSign = H.Sign == TPgNumeric::SignPositive || H.Sign == TPgNumeric::SignNegative ||
                         H.Sign == TPgNumeric::SignNaN || H.Sign == TPgNumeric::SignPosInfinity ||
                         H.Sign == TPgNumeric::SignNegInfinity;
  // 12345.678 has the groups 1, 2345 and 6780, so its Size must be 8 + 2 * 3 = 14. The readers
  // rely on this check when they fetch DigitCount groups without looking at Size again, and on
  // special values having no groups.
  if (8 + 2 * static_cast<Int64>(H.DigitCount) != Size || !KnownSign || (H.IsSpecial() && H.DigitCount != 0)) {
    TPgBufferConverter::MalformedValue("numeric", Size);
  }
  return H;
}

[[noreturn]] void DigitAbove9999() {
  TPgBufferConverter::ValueOutOfRange(u"08P01", u"Malformed numeric value from the server: a digit group above 9999");
}

// ReadDigit: one base-10,000 group.
Integer ReadDigit(TPgBufferProvider &Source) {
  const Word D = Source.ReadWord();
  if (D > 9999) {
    DigitAbove9999();
  }
  return D;
}

// TDigitGroups: the Count base-10,000 groups of a numeric whose header said them, read
// in runs (the value's length holds exactly them, so a run never passes its end).
class TDigitGroups {
 public:
  // Next may be called at most Count times. Source must stand right behind the header, and nobody
  // else may read from it until the groups are used up, because a run is fetched ahead.
  TDigitGroups(TPgBufferProvider &Source, Integer Count) noexcept : FSource(Source), FLeft(Count) {}
  Integer Next() {
    if (FPos == FHave) {
      // 70 groups are fetched as runs of 32, 32 and 6.
      FHave = std::min<Integer>(FLeft, RunGroups);
      FSource.ReadBytes(FRun, 0, 2 * FHave);
      FLeft -= FHave;
      FPos = 0;
    }
    const auto D = static_cast<Word>(FRun[2 * FPos] << 8 | FRun[2 * FPos + 1]);
    ++FPos;
    if (D > 9999) {
      DigitAbove9999();
    }
    return D;
  }

 private:
  static constexpr Integer RunGroups = 32;
  TPgBufferProvider &FSource;
  Integer FLeft;
  Integer FHave = 0;
  Integer FPos = 0;
  Byte FRun[2 * RunGroups];
};

String SpecialText(const TNumericHeader &H) {
  switch (H.Sign) {
    case TPgNumeric::SignNaN:
      return u"NaN";
    case TPgNumeric::SignPosInfinity:
      return u"Infinity";
    // Reached for negative infinity only, as callers ask for the text of special values alone.
    default:
      return u"-Infinity";
  }
}

[[noreturn]] void NumericOutOfRange(const String &What) {
  TPgBufferConverter::ValueOutOfRange(u"22003", u"Numeric value out of range: " + What);
}

// RefuseSpecial: NaN and the infinities have no form in the decimal and integer kinds.
void RefuseSpecial(const TNumericHeader &H) {
  if (H.IsSpecial()) {
    NumericOutOfRange(SpecialText(H) + u" has no decimal form");
  }
}

// ReadBCD: the numeric scaled by 10,000 in 64 bits; fraction digits past the fourth are
// cut (unless every significant digit would be), a value beyond the 64 bits is refused.
Int64 ReadBCD(TPgBufferProvider &Source, Integer Size) {
  // Worked example: 12.34567 arrives as the groups 12, 3456 and 7000 with weight 0. Group 12 has P
  // = 0 and adds 120000, group 3456 has P = -1 and adds 3456, group 7000 has P = -2 and is cut.
  // The result is 123456, which is 12.3456 times 10,000.
  const TNumericHeader H = ReadNumericHeader(Source, Size);
  RefuseSpecial(H);
  TDigitGroups Groups(Source, H.DigitCount);
  // The magnitude is gathered negative-capable in unsigned 64 bits.
  constexpr UInt64 Limit = static_cast<UInt64>(std::numeric_limits<Int64>::max()) + 1;
  UInt64 Acc = 0;
  bool Overflow = false;
  bool CutNonZero = false;
  for (Integer I = 0; I < H.DigitCount; ++I) {
    const UInt64 D = static_cast<UInt64>(Groups.Next());
    const Integer P = H.Weight - I;  // the group's power of 10,000
    CutNonZero = CutNonZero || (P < -1 && D != 0);
    // Skipped groups have still been fetched by Next, so the range check on each group covers them
    // too.
    if (P < -1 || Overflow || D == 0) {
      continue;
    }
    // The group's part of the value scaled by 10,000 is D * 10,000^(P + 1): past the
    // fourth power it is beyond 64 bits.
    if (P >= 4) {
      Overflow = true;
      continue;
    }
    UInt64 Part = D;
    // Multiplies P + 1 times: once for P = 0, not at all for P = -1, whose group already has the
    // right scale.
    for (Integer K = 0; K <= P && !Overflow; ++K) {
      Overflow = __builtin_mul_overflow(Part, 10000u, &Part);
    }
    // Limit is 2^63, the magnitude of the smallest Int64. It is let through here and refused below
    // unless the value is negative.
    Overflow = Overflow || __builtin_add_overflow(Acc, Part, &Acc) || Acc > Limit;
  }
  const bool Negative = H.Sign == TPgNumeric::SignNegative;
  if (Overflow || (!Negative && Acc == Limit)) {
    NumericOutOfRange(u"the value does not fit 64 bits");
  }
  // 0.00001 would otherwise be stored as 0. A true zero has no cut digit and passes.
  if (Acc == 0 && CutNonZero) {
    NumericOutOfRange(u"no significant digit within the 4 decimal places");
  }
  // The negation is done in unsigned arithmetic, where 2^63 wraps to itself and the cast then
  // gives the smallest Int64; negating it as a signed number would overflow.
  return Negative ? static_cast<Int64>(0 - Acc) : static_cast<Int64>(Acc);
}

// ReadFMTBCD: the numeric as a packed decimal of up to 64 digits. A whole part longer
// than that is refused; fraction digits past the room are cut, unless every significant
// digit would be cut (the value would read as 0).
TBcd ReadFMTBCD(TPgBufferProvider &Source, Integer Size) {
  const TNumericHeader H = ReadNumericHeader(Source, Size);
  RefuseSpecial(H);
  TDigitGroups Groups(Source, H.DigitCount);
  TBcd Bcd{};
  Integer Count = 0;
  Integer IntDigits = 0;
  bool InFraction = false;
  bool CutNonZero = false;
  // Appends one decimal digit, two to a byte with the first in the high half. Before the decimal
  // point a lack of room is an error; after it the digit is dropped and only remembered if it was
  // not zero.
  auto Put = [&](Integer Digit) {
    const bool Room = Count < BcdMaxDigits && (!InFraction || Count - IntDigits < BcdPlacesMask);
    if (!Room) {
      if (!InFraction) {
        NumericOutOfRange(u"more than 64 digits before the decimal point");
      }
      CutNonZero = CutNonZero || Digit != 0;
      return;
    }
    Bcd.Fraction[Count / 2] = static_cast<Byte>(Bcd.Fraction[Count / 2] | (Count % 2 == 0 ? Digit << 4 : Digit));
    ++Count;
  };
  static constexpr Integer Div[] = {1000, 100, 10, 1};
  Integer I = 0;
  // Integer groups.
  for (; I < H.DigitCount && I <= H.Weight; ++I) {
    const Integer D = Groups.Next();
    for (Integer K : Div) {
      const Integer Digit = (D / K) % 10;
      // Leading zeros take no room: group 12 arrives as the digits 0012 and only 1 and 2 are kept.
      if (Count == 0 && Digit == 0) {
        continue;
      }
      Put(Digit);
    }
  }
  if (H.Weight >= 0 && I <= H.Weight && Count > 0) {
    // The digits ended before the decimal point: the missing groups are zeros.
    for (Integer Z = 0; Z < (H.Weight - I + 1) * 4; ++Z) {
      Put(0);
    }
  }
  // From here Put measures fraction places from IntDigits, so both variables must be set before
  // the first fraction digit.
  IntDigits = Count;
  InFraction = true;
  // Fraction groups.
  if (H.Weight < -1 && I < H.DigitCount) {
    // 0.00001234 comes as the group 1234 with weight -2; the group right after the decimal point
    // is missing and is put in as (2 - 1) * 4 = 4 zeros.
    for (Integer Z = 0; Z < (-H.Weight - 1) * 4; ++Z) {
      Put(0);
    }
  }
  for (; I < H.DigitCount; ++I) {
    const Integer D = Groups.Next();
    for (Integer K : Div) {
      Put((D / K) % 10);
    }
  }
  auto DigitAt = [&](Integer Pos) { return Pos % 2 == 0 ? Bcd.Fraction[Pos / 2] >> 4 : Bcd.Fraction[Pos / 2] & 15; };
  // A group always brings four digits, so 12.5 has been stored as 125000 and shrinks to 125 here.
  // The loop stops at IntDigits, as zeros before the decimal point count.
  while (Count > IntDigits && DigitAt(Count - 1) == 0) {
    --Count;
    Bcd.Fraction[Count / 2] = static_cast<Byte>(Count % 2 == 0 ? 0 : Bcd.Fraction[Count / 2] & 0xF0);
  }
  // Nothing is left when the value is 0 or all its kept fraction digits were zeros; only the first
  // is a true zero, stored as one digit without places.
  if (Count == 0) {
    if (CutNonZero) {
      NumericOutOfRange(u"no significant digit within the 63 decimal places");
    }
    Bcd.Precision = 1;
    return Bcd;
  }
  // 12.5 ends with Precision 3, one decimal place and the bytes 0x12 and 0x50. The negative bit
  // shares its byte with the number of places.
  Bcd.Precision = static_cast<Byte>(Count);
  Bcd.SignSpecialPlaces = static_cast<Byte>(Count - IntDigits);
  if (H.Sign == TPgNumeric::SignNegative) {
    Bcd.SignSpecialPlaces |= BcdNegativeBit;
  }
  return Bcd;
}

// ReadNumericAsDouble: the nearest double of a binary numeric, read group by group into
// decimal text on the stack (no value object); NaN and the infinities as such.
double ReadNumericAsDouble(TPgBufferProvider &Source, const TNumericHeader &H) {
  // Groups past the first 64 (256 digits) cannot change a double; they are read and dropped.
  constexpr Integer KeptGroups = 64;
  // The 16 characters beyond the digits hold the minus sign, the "e" and the exponent; with a
  // 16-bit weight the exponent takes at most seven characters.
  char Text[4 * KeptGroups + 16];
  char *P = Text;
  if (H.Sign == TPgNumeric::SignNegative) {
    *P++ = '-';
  }
  Integer Kept = 0;
  for (Integer I = 0; I < H.DigitCount; ++I) {
    // The remaining groups are read even when they are not kept, so that Source ends exactly
    // behind the value.
    const Integer D = ReadDigit(Source);
    if (I >= KeptGroups) {
      continue;
    }
    P[0] = static_cast<char>('0' + D / 1000);
    P[1] = static_cast<char>('0' + D / 100 % 10);
    P[2] = static_cast<char>('0' + D / 10 % 10);
    P[3] = static_cast<char>('0' + D % 10);
    P += 4;
    ++Kept;
  }
  switch (H.Sign) {
    case TPgNumeric::SignNaN:
      return std::numeric_limits<double>::quiet_NaN();
    case TPgNumeric::SignPosInfinity:
      return std::numeric_limits<double>::infinity();
    case TPgNumeric::SignNegInfinity:
      return -std::numeric_limits<double>::infinity();
    default:
      break;
  }
  if (Kept == 0) {
    return 0.0;
  }
  // The kept digits form one whole number, and the exponent puts the decimal point back. 12345.678
  // gives the text 000123456780 and 4 * (1 - 3 + 1) = -4, that is 123456780e-4.
  const Integer Exponent = 4 * (H.Weight - Kept + 1);
  *P++ = 'e';
  const std::to_chars_result E = std::to_chars(P, Text + sizeof Text, Exponent);
  double V = 0;
  // from_chars takes no notice of the locale, so a decimal comma set by the program cannot disturb
  // it.
  const std::from_chars_result R = std::from_chars(Text, E.ptr, V);
  if (R.ec == std::errc::result_out_of_range) {
    // Too large for a double is infinite; too small is zero.
    const bool Huge = Exponent > 0;
    const bool Negative = H.Sign == TPgNumeric::SignNegative;
    // The sign of the exponent is enough to tell the two cases apart: with an exponent of 0 or
    // less the number has at most 256 digits before the point, which a double can still hold, so
    // it can only have been too small.
    V = Huge ? std::numeric_limits<double>::infinity() : 0.0;
    return Negative ? -V : V;
  }
  return V;
}

// StoreWhole: a whole number into an integer slot of DataType; 22003 beyond its range.
void StoreWhole(void *Dest, Word DataType, Int64 V) {
  switch (DataType) {
    case dtInt16:
      if (V < std::numeric_limits<SmallInt>::min() || V > std::numeric_limits<SmallInt>::max()) {
        NumericOutOfRange(IntToStr(V));
      }
      Store(Dest, static_cast<SmallInt>(V));
      return;
    case dtInt32:
      if (V < std::numeric_limits<Integer>::min() || V > std::numeric_limits<Integer>::max()) {
        NumericOutOfRange(IntToStr(V));
      }
      Store(Dest, static_cast<Integer>(V));
      return;
    default:
      // A 64-bit slot takes the value whole and needs no range check.
      Store(Dest, V);
      return;
  }
}

void ReadPgNumeric(TPgBufferProvider &Source, Integer Size, void *Dest, Word DataType) {
  const TNumericHeader H = ReadNumericHeader(Source, Size);
  // A double is built straight from the groups, before the limit on their number, which concerns
  // only the TPgNumeric object below.
  if (DataType == dtFloat) {
    Store(Dest, ReadNumericAsDouble(Source, H));
    return;
  }
  if (H.DigitCount > TPgNumeric::MaxDigitCount) {
    NumericOutOfRange(u"more than " + IntToStr(TPgNumeric::MaxDigitCount * 4) + u" digits");
  }
  TPgNumeric Num(H.DigitCount, H.Weight, H.Scale, H.Sign);
  for (Integer I = 0; I < H.DigitCount; ++I) {
    Num.SetDigit(I, static_cast<Word>(ReadDigit(Source)));
  }
  switch (DataType) {
    case dtInt16:
    case dtInt32:
    case dtInt64:
      // Comes before the conversion so that NaN or an infinity is reported as out of range by its
      // own name.
      RefuseSpecial(H);
      try {
        StoreWhole(Dest, DataType, Num.AsLargeint());
      } catch (const EConvertError &E) {
        // Turns a conversion failure of the value object into the same 22003 that StoreWhole
        // reports for a narrower slot.
        TPgBufferConverter::ValueOutOfRange(u"22003", E.Message());
      }
      return;
    default:
      SlotAs<TPgNumeric>(Dest).Assign(Num);
      return;
  }
}

// ReadInteger: a binary integer of 2, 4 or 8 bytes, by its own length.
Int64 ReadInteger(TPgBufferProvider &Source, Integer Size, const char *TypeName) {
  switch (Size) {
    case 2:
      return Source.ReadInt16();
    case 4:
      return Source.ReadInt32();
    case 8:
      return Source.ReadInt64();
    default:
      TPgBufferConverter::MalformedValue(TypeName, Size);
  }
}

// ReadFloat: a binary real (4 bytes) or double precision (8 bytes).
double ReadFloat(TPgBufferProvider &Source, Integer Size) {
  switch (Size) {
    case 4:
      return static_cast<double>(Source.ReadSingle());
    case 8:
      return Source.ReadDouble();
    default:
      TPgBufferConverter::MalformedValue("float", Size);
  }
}

void ReadPoint(TPgBufferProvider &Source, TPgPoint &P) {
  P.SetX(Source.ReadDouble());
  P.SetY(Source.ReadDouble());
}

// ReadPgGis: PostGIS's binary form is the EWKB bytes themselves; they are read through
// their hexadecimal text, which picks the geometry's class.
void ReadPgGis(TPgBufferProvider &Source, Integer Size, void *Dest) {
  if (Size < 1) {
    return;
  }
  auto &Obj = SlotAs<TPgGisGeometry>(Dest);
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  TBytes Bytes(static_cast<size_t>(Size));
  Source.ReadBytes(Bytes.data(), 0, Size);
  String Digits(Bytes.size() * 2, u'0');
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const Byte B = Bytes[I];
    Digits[2 * I] = Hex[B >> 4];
    Digits[2 * I + 1] = Hex[B & 0x0F];
  }
  Obj.SetAsString(Digits);
}

void ReadGeometric(TPgBufferProvider &Source, Integer Size, void *Dest, Word DataType) {
  // The object already in the slot decides what is read, and its length is checked before its
  // first double. DataType is needed only among the point lists, to tell which of them have a flag
  // and a count.
  auto &Obj = SlotAs<TPgGeometric>(Dest);
  if (auto *P = dynamic_cast<TPgPoint *>(&Obj)) {
    ExpectSize("point", Size, 16);
    ReadPoint(Source, *P);
  } else if (auto *C = dynamic_cast<TPgCircle *>(&Obj)) {
    ExpectSize("circle", Size, 24);
    ReadPoint(Source, *C->Center());
    C->SetRadius(Source.ReadDouble());
  } else if (auto *L = dynamic_cast<TPgLine *>(&Obj)) {
    ExpectSize("line", Size, 24);
    L->SetA(Source.ReadDouble());
    L->SetB(Source.ReadDouble());
    L->SetC(Source.ReadDouble());
  } else if (auto *A = dynamic_cast<TPgPointsArray *>(&Obj)) {
    Integer Used = 0;
    if (DataType == dtPgPath) {
      if (Size < 1) {
        TPgBufferConverter::MalformedValue("path", Size);
      }
      A->SetClosedFigure(Source.ReadByte() != 0);
      ++Used;
    }
    if (DataType == dtPgPath || DataType == dtPgPolygon) {
      if (Size - Used < 4) {
        TPgBufferConverter::MalformedValue(DataType == dtPgPath ? "path" : "polygon", Size);
      }
      const Integer Count = Source.ReadInt32();
      Used += 4;
      // The count must match the bytes that are there.
      if (Count < 0 || static_cast<Int64>(Count) * 16 != Size - Used) {
        TPgBufferConverter::MalformedValue(DataType == dtPgPath ? "path" : "polygon", Size);
      }
      // The count is set before the points are read, since the loop below fills the points the
      // array holds and adds none.
      if (auto *Path = dynamic_cast<TPgPath *>(A)) {
        Path->SetCount(Count);
      } else if (auto *Polygon = dynamic_cast<TPgPolygon *>(A)) {
        Polygon->SetCount(Count);
      }
    } else {
      // A segment or a box: two points.
      ExpectSize(DataType == dtPgBox ? "box" : "lseg", Size, static_cast<Integer>(A->AsArray().size()) * 16);
    }
    for (TPgPoint *Pt : A->AsArray()) {
      ReadPoint(Source, *Pt);
    }
  }
  // Done last, so a value refused halfway is not marked as present by this reader.
  Obj.SetIsNull(false);
}

// Writes the text form and its closing zero: 36 characters, or 38 with braces, so Dest must have
// room for up to 39 bytes. Size goes in as the 16 wire bytes and comes back as the length of the
// text, without the zero.
void ReadUuid(TPgBufferProvider &Source, Integer &Size, void *Dest, bool WithBraces) {
  Byte B[16];
  Source.ReadBytes(B, 0, 16);
  static constexpr char Hex[] = "0123456789abcdef";
  char *P = static_cast<char *>(Dest);
  Integer N = 0;
  if (WithBraces) {
    P[N++] = '{';
  }
  for (int I = 0; I < 16; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) {
      P[N++] = '-';
    }
    P[N++] = Hex[B[I] >> 4];
    P[N++] = Hex[B[I] & 15];
  }
  if (WithBraces) {
    P[N++] = '}';
  }
  P[N] = 0;
  Size = N;
}

[[noreturn]] void MalformedRow(const String &Why) {
  TPgBufferConverter::ValueOutOfRange(u"08P01", u"Malformed composite value from the server: " + Why);
}

// ReadRowAttribute: one attribute value of Size bytes (all of Source) into its slot.
void ReadRowAttribute(TPgMemoryBufferProvider &Source, Integer Size, TPgRow &Row, const TAttribute &A, bool Trim,
                      const TPgWireSettings &Settings) {
  const Word Kind = A.DataType();
  uint8_t *Slot = Row.SlotOf(A);
  switch (Kind) {
    case dtAStr:
    case dtExtAStr: {
      const AnsiString Text = Source.ReadAnsiString(Size);
      const size_t Room = Kind == dtAStr ? static_cast<size_t>(std::max<Integer>(A.Size() - 3, 0)) : 0xFFFF;
      // Checked before StoreText: Room is what the slot can hold, Length what the type declares,
      // and a Length of 0 means no declared limit.
      if (Text.size() > Room || (A.Length() > 0 && Text.size() > A.Length())) {
        MalformedRow(Format(u"attribute %s holds more than its type allows", {A.Name()}));
      }
      Row.StoreText(A, Text.data(), Text.size(), false);
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const String Text = Source.ReadWideString(Size);
      const size_t Room = Kind == dtWStr ? static_cast<size_t>(std::max<Integer>(A.Size() - 4, 0)) / 2 : 0xFFFF;
      size_t Chars = 0;
      for (size_t I = 0; I < Text.size(); ++I) {
        // A surrogate pair counts as one character towards the declared length, while Room counts
        // 16-bit units. The letter a followed by one emoji is 3 units but 2 characters.
        const bool Low = Text[I] >= 0xDC00 && Text[I] <= 0xDFFF;
        Chars += Low && I > 0 && Text[I - 1] >= 0xD800 && Text[I - 1] <= 0xDBFF ? 0 : 1;
      }
      if (Text.size() > Room || (A.Length() > 0 && Chars > A.Length())) {
        MalformedRow(Format(u"attribute %s holds more than its type allows", {A.Name()}));
      }
      Row.StoreText(A, Text.data(), Text.size(), true);
      break;
    }
    case dtGuid: {
      // Kept as its text, as in the text form.
      char Text[48];
      // ReadValue changes the length it is given: 16 goes in and the length of the text comes
      // back, which StoreText then needs.
      Integer Len = Size;
      TPgBinaryConverter::ReadValue(Source, Len, Text, dtGuid, A.SubDataType(), Trim, Settings);
      Row.StoreText(A, Text, static_cast<size_t>(Len), false);
      break;
    }
    default: {
      // The blob reader appends a piece, so content left from an earlier row has to go first.
      if (TPgSQLDataClass::Instance().IsBlobDataType(Kind)) {
        if (auto *Blob = dynamic_cast<TBlob *>(TPgBufferConverter::SlotObject(Slot))) {
          Blob->Clear();
        }
      }
      Integer Len = Size;
      TPgBinaryConverter::ReadValue(Source, Len, Slot, Kind, A.SubDataType(), Trim, Settings);
      // Value holds exactly this attribute's bytes, so anything left means the declared length
      // does not fit the type.
      if (Source.Remaining() != 0) {
        MalformedRow(Format(u"attribute %s is longer than its value", {A.Name()}));
      }
      break;
    }
  }
  Row.MarkNull(A, false);
}

// ReadPgRow: the attribute count, then per attribute its type OID (not used: the row
// type says the kind), its length (-1: NULL) and its value. The value is read whole
// first, so no declared count or length can take a read past it.
void ReadPgRow(TPgBufferProvider &Source, Integer Size, void *Dest, bool Trim, const TPgWireSettings &Settings) {
  auto &Row = SlotAs<TPgRow>(Dest);
  TBytes Bytes(static_cast<size_t>(std::max<Integer>(Size, 0)));
  // After this Source already stands behind the composite, however the parsing of the copy goes.
  Source.ReadBytes(Bytes.data(), 0, Size);
  const TPgRowType *Type = Row.RowType();
  if (Type == nullptr) {
    throw Exception(u"Row type not set");
  }
  TPgMemoryBufferProvider In(Bytes, Settings.ClientEncoding, "composite");
  if (In.Remaining() < 4) {
    MalformedRow(u"no attribute count");
  }
  const Integer Count = In.ReadInt32();
  // The count must match because attributes are paired with the row type by position alone.
  if (Count != Type->AttributeCount()) {
    MalformedRow(Format(u"%d attributes for a type of %d", {TFormatArg(Count), TFormatArg(Type->AttributeCount())}));
  }
  for (Integer I = 0; I < Count; ++I) {
    const TAttribute &A = *Type->Attributes(I);
    // Each attribute starts with 8 bytes, its type OID and its length, even when it is NULL.
    if (In.Remaining() < 8) {
      MalformedRow(u"it ends before its attributes");
    }
    In.ReadInt32();  // the attribute's type OID
    const Integer Len = In.ReadInt32();
    if (Len == -1) {
      Row.SetNullAt(A);
      continue;
    }
    if (Len < 0 || static_cast<size_t>(Len) > In.Remaining()) {
      MalformedRow(Format(u"attribute %s of %d bytes", {A.Name(), TFormatArg(Len)}));
    }
    // The attribute gets a provider limited to its own Len bytes, so its reader cannot run into
    // the next one. In itself moves on only by the Skip below, by the declared length and not by
    // what the reader took.
    TPgMemoryBufferProvider Value(In.Peek(Len), Settings.ClientEncoding, "composite attribute");
    ReadRowAttribute(Value, Len, Row, A, Trim, Settings);
    In.Skip(Len);
  }
  if (In.Remaining() != 0) {
    MalformedRow(u"bytes after its last attribute");
  }
}

}  // namespace

// Uses the same split as the timestamp reader, so a count before the epoch gets a time within its
// day and the infinity markers pass through with day 0.
void TPgBinaryConverter::StoreTimeStampMicros(void *Dest, Int64 Micros) {
  Integer Days = 0;
  Int64 Ticks = 0;
  SplitMicros(Micros, Days, Ticks);
  StoreSQLTimeStamp(Dest, Days, Ticks);
}

// Brings a currency with four decimals to the two of money, rounding half to even. 12350 has Q =
// 123 and R = 50, and the odd Q moves to 124; 12450 stays at 124. Q and R carry the sign of
// Scaled, so -12350 gives -124.
Int64 TPgBinaryConverter::CurrencyToHundredths(Int64 Scaled) noexcept {
  Int64 Q = Scaled / 100;
  const Int64 R = Scaled % 100;
  const Int64 AbsR = R < 0 ? -R : R;
  if (AbsR > 50 || (AbsR == 50 && (Q % 2) != 0)) {
    Q += R < 0 ? -1 : 1;
  }
  return Q;
}

void TPgBinaryConverter::WriteValue(const Variant &Value, TPgSQLNet &Dest, Word DataType, Word SubDataType,
                                    const TPgWireSettings &Settings, bool UseBinaryFormat) {
  // A length of -1 with no bytes after it is NULL in the protocol. It is written directly, outside
  // a size block, which would send a length of 0 or more.
  if (Value.IsNull() || Value.IsEmpty() || DataType == dtCursor) {
    Dest.WriteInt32(-1);
    return;
  }
  // The writers look for the time zone in the subtype, so the zoned types are turned into a plain
  // type plus a zoned subtype.
  if (DataType == dtPgTimeStampTZ) {
    DataType = dtDateTime;
    SubDataType = dtPgTimeStampTZ;
  } else if (DataType == dtPgTimeTZ) {
    DataType = dtTime;
    SubDataType = dtPgTimeTZ;
  }
  Dest.EnterSizeBlock();
  try {
    WriteBody(Value, Dest, DataType, SubDataType, Settings, UseBinaryFormat);
  } catch (...) {
    // The block is closed on failure too, so each EnterSizeBlock has its LeaveSizeBlock before the
    // error goes on.
    Dest.LeaveSizeBlock(false);
    throw;
  }
  Dest.LeaveSizeBlock(false);
}

// Source must stand at the first byte of the value, with its length already read. Size is also an
// output: the uuid case replaces it with the length of the text it stores, so a caller that still
// needs the wire length must keep its own copy.
void TPgBinaryConverter::ReadValue(TPgBufferProvider &Source, Integer &Size, void *Dest, Word DataType,
                                   Word SubDataType, bool Trim, const TPgWireSettings &Settings) {
  const bool IDT = Settings.IntegerDateTimes;
  const bool IsNumeric = SubDataType == dtPgNumeric || SubDataType == dtPgNumericUnconstrained;
  const bool WithZone = SubDataType == dtPgTimeTZ;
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
    case dtInt32:
    case dtInt64:
      // A numeric column may be mapped to an integer slot. Its bytes are digit groups then, so the
      // subtype has to be looked at before the length is taken for an integer's.
      if (IsNumeric) {
        ReadPgNumeric(Source, Size, Dest, DataType);
      } else {
        StoreWhole(Dest, DataType, ReadInteger(Source, Size, "integer"));
      }
      return;
    case dtUInt32:
      ExpectSize("oid", Size, 4);
      // An OID is unsigned: 4294967295 is read as -1, and the cast restores it.
      Store(Dest, static_cast<Cardinal>(Source.ReadInt32()));
      return;
    case dtSingle:
      ExpectSize("real", Size, 4);
      Store(Dest, Source.ReadSingle());
      return;
    case dtFloat:
      if (IsNumeric) {
        ReadPgNumeric(Source, Size, Dest, dtFloat);
      } else {
        Store(Dest, ReadFloat(Source, Size));
      }
      return;
    case dtCurrency: {
      ExpectSize("money", Size, Settings.MoneyIs64Bit() ? 8 : 4);
      const Int64 V = Settings.MoneyIs64Bit() ? Source.ReadInt64() : Source.ReadInt32();
      // Money comes as hundredths, so 1234 is stored as the double 12.34.
      Store(Dest, static_cast<double>(V) / 100);
      return;
    }
    case dtBCD:
      Store(Dest, ReadBCD(Source, Size));
      return;
    case dtFMTBCD:
      Store(Dest, ReadFMTBCD(Source, Size));
      return;
    case dtDate:
    case dtODBCDate:
      ExpectSize("date", Size, 4);
      StoreDate(Dest, Source.ReadInt32());
      return;
    case dtTime:
    case dtODBCTime: {
      ExpectSize("time", Size, WithZone ? 12 : 8);
      const double Seconds = ReadSeconds(Source, IDT);
      if (WithZone) {
        // The zone is read only to move Source past its 4 bytes; the slot has no place for it.
        Source.ReadInt32();
      }
      // A time of day runs from 00:00:00 to 24:00:00.
      if (!(Seconds >= 0 && Seconds <= 86400.0)) {
        MalformedValue("time", Size);
      }
      // The slot takes a fraction of a day: 43200 seconds are stored as 0.5.
      Store(Dest, Seconds / 86400.0);
      return;
    }
    case dtDateTime: {
      ExpectSize("timestamp", Size, 8);
      Integer Days = 0;
      Int64 Ticks = 0;
      ReadPair(Source, IDT, Days, Ticks);
      CheckDateTimeRange(Days, Ticks);
      // The slot takes days as a double whose fraction is the time, so 06:00 on day 1 adds 1.25 to
      // the epoch. Zoned values arrive in UTC and are turned into local time afterwards.
      TDateTime D = AddDateTime(TCustomPgTimeStamp::PgEpochDateTime,
                                Days + static_cast<double>(Ticks) / static_cast<double>(TicksPerDay));
      if (SubDataType == dtPgTimeStampTZ) {
        D = UtcToLocalDateTime(D, true);
      }
      Store(Dest, D);
      return;
    }
    case dtSQLTimeStamp: {
      ExpectSize(WithZone ? "time" : "timestamp", Size, WithZone ? 12 : 8);
      Integer Days = 0;
      Int64 Ticks = 0;
      ReadPair(Source, IDT, Days, Ticks);
      if (WithZone) {
        Source.ReadInt32();
      }
      // The markers are kept out of the offset arithmetic, which would turn an infinity into an
      // ordinary time.
      const bool Infinite = Ticks == PosInf || Ticks == NegInf;
      if ((SubDataType == dtPgTimeStampTZ || WithZone) && !Infinite) {
        TCustomPgTimeStamp::AddSeconds(Days, Ticks, GetUtcOffsetOfUtcTime(TPgTimeStamp::ToDateTime(Days, Ticks), true));
      }
      StoreSQLTimeStamp(Dest, Days, Ticks);
      return;
    }
    case dtBool:
      ExpectSize("boolean", Size, 1);
      Store(Dest, static_cast<SmallInt>(Source.ReadByte()));
      return;
    case dtBlob: {
      if (Size <= 0) {
        return;
      }
      auto &Blob = SlotAs<TBlob>(Dest);
      PPieceHeader Piece = nullptr;
      TBlob::AllocPiece(Piece, Size);
      try {
        Source.ReadBytes(Piece->Data(), 0, Size);
        Piece->SetUsed(Size);
        Blob.AppendPiece(Piece);
      } catch (const Exception &) {
        Blob.FreePiece(Piece);
      }
      return;
    }
    case dtMemo:
      ReadMemo(Source, Size, Dest, SubDataType == dtPgJsonb);
      return;
    case dtWideMemo:
      ReadWideMemo(Source, Size, Dest, SubDataType == dtPgJsonb);
      return;
    case dtGuid:
      ExpectSize("uuid", Size, 16);
      ReadUuid(Source, Size, Dest, Settings.UuidWithBraces);
      return;
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
      ReadPgNumeric(Source, Size, Dest, DataType);
      return;
    case dtPgDate: {
      ExpectSize("date", Size, 4);
      const Integer Days = Source.ReadInt32();
      // The date object has no infinity; a day before the calendar no server sends.
      if (Days == std::numeric_limits<Integer>::max() || Days == std::numeric_limits<Integer>::min()) {
        DateTimeOverflow(Days, 0);
      }
      if (Days < FirstCalendarDay) {
        MalformedValue("date", Size);
      }
      SlotAs<TCustomPgTimeStamp>(Dest).SetDays(Days);
      return;
    }
    case dtPgTime:
    case dtPgTimeTZ: {
      ExpectSize("time", Size, WithZone ? 12 : 8);
      auto &Obj = SlotAs<TPgTime>(Dest);
      Int64 Ticks = IDT ? Source.ReadInt64() : RoundToInt64(Source.ReadDouble() * 1000000.0);
      // The upper bound is inclusive, as 24:00:00 is a valid time in PostgreSQL.
      if (Ticks < 0 || Ticks > TicksPerDay) {
        MalformedValue("time", Size);
      }
      if (!WithZone) {
        Obj.SetTicks(Ticks);
        return;
      }
      Obj.SetHasTimeZone(true);
      // The wire has seconds west of UTC, so the change of sign gives seconds east. 10:00+02
      // arrives with -7200, Z is 7200, and taking it off the ticks below gives 08:00 UTC.
      const Integer Z = -Source.ReadInt32();
      Integer Days = 0;
      Int64 Unused = 0;
      // A time has no date, yet the local offset can depend on one because of daylight saving, so
      // today's day is used to look it up. Only Ticks go into the object at the end.
      TPgTimeStamp::FromDateTime(Now(), Days, Unused);
      TCustomPgTimeStamp::AddSeconds(Days, Ticks, -static_cast<Int64>(Z));
      // With any other time kind the object keeps the UTC ticks, and its offset is not set here.
      if (Settings.TimeKind == TTimeKind::tkLocal) {
        const Integer L = GetUtcOffsetOfUtcTime(TPgTimeStamp::ToDateTime(Days, Ticks), true);
        TCustomPgTimeStamp::AddSeconds(Days, Ticks, L);
        Obj.SetTimeZoneOffset(L);
      }
      Obj.SetTicks(Ticks);
      return;
    }
    case dtPgTimeStamp:
    case dtPgTimeStampTZ: {
      ExpectSize("timestamp", Size, 8);
      auto &Obj = SlotAs<TPgTimeStamp>(Dest);
      Integer Days = 0;
      Int64 Ticks = 0;
      ReadPair(Source, IDT, Days, Ticks);
      const bool Infinite = Ticks == PosInf || Ticks == NegInf;
      if (!Infinite && Days < FirstCalendarDay) {
        MalformedValue("timestamp", Size);
      }
      // For an infinity only the marker in Ticks is stored, and the object's day is left as it
      // was.
      if (!Infinite) {
        Obj.SetDays(Days);
      }
      Obj.SetTicks(Ticks);
      if (SubDataType == dtPgTimeStampTZ) {
        Obj.SetHasTimeZone(true);
        // The offset is looked up from the UTC pair before that pair is shifted, then day and
        // ticks are stored again, because the shift can cross midnight: 23:00 UTC at +2 is 01:00
        // on the next day.
        if (!Infinite && Settings.TimeKind == TTimeKind::tkLocal) {
          const Integer L = GetUtcOffsetOfUtcTime(TPgTimeStamp::ToDateTime(Days, Ticks), true);
          Obj.SetTimeZoneOffset(L);
          TCustomPgTimeStamp::AddSeconds(Days, Ticks, L);
          Obj.SetDays(Days);
          Obj.SetTicks(Ticks);
        }
      }
      return;
    }
    case dtPgInterval: {
      ExpectSize("interval", Size, 16);
      auto &Obj = SlotAs<TPgInterval>(Dest);
      // The three parts are read in the order WriteBody sends them: 8 bytes of time, 4 of days, 4
      // of months.
      const double Seconds = ReadSeconds(Source, IDT);
      const Integer Days = Source.ReadInt32();
      const Integer Months = Source.ReadInt32();
      Obj.SetSecondsFull(Seconds);
      Obj.SetDays(Days);
      Obj.SetMonthsFull(Months);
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
      ReadGeometric(Source, Size, Dest, DataType);
      return;
    case dtObject:
      ReadPgRow(Source, Size, Dest, Trim, Settings);
      return;
    case dtPgGis:
      ReadPgGis(Source, Size, Dest);
      return;
    default:
      // Kinds without a binary reader: skipped so the row stays in step.
      if (Size > 0) {
        Source.ReadAnsiString(Size);
      }
      return;
  }
}

}  // namespace qn
