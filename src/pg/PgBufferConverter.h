// TPgBufferConverter: what the text and binary wire formats share: adapters from a
// parameter's variant to the PostgreSQL value object a writer encodes, and the readers
// that move string, text-blob and GUID column bytes into record-buffer slots.
//
// Ownership of the adapters that hand out an object (Obj, NeedFree): NeedFree false
// means the variant already held the object and the caller must not release it; true
// means the adapter made it and the caller releases it after use. An adapter that fails
// after making an object releases it itself.
#pragma once

#include "base/Encoding.h"
#include "pg/PgClasses.h"
#include "pg/PgSQLNet.h"
#include "runtime/FMTBcd.h"
#include "runtime/Variants.h"

namespace qn {

// Defined with the connection base (session/RkConnection.h): tkLocal, tkUTC.
enum class TTimeKind : uint8_t;

class TSharedObject;
class TPgDate;
class TPgTime;
class TPgTimeStamp;
class TCustomPgTimeStamp;
class TPgInterval;
class TPgNumeric;
class TPgSharedObject;
class TPgRow;
class TPgGisGeometry;
class TObjectType;

// TPgWireSettings: the connection state the value readers and writers consult: how the
// server sends bytea, date styles and times, and how values are handed to the client.
struct TPgWireSettings {
  bool UseUnicode = false;
  bool ByteaOutputAsHex = true;
  bool IntegerDateTimes = true;
  bool UuidWithBraces = false;
  TDateStyle DateStyle = TDateStyle::dsISO;
  // The ISO output style always writes year, month, day.
  TDateOrder DateOrder = TDateOrder::doYMD;
  TTimeKind TimeKind{};  // tkLocal
  // The server version decides the width of money values (64 bits from 8.3).
  Integer MajorServerVersion = 8;
  Integer MinorServerVersion = 3;
  // Encoding: the client encoding (not owned); null means UTF-8.
  const Encoding *ClientEncoding = nullptr;

  bool MoneyIs64Bit() const noexcept {
    return MajorServerVersion > 8 || (MajorServerVersion == 8 && MinorServerVersion >= 3);
  }
  const Encoding &Enc() const noexcept { return ClientEncoding != nullptr ? *ClientEncoding : *Encoding::UTF8(); }
};

// varObject: the variant type of a value that carries a shared object's handle.
constexpr TVarType varObject = varByRef;

class TPgBufferConverter {
 public:
  // ---- Adapters. Failures raise Exception "Cannot convert type" (VarToFmtBcd:
  // EConvertError); the value objects' parse errors pass through.
  static void VarToFmtBcd(const Variant &Value, TBcd &Bcd);
  static void VarToPgDate(const Variant &Value, TCustomPgTimeStamp *&PgDate, bool &NeedFree);
  static void VarToPgTime(const Variant &Value, bool WithTimeZone, TCustomPgTimeStamp *&PgTime, bool &NeedFree);
  static void VarToPgTimeStamp(const Variant &Value, TCustomPgTimeStamp *&PgTimeStamp, bool &NeedFree);
  static void VarToPgInterval(const Variant &Value, TPgInterval *&PgInterval, bool &NeedFree);
  static void VarToOID(const Variant &Value, Integer &OID);
  // VarToPgGeometric: DataType is one of the geometric kinds.
  static void VarToPgGeometric(const Variant &Value, Word DataType, TPgSharedObject *&PgGeometric, bool &NeedFree);
  static void VarToPgNumeric(const Variant &Value, TPgNumeric *&PgNumeric, bool &NeedFree);
  static void VarToCursor(const Variant &Value, String &CursorName);
  // VarToPgRow: the TPgRow a variant holds (of ObjectType when one is given: another type
  // raises "Cannot convert type"), or a new row of ObjectType read from a text.
  static void VarToPgRow(const Variant &Value, TObjectType *ObjectType, TPgRow *&PgRow, bool &NeedFree);
  // VarToPgGis: the TPgGisGeometry a variant holds, or a new one read from the text of a
  // string or of a blob the variant holds (the geometry's own text errors pass through).
  static void VarToPgGis(const Variant &Value, TPgGisGeometry *&PgGis, bool &NeedFree);

