/*
 * Turns parameter variants into driver value objects and server column values into record-buffer
 * slots, with range and room checks in between. The VarTo... converters either hand back the
 * object the variant already holds or build a new one, and NeedFree tells the caller which. The
 * store and read helpers write to an untyped Dest whose size and kind the caller must have
 * arranged, and report how much they wrote through Size where it is passed by reference. Failures
 * leave by exception, so code after a failed check relies on not being reached. There is no shared
 * mutable state; the order that matters is check first, then write.
 */
#include "pg/PgBufferConverter.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <memory>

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

namespace qn {

namespace {

bool IsStringVar(TVarType T) noexcept { return T == varString || T == varUString || T == varOleStr; }

// TOwned: releases an object the adapter made unless it is handed out.
template <class T>
struct TOwned {
  // The object is owned until Release, which clears Obj so that the destructor no longer refers to
  // what the caller now holds. This covers the stretch between construction and hand-over, where
  // parsing a text can raise.
  T *Obj;
  explicit TOwned(T *O) noexcept : Obj(O) {}
  ~TOwned() { ReleaseObject(Obj); }
  T *Release() noexcept {
    T *R = Obj;
    Obj = nullptr;
    return R;
  }
};

// Gives null both when the variant holds no object and when it holds one of another class, so a
// single null test in the caller covers both cases.
template <class T>
T *HeldObject(const Variant &Value) {
  return dynamic_cast<T *>(TPgBufferConverter::VariantObject(Value));
}

}  // namespace

// Leaves by exception and does not return. The converters depend on that: they use the object or
// the parsed value right after the call without a return of their own.
void TPgBufferConverter::CannotConvert() { throw Exception("Cannot convert type"); }

void TPgBufferConverter::ValueOutOfRange(const char16_t *SqlState, const String &Msg) {
  throw EPgError::Own(String(SqlState), Msg);
}

void TPgBufferConverter::MalformedValue(const char *TypeName, Integer Size) {
  ValueOutOfRange(u"08P01", Format(u"Malformed %s value of %d bytes from the server",
                                   {TFormatArg(AnsiString(TypeName)), TFormatArg(Size)}));
}

namespace {

using TTS = TCustomPgTimeStamp;

// The day numbers (from 2000-01-01) of 0001-01-01 and 9999-12-31, the dates a date-time
// number is read back as.
const Integer FirstDateTimeDay = TTS::DateToDays(1, 1, 1);
constexpr Integer LastDateTimeDay = static_cast<Integer>(TTS::MaxDateTime) - TTS::PgEpochDateTime;
// The time-stamp record holds the server's first day (4714 BC) to the year 32767: its year
// is unsigned, and a year before the common era is kept as the 16-bit two's complement of
// its negative number, past 32767 where no later year reaches (the readers refuse it where
// their target cannot hold it). A date holds the same days in its day count.
constexpr Integer FirstSQLTimeStampDay = TPgBufferConverter::FirstCalendarDay;
const Integer LastSQLTimeStampDay = TTS::DateToDays(32767, 12, 31);

// Infinity is marked in the tick count, so the day number beside it may look ordinary. That is why
// the range checks test ticks as well as days.
bool IsInfiniteTicks(Int64 Ticks) noexcept { return Ticks == TTS::PosInfinityTicks || Ticks == TTS::NegInfinityTicks; }

}  // namespace

// Composes the message for a value the target cannot hold. A time stamp shows infinity in its
// ticks, a date in the extreme Integer day numbers. Both are recognised before any calendar
// arithmetic, because such a day number stands for no real date.
void TPgBufferConverter::DateTimeOverflow(Integer Days, Int64 Ticks) {
  String Text;
  if (Ticks == TTS::PosInfinityTicks || Days == std::numeric_limits<Integer>::max()) {
    Text = u"infinity";
  } else if (Ticks == TTS::NegInfinityTicks || Days == std::numeric_limits<Integer>::min()) {
    Text = u"-infinity";
  } else if (Days >= FirstCalendarDay) {
    Integer Y = 0;
    Integer M = 0;
    Integer D = 0;
    TTS::DaysToDate(Days, Y, M, D);
    // Years before the common era come back negative and are printed without the sign: a Y of -44
    // appears as 0044 with BC after the day.
    Text = Y > 0 ? Format(u"%.4d-%.2d-%.2d", {TFormatArg(Y), TFormatArg(M), TFormatArg(D)})
                 : Format(u"%.4d-%.2d-%.2d BC", {TFormatArg(-Y), TFormatArg(M), TFormatArg(D)});
  } else {
    // Days before the first calendar day have no date to print, so the bare day number is shown.
    Text = u"day " + IntToStr(Days);
  }
  ValueOutOfRange(u"22008", u"Datetime field overflow: " + Text + u" is outside the range the target holds");
}

// Accepts days from the server's first day to 9999-12-31, so dates before the common era pass here
// although CheckDateTimeRange refuses them. Infinite dates are extreme day numbers and fail the
// same comparison. Dest is untouched when the check raises.
void TPgBufferConverter::StoreDate(void *Dest, Integer Days) {
  if (Days < FirstSQLTimeStampDay || Days > LastDateTimeDay) {
    DateTimeOverflow(Days, 0);
  }
  // Day numbers count from 2000-01-01, so day 0 becomes PgEpochDateTime itself and day 1 the next
  // whole number.
  const TDateTime V = static_cast<double>(Days) + TTS::PgEpochDateTime;
  std::memcpy(Dest, &V, sizeof V);
}

// Only checks and stores nothing. Its lower limit is 0001-01-01, which is narrower than the limit
// of StoreDate and StoreSQLTimeStamp.
void TPgBufferConverter::CheckDateTimeRange(Integer Days, Int64 Ticks) {
  if (IsInfiniteTicks(Ticks) || Days < FirstDateTimeDay || Days > LastDateTimeDay) {
    DateTimeOverflow(Days, Ticks);
  }
}

// The upper limit is the end of year 32767, well past that of StoreDate. Both limits must hold
// before the conversion, since the year has to fit the record's 16-bit field.
void TPgBufferConverter::StoreSQLTimeStamp(void *Dest, Integer Days, Int64 Ticks) {
  if (IsInfiniteTicks(Ticks) || Days < FirstSQLTimeStampDay || Days > LastSQLTimeStampDay) {
    DateTimeOverflow(Days, Ticks);
  }
  TSQLTimeStamp TS{};
  TPgTimeStamp::ToSQLTimeStamp(Days, Ticks, TS);
  std::memcpy(Dest, &TS, sizeof TS);
}

TSharedObject *TPgBufferConverter::VariantObject(const Variant &Value) {
  if (Value.VarType() != varObject) {
    return nullptr;
  }
  return TSharedObject::FromVariant(Value);
}

// The slot holds the bytes of an object pointer, copied out with memcpy so that the slot's
// alignment does not matter. The cast is unchecked: the slot must have been filled with a
// TSharedObject pointer, not a pointer to some derived class converted directly to void.
TSharedObject *TPgBufferConverter::SlotObject(const void *Dest) {
  void *Handle = nullptr;
  std::memcpy(&Handle, Dest, sizeof Handle);
  return static_cast<TSharedObject *>(Handle);
}

// Chooses the route by variant kind. Kinds without a case of their own, such as varBoolean, raise
// EConvertError unless they are strings.
void TPgBufferConverter::VarToFmtBcd(const Variant &Value, TBcd &Bcd) {
  switch (Value.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      Bcd = Int64ToBcd(Value.AsInteger());
      return;
    case varSingle:
    case varDouble:
    case varCurrency:
      Bcd = DoubleToBcd(Value.AsDouble());
      return;
    case varLongWord:
    case varInt64:
      // Going through decimal text keeps all digits. A Double could not: 9007199254740993 would be
      // rounded to an even neighbour.
      Bcd = StrToBcd(IntToStr(Value.AsInt64()));
      return;
    case varFMTBcd:
      Bcd = Value.AsBcd();
      return;
    default:
      if (IsStringVar(Value.VarType())) {
        Bcd = StrToBcd(Value.AsString());
        return;
      }
      throw EConvertError("Cannot convert type");
  }
}

// With NeedFree false, PgDate is borrowed from the variant and must not be released or outlive it;
// with true, the caller owns a new object. The other VarTo... converters with a NeedFree result
// follow the same rule. A held object may be of any class derived from TCustomPgTimeStamp, not
// just TPgDate.
void TPgBufferConverter::VarToPgDate(const Variant &Value, TCustomPgTimeStamp *&PgDate, bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TCustomPgTimeStamp>(Value);
    if (Obj == nullptr) {
      CannotConvert();
    }
    PgDate = Obj;
    NeedFree = false;
    return;
  }
  Integer Days = 0;
  if (T == varDouble || T == varDate) {
    TPgDate::FromDateTime(Value.AsDateTime(), Days);
  } else if (T == varSQLTimeStamp) {
    TPgDate::FromSQLTimeStamp(Value.AsSQLTimeStamp(), Days);
  } else if (IsStringVar(T)) {
    TPgDate::FromString(Value.AsString(), Days, TDateStyle::dsUnknown, TDateOrder::doYMD);
  } else {
    CannotConvert();
  }
  // Created only after the conversion has succeeded, so a text that fails to parse leaves nothing
  // to release.
  auto *D = new TPgDate();
  D->SetDays(Days);
  PgDate = D;
  NeedFree = true;
}

void TPgBufferConverter::VarToPgTime(const Variant &Value, bool WithTimeZone, TCustomPgTimeStamp *&PgTime,
                                     bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TCustomPgTimeStamp>(Value);
    if (Obj == nullptr) {
      CannotConvert();
    }
    PgTime = Obj;
    NeedFree = false;
    return;
  }
  Int64 Ticks = 0;
  Integer Offset = 0;
  // Set for texts only. The offset parsed from a text then wins over the local one, whatever
  // WithTimeZone says.
  bool KeepOffset = false;
  if (T == varDouble || T == varDate) {
    TPgTime::FromDateTime(Value.AsDateTime(), Ticks);
  } else if (T == varSQLTimeStamp) {
    TPgTime::FromSQLTimeStamp(Value.AsSQLTimeStamp(), Ticks);
  } else if (IsStringVar(T)) {
    TPgTime::FromString(Value.AsString(), Ticks, Offset, TDateStyle::dsUnknown, TDateOrder::doYMD);
    KeepOffset = true;
  } else {
    CannotConvert();
  }
  auto *Obj = new TPgTime();
  TOwned<TPgTime> Guard(Obj);
  Obj->SetTicks(Ticks);
  if (KeepOffset) {
    Obj->SetTimeZoneOffset(Offset);
  } else if (WithTimeZone) {
    // A plain date-time or time stamp value carries no offset, so the local one at the present
    // moment is used; the date part of the value plays no role.
    Obj->SetTimeZoneOffset(GetUtcOffsetOfLocalTime(Now(), true));
  }
  PgTime = Guard.Release();
  NeedFree = true;
}