  // ---- Readers; each consumes Size bytes of Source.
  // ReadString: 8-bit bytes and a zero byte at Dest; with Trim trailing zero and blank
  // bytes are cut. Size becomes the bytes kept.
  static void ReadString(TPgBufferProvider &Source, Integer &Size, void *Dest, bool Trim);
  // ReadWideString: decoded UTF-16 and a zero character at Dest; Size becomes the
  // characters kept.
  static void ReadWideString(TPgBufferProvider &Source, Integer &Size, void *Dest, bool Trim);
  // CheckRoom: a value of Size bytes and Extra more fits a slot of Room bytes; a longer
  // one (a server sending more than its column's type holds) raises EPgError 08P01
  // naming Column.
  static void CheckRoom(Integer Size, Integer Extra, Integer Room, const String &Column);
  // ReadWideStringInRoom: ReadWideString into a slot of Room bytes. When the value's
  // bytes could decode to more than the room, it is decoded into Scratch first and copied
  // only when it fits (true); false when the caller may read it straight into the slot
  // (nothing is read then). A value that does not fit raises as CheckRoom.
  static bool ReadWideStringInRoom(TPgBufferProvider &Source, Integer &Size, void *Dest, Integer Room, bool Trim,
                                   TBytes &Scratch, const String &Column);
  // ReadMemo / ReadWideMemo: Dest holds the field's TBlob; the value is appended as one
  // piece (8-bit or UTF-16). With IsJsonb the leading version byte is dropped. A failed
  // read leaves the blob as it was and is not passed on.
  static void ReadMemo(TPgBufferProvider &Source, Integer Size, void *Dest, bool IsJsonb);
  static void ReadWideMemo(TPgBufferProvider &Source, Integer Size, void *Dest, bool IsJsonb);
  // ReadGuid: the text with a zero byte; with WithBraces a text without an opening
  // brace gets both braces (Size grows by 2). A text that is no uuid raises 08P01.
  static void ReadGuid(TPgBufferProvider &Source, Integer &Size, void *Dest, bool WithBraces);

  // ---- Values the slot's kind cannot hold, and values whose bytes do not match their
  // type. Each raises EPgError (sError) carrying the SQLSTATE of its class: the row is
  // refused rather than read as a different value.
  [[noreturn]] static void ValueOutOfRange(const char16_t *SqlState, const String &Msg);
  // MalformedValue: a binary value of TypeName whose length or content its type cannot
  // have (08P01).
  [[noreturn]] static void MalformedValue(const char *TypeName, Integer Size);
  // ShownText: the start of a server's text for a message, bytes outside printable ASCII
  // as \xNN.
  static String ShownText(AnsiStringView Text);
  // DateTimeOverflow: 22008 naming the day (or the infinity) of Days and Ticks.
  [[noreturn]] static void DateTimeOverflow(Integer Days, Int64 Ticks);
  // FirstCalendarDay: 4714-11-24 BC, the first day a server date or time stamp has.
  static constexpr Integer FirstCalendarDay = -2451545;
  // StoreDate: the day Days (counted from 2000-01-01) as a date-time number at Dest;
  // 22008 for an infinity or a day before 4714 BC or after 9999 (a day before the common
  // era lies below the date-time number of 0001-01-01).
  static void StoreDate(void *Dest, Integer Days);
  // CheckDateTimeRange: the 22008 of StoreDate for a time stamp of Days and Ticks.
  static void CheckDateTimeRange(Integer Days, Int64 Ticks);
  // StoreSQLTimeStamp: the time stamp record at Dest; 22008 for an infinity or a year
  // the record cannot hold (before 4714 BC or after 32767). A year before the common era
  // is stored as the 16-bit two's complement of its negative number (above 32767).
  static void StoreSQLTimeStamp(void *Dest, Integer Days, Int64 Ticks);

  // ---- Helpers shared by the formats.
  // SlotObject: the value object whose handle the record slot at Dest holds.
  static TSharedObject *SlotObject(const void *Dest);
  // VariantObject: the shared object a varObject variant holds (nullptr otherwise).
  static TSharedObject *VariantObject(const Variant &Value);
  [[noreturn]] static void CannotConvert();
};

// IsOutParamTypeCompatible: may a result column of FieldType fill an output parameter
// of ParamType.
bool IsOutParamTypeCompatible(Word ParamType, Word FieldType) noexcept;
// ParseBCDPrecision: "p" or "p,s" (blanks allowed around each); empty text gives 0, 0.
// Other text raises EConvertError.
void ParseBCDPrecision(StringView Value, Integer &Precision, Integer &Scale);

}  // namespace qn