void TPgBufferConverter::VarToPgTimeStamp(const Variant &Value, TCustomPgTimeStamp *&PgTimeStamp, bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TCustomPgTimeStamp>(Value);
    if (Obj == nullptr) {
      CannotConvert();
    }
    PgTimeStamp = Obj;
    NeedFree = false;
    return;
  }
  Integer Days = 0;
  Int64 Ticks = 0;
  if (T == varDouble || T == varDate) {
    TPgTimeStamp::FromDateTime(Value.AsDateTime(), Days, Ticks);
  } else if (T == varSQLTimeStamp) {
    TPgTimeStamp::FromSQLTimeStamp(Value.AsSQLTimeStamp(), Days, Ticks);
  } else if (IsStringVar(T)) {
    Integer Offset = 0;
    TPgTimeStamp::FromString(Value.AsString(), Days, Ticks, Offset, TDateStyle::dsUnknown, TDateOrder::doYMD);
  } else {
    CannotConvert();
  }
  auto *Obj = new TPgTimeStamp();
  Obj->SetDays(Days);
  Obj->SetTicks(Ticks);
  PgTimeStamp = Obj;
  NeedFree = true;
}

// Accepts only a held interval or a text; numbers and date-times are refused. Months, days and
// seconds are kept as three separate parts, as the parser delivers them, and are not folded into
// one another.
void TPgBufferConverter::VarToPgInterval(const Variant &Value, TPgInterval *&PgInterval, bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TPgInterval>(Value);
    if (Obj == nullptr) {
      CannotConvert();
    }
    PgInterval = Obj;
    NeedFree = false;
    return;
  }
  if (!IsStringVar(T)) {
    CannotConvert();
  }
  Integer Months = 0;
  Integer Days = 0;
  double Seconds = 0;
  TPgInterval::FromString(Value.AsString(), Months, Days, Seconds);
  auto *Obj = new TPgInterval();
  Obj->SetMonthsFull(Months);
  Obj->SetDays(Days);
  Obj->SetSecondsFull(Seconds);
  Obj->SetIsNull(false);
  PgInterval = Obj;
  NeedFree = true;
}

// A held row must have the very same type object as ObjectType, compared by pointer; a null
// ObjectType accepts a row of any type. A text needs a type to be parsed against, so there a null
// ObjectType, or one that is not a TPgRowType, is refused.
void TPgBufferConverter::VarToPgRow(const Variant &Value, TObjectType *ObjectType, TPgRow *&PgRow, bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TPgRow>(Value);
    if (Obj == nullptr || (ObjectType != nullptr && Obj->ObjectType() != ObjectType)) {
      CannotConvert();
    }
    PgRow = Obj;
    NeedFree = false;
    return;
  }
  auto *Type = dynamic_cast<TPgRowType *>(ObjectType);
  if (!IsStringVar(T) || Type == nullptr) {
    CannotConvert();
  }
  TOwned<TPgRow> Row(new TPgRow(Type));
  Row.Obj->SetAsString(Value.AsString());
  PgRow = Row.Release();
  NeedFree = true;
}

// A blob is treated as the text of a geometry: wide blobs are used as they are, others are decoded
// from UTF-8. It therefore always leads to a new object, while a held geometry is borrowed.
void TPgBufferConverter::VarToPgGis(const Variant &Value, TPgGisGeometry *&PgGis, bool &NeedFree) {
  const TVarType T = Value.VarType();
  String Text;
  if (T == varObject) {
    TSharedObject *Held = VariantObject(Value);
    if (auto *Blob = dynamic_cast<TBlob *>(Held)) {
      Text = Blob->IsUnicode() ? Blob->AsWideString() : Utf8ToString(Blob->AsAnsiString());
    } else if (auto *Obj = dynamic_cast<TPgGisGeometry *>(Held)) {
      PgGis = Obj;
      NeedFree = false;
      return;
    } else {
      CannotConvert();
    }
  } else if (IsStringVar(T)) {
    Text = Value.AsString();
  } else {
    CannotConvert();
  }
  TOwned<TPgGisGeometry> Geometry(new TPgGisGeometry());
  Geometry.Obj->SetAsString(Text);
  PgGis = Geometry.Release();
  NeedFree = true;
}

void TPgBufferConverter::VarToOID(const Variant &Value, Integer &OID) {
  // Large-object values are not part of this driver; an object variant has no OID.
  if (Value.VarType() == varObject) {
    CannotConvert();
  }
  OID = Value.AsInteger();
}

// DataType selects the class to build when the value is a text. A held object is passed through on
// its class alone, without a look at DataType.
void TPgBufferConverter::VarToPgGeometric(const Variant &Value, Word DataType, TPgSharedObject *&PgGeometric,
                                          bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TPgGeometric>(Value);
    if (Obj == nullptr) {
      CannotConvert();
    }
    PgGeometric = Obj;
    NeedFree = false;
    return;
  }
  if (!IsStringVar(T)) {
    CannotConvert();
  }
  TPgSharedObject *Obj = nullptr;
  switch (DataType) {
    case dtPgPoint:
      Obj = new TPgPoint();
      break;
    case dtPgLSeg:
      Obj = new TPgLSeg();
      break;
    case dtPgBox:
      Obj = new TPgBox();
      break;
    case dtPgPath:
      Obj = new TPgPath();
      break;
    case dtPgPolygon:
      Obj = new TPgPolygon();
      break;
    case dtPgCircle:
      Obj = new TPgCircle();
      break;
    case dtPgLine:
      Obj = new TPgLine();
      break;
    default:
      QN_ASSERT(false, u"Assertion failure");
  }
  TOwned<TPgSharedObject> Guard(Obj);
  Obj->SetAsString(Value.AsString());
  PgGeometric = Guard.Release();
  NeedFree = true;
}

void TPgBufferConverter::VarToPgNumeric(const Variant &Value, TPgNumeric *&PgNumeric, bool &NeedFree) {
  const TVarType T = Value.VarType();
  if (T == varObject) {
    auto *Obj = HeldObject<TPgNumeric>(Value);
    if (Obj == nullptr) {
      CannotConvert();
    }
    PgNumeric = Obj;
    NeedFree = false;
    return;
  }
  auto *Obj = new TPgNumeric();
  // The guard is needed even for unsupported kinds, because the refusal in the default branch
  // comes after the object has been created.
  TOwned<TPgNumeric> Guard(Obj);
  switch (T) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      Obj->SetAsLargeint(Value.AsInt64());
      break;
    case varSingle:
    case varDouble:
      Obj->SetAsFloat(Value.AsDouble());
      break;
    case varCurrency:
      Obj->SetAsString(Value.AsString());
      break;
    case varBoolean:
      // True becomes -1, the number a Variant boolean converts to, rather than 1.
      Obj->SetAsInteger(Value.AsBoolean() ? -1 : 0);
      break;
    case varFMTBcd:
      Obj->SetAsBCD(Value.AsBcd());
      break;
    default:
      if (!IsStringVar(T)) {
        CannotConvert();
      }
      Obj->SetAsString(Value.AsString());
  }
  PgNumeric = Guard.Release();
  NeedFree = true;
}

void TPgBufferConverter::VarToCursor(const Variant &Value, String &CursorName) {
  if (Value.VarType() == varObject) {
    CannotConvert();
  }
  CursorName = Value.AsString();
}

// Size comes in as the byte count on the wire and goes out as the length kept. Trimming drops
// trailing spaces and zero bytes: "ab" with two spaces goes from 4 to 2, and a value of blanks
// alone ends as 0. Dest needs one byte beyond the value for the terminator.
void TPgBufferConverter::ReadString(TPgBufferProvider &Source, Integer &Size, void *Dest, bool Trim) {
  Size = Source.ReadAnsiString(Dest, Size, true);
  if (Trim) {
    auto *P = static_cast<uint8_t *>(Dest);
    while (Size > 0 && (P[Size - 1] == 0 || P[Size - 1] == ' ')) {
      --Size;
    }
    P[Size] = 0;
  }
}

// Size changes its unit: bytes on the wire going in, UTF-16 units going out. For "ab" and two
// spaces the read yields 8 bytes, so 4 units; trimming leaves 2 and puts the terminator at byte 4.
void TPgBufferConverter::ReadWideString(TPgBufferProvider &Source, Integer &Size, void *Dest, bool Trim) {
  Integer Bytes = Source.ReadWideString(Dest, Size, true);
  Integer Chars = Bytes / 2;
  if (Trim) {
    auto *P = static_cast<uint8_t *>(Dest);
    for (;;) {
      if (Chars == 0) {
        break;
      }
      char16_t C = 0;
      std::memcpy(&C, P + 2 * (Chars - 1), 2);
      if (C != 0 && C != u' ') {
        break;
      }
      --Chars;
    }
    const char16_t Zero = 0;
    std::memcpy(P + 2 * Chars, &Zero, 2);
  }
  Size = Chars;
}

// To be called before the value is read into its slot. Extra is what must be stored besides the
// value, such as a terminator: Size 20 with Extra 1 and Room 20 raises and reports room for 19
// bytes. The sum is taken in 64 bits so that a huge Size cannot wrap around.
void TPgBufferConverter::CheckRoom(Integer Size, Integer Extra, Integer Room, const String &Column) {
  if (static_cast<Int64>(Size) + Extra > Room) {
    ValueOutOfRange(u"08P01",
                    Format(u"A value of %d bytes from the server does not fit column \"%s\" (room for %d bytes)",
                           {TFormatArg(Size), TFormatArg(Column), TFormatArg(Room - Extra)}));
  }
}

// False means that nothing has been read and the value fits in the worst case, so the caller reads
// it straight into Dest. True means that the value is already read and stored. With Room 22, 10
// bytes need at most 22 and give false; 12 bytes might need 26 and take the way through Scratch.
bool TPgBufferConverter::ReadWideStringInRoom(TPgBufferProvider &Source, Integer &Size, void *Dest, Integer Room,
                                              bool Trim, TBytes &Scratch, const String &Column) {
  // Each byte decodes to at most one UTF-16 unit.
  if (2 * static_cast<Int64>(Size) + 2 <= Room) {
    return false;
  }
  // ReadWideString overwrites Size with the unit count, so the wire length is kept for the
  // message.
  const Integer Bytes = Size;
  Scratch.resize(2 * static_cast<size_t>(Bytes) + 2);
  ReadWideString(Source, Size, Scratch.data(), Trim);
  // Now the real length counts: 12 bytes holding six two-byte letters need only 14 bytes and fit
  // into 22. Blanks removed by Trim do not count against the room either.
  if (2 * static_cast<Int64>(Size) + 2 > Room) {
    ValueOutOfRange(u"08P01",
                    Format(u"A value of %d bytes from the server does not fit column \"%s\" (room for %d characters)",
                           {TFormatArg(Bytes), TFormatArg(Column), TFormatArg(Room / 2 - 1)}));
  }
  std::memcpy(Dest, Scratch.data(), 2 * static_cast<size_t>(Size) + 2);
  return true;
}

namespace {

// The slot must already hold a blob; a null slot fails the assertion just as an object of another
// class does.
TBlob &SlotBlob(const void *Dest) {
  auto *Blob = dynamic_cast<TBlob *>(TPgBufferConverter::SlotObject(Dest));
  QN_ASSERT(Blob != nullptr, u"Assertion failure");
  return *Blob;
}

void ReadMemoPiece(TPgBufferProvider &Source, Integer Size, void *Dest, bool IsJsonb, bool Wide) {
  TBlob &Blob = SlotBlob(Dest);
  // Binary jsonb starts with a version byte that is not part of the text. It has to be consumed
  // here, or it would become the first character of the memo: 5 bytes on the wire are 4 bytes of
  // text.
  if (IsJsonb && Size > 0) {
    Source.ReadByte();
    --Size;
  }
  // Also reached by a jsonb value that consists of the version byte alone. The blob is given an
  // empty string, so no earlier content stays in it.
  if (Size < 1) {
    if (Wide) {
      Blob.SetAsWideString(String());
    } else {
      Blob.SetAsAnsiString(AnsiString());
    }
    return;
  }
  PPieceHeader Piece = nullptr;
  // The wide piece is sized for the worst case of one UTF-16 unit for each byte: 10 bytes on the
  // wire reserve 20.
  TBlob::AllocPiece(Piece, Wide ? 2 * Size : Size);
  try {
    Integer Read =
        Wide ? Source.ReadWideString(Piece->Data(), Size, false) : Source.ReadAnsiString(Piece->Data(), Size, false);
    // Records what was really decoded, which can be less than reserved: five two-byte letters fill
    // 10 of the 20 bytes.
    Piece->SetUsed(Read);
    if (Wide) {
      Blob.CompressPiece(Piece);
      // Compression can take the piece over and leave the pointer null; then nothing remains to
      // append.
      if (Piece == nullptr) {
        return;
      }
    }
    Blob.AppendPiece(Piece);
  } catch (const Exception &) {
    // The blob keeps what it had; the transport reports its own failure later.
    Blob.FreePiece(Piece);
  }
}

}  // namespace

void TPgBufferConverter::ReadMemo(TPgBufferProvider &Source, Integer Size, void *Dest, bool IsJsonb) {
  ReadMemoPiece(Source, Size, Dest, IsJsonb, false);
}

void TPgBufferConverter::ReadWideMemo(TPgBufferProvider &Source, Integer Size, void *Dest, bool IsJsonb) {
  ReadMemoPiece(Source, Size, Dest, IsJsonb, true);
}

// Makes server bytes printable for a message: an escape byte of 27 appears as \x1b. The limit
// counts source bytes, not output, so the result can reach 259 characters, 64 times 4 plus the
// dots.
String TPgBufferConverter::ShownText(AnsiStringView Text) {
  constexpr size_t Most = 64;
  String Shown;
  for (size_t I = 0; I < Text.size() && I < Most; ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    if (C >= 0x20 && C < 0x7F) {
      Shown += static_cast<char16_t>(C);
    } else {
      static constexpr char16_t Hex[] = u"0123456789abcdef";
      Shown += u"\\x";
      Shown += Hex[C >> 4];
      Shown += Hex[C & 15];
    }
  }
  if (Text.size() > Most) {
    Shown += u"...";
  }
  return Shown;
}

namespace {

// IsUuidText: 32 hexadecimal digits, a hyphen allowed after any group of four, the whole
// in braces or not (the forms a server prints and reads).
bool IsUuidText(AnsiStringView Text) {
  if (Text.size() >= 2 && Text.front() == '{' && Text.back() == '}') {
    Text = Text.substr(1, Text.size() - 2);
  }
  // Counts digits only, and a hyphen is judged by the count so far: in the usual form hyphens come
  // at 8, 12, 16 and 20. The test for no digits yet stands before the look at Text[I - 1], so that
  // index is never below zero.
  size_t Digits = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (std::isxdigit(static_cast<unsigned char>(C)) != 0) {
      ++Digits;
    } else if (C != '-' || Digits == 0 || Digits % 4 != 0 || Digits == 32 || Text[I - 1] == '-') {
      return false;
    }
  }
  // The digit count is tested first, so back() is not called on an empty text, such as what
  // remains of a bare pair of braces.
  return Digits == 32 && Text.back() != '-';
}

}  // namespace

// Size comes in as the wire length and goes out as the length stored. The text is checked before
// Dest is touched. With braces to add, Dest needs three bytes beyond the text: 36 characters give
// a Size of 38 and take 39 bytes with the terminator.
void TPgBufferConverter::ReadGuid(TPgBufferProvider &Source, Integer &Size, void *Dest, bool WithBraces) {
  AnsiString Text = Source.ReadAnsiString(Size);
  if (!IsUuidText(Text)) {
    ValueOutOfRange(u"08P01", u"Malformed uuid value from the server: '" + ShownText(Text) + u"'");
  }
  auto *P = static_cast<char *>(Dest);
  const size_t N = Text.size();
  if (WithBraces && N > 0 && Text[0] != '{') {
    P[0] = '{';
    std::memcpy(P + 1, Text.data(), N);
    P[N + 1] = '}';
    P[N + 2] = 0;
    Size = static_cast<Integer>(N + 2);
  } else {
    std::memcpy(P, Text.data(), N);
    P[N] = 0;
    Size = static_cast<Integer>(N);
  }
}

// The order of the arguments matters, as the relation is not symmetric: a dtMemo parameter takes a
// dtAStr field, a dtBlob parameter does not. Types without a case of their own accept any field.
bool IsOutParamTypeCompatible(Word ParamType, Word FieldType) noexcept {
  switch (ParamType) {
    case dtBlob:
      return FieldType == dtBlob || FieldType == dtMemo || FieldType == dtWideMemo;
    case dtMemo:
    case dtWideMemo:
      return FieldType == ParamType || FieldType == dtAStr || FieldType == dtWStr || FieldType == dtBlob ||
             FieldType == dtMemo || FieldType == dtWideMemo;
    case dtObject:
    case dtPgNumeric:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgInterval:
    case dtPgTimeStampTZ:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
    case dtPgNumericUnconstrained:
    case dtPgGis:
      return FieldType == ParamType;
    default:
      return true;
  }
}

// Reads "10,2" as precision 10 and scale 2, "10" as scale 0, and a blank text as 0 and 0; spaces
// around either number are ignored. Only the first comma separates, so a second one ends up in the
// scale text, where StrToInt raises.
void ParseBCDPrecision(StringView Value, Integer &Precision, Integer &Scale) {
  Precision = 0;
  Scale = 0;
  String Text = Trim(Value);
  if (Text.empty()) {
    return;
  }
  const size_t Comma = Text.find(u',');
  if (Comma == String::npos) {
    Precision = StrToInt(Text);
    return;
  }
  Precision = StrToInt(Trim(StringView(Text).substr(0, Comma)));
  Scale = StrToInt(Trim(StringView(Text).substr(Comma + 1)));
}

}  // namespace qn
