/*
 * Runs one fuzz input through the binary value reader and names the rule it breaks, if it breaks
 * one. The first input byte picks a row of a fixed table, which gives the data types and the
 * date-time setting, and the remaining bytes become the value, served from memory with filler
 * behind them. The value is read into either a freshly made value object or a plain byte slot.
 * Afterwards the count of bytes taken from the net is compared with the value's length, which
 * shows a reader that ran on or stopped short.
 */
#include "pg/support/PgValueBinaryFuzz.h"

#include <exception>
#include <memory>
#include <vector>

#include "pg/PgBinaryConverter.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgNumeric.h"
#include "pg/PgTimeStamp.h"
#include "pg/support/MemoryVio.h"
#include "rowstore/Blob.h"
#include "runtime/SysUtils.h"

namespace qn::test {

namespace {

struct TKind {
  const char *Name;
  Word DataType;
  Word SubDataType;
  bool IntegerDateTimes;
  bool Text;  // a text kind: a zero byte may end the read early
};

// Row order is part of the input format: with 47 rows, byte 1 selects int4 and byte 48 wraps round
// to it again. Inserting or moving a row changes what stored inputs test.
const TKind Kinds[] = {
    {"int2", dtInt16, 0, true, false},
    {"int4", dtInt32, 0, true, false},
    {"int8", dtInt64, 0, true, false},
    {"numeric as int2", dtInt16, dtPgNumeric, true, false},
    {"numeric as int4", dtInt32, dtPgNumeric, true, false},
    {"numeric as int8", dtInt64, dtPgNumeric, true, false},
    {"oid", dtUInt32, 0, true, false},
    {"real", dtSingle, 0, true, false},
    {"float8", dtFloat, 0, true, false},
    {"real as double", dtFloat, dtPgReal, true, false},
    {"numeric as double", dtFloat, dtPgNumeric, true, false},
    {"money", dtCurrency, 0, true, false},
    {"numeric as scaled integer", dtBCD, dtPgNumeric, true, false},
    {"numeric as packed decimal", dtFMTBCD, dtPgNumeric, true, false},
    {"date", dtDate, 0, true, false},
    {"time", dtTime, 0, true, false},
    {"timetz", dtTime, dtPgTimeTZ, true, false},
    {"timestamp", dtDateTime, 0, true, false},
    {"timestamptz", dtDateTime, dtPgTimeStampTZ, true, false},
    {"timestamp, double seconds", dtDateTime, 0, false, false},
    {"timestamp record", dtSQLTimeStamp, 0, true, false},
    {"timestamptz record", dtSQLTimeStamp, dtPgTimeStampTZ, true, false},
    {"timetz record", dtSQLTimeStamp, dtPgTimeTZ, true, false},
    {"timestamp record, double seconds", dtSQLTimeStamp, 0, false, false},
    {"boolean", dtBool, 0, true, false},
    {"bytea", dtBlob, 0, true, false},
    {"text", dtMemo, 0, true, true},
    {"jsonb", dtMemo, dtPgJsonb, true, true},
    {"wide text", dtWideMemo, 0, true, true},
    {"uuid", dtGuid, 0, true, false},
    {"numeric object", dtPgNumeric, dtPgNumeric, true, false},
    {"date object", dtPgDate, 0, true, false},
    {"time object", dtPgTime, 0, true, false},
    {"timetz object", dtPgTime, dtPgTimeTZ, true, false},
    {"timestamp object", dtPgTimeStamp, 0, true, false},
    {"timestamptz object", dtPgTimeStamp, dtPgTimeStampTZ, true, false},
    {"timestamp object, double seconds", dtPgTimeStamp, 0, false, false},
    {"interval object", dtPgInterval, 0, true, false},
    {"point", dtPgPoint, 0, true, false},
    {"lseg", dtPgLSeg, 0, true, false},
    {"box", dtPgBox, 0, true, false},
    {"path", dtPgPath, 0, true, false},
    {"polygon", dtPgPolygon, 0, true, false},
    {"circle", dtPgCircle, 0, true, false},
    {"line", dtPgLine, 0, true, false},
    {"varchar", dtAStr, 0, true, true},
    {"wide varchar", dtWStr, 0, true, true},
};

// NewObject: the value object a record slot of DataType holds (null for plain kinds).
TSharedObject *NewObject(const TKind &K) {
  switch (K.DataType) {
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      return new TBlob();
    case dtPgNumeric:
      return new TPgNumeric();
    case dtPgDate:
      return new TPgDate();
    case dtPgTime: {
      auto *T = new TPgTime();
      // Zoned and zoneless kinds share one class, so the flag has to be set from the subtype
      // before the value is read.
      T->SetHasTimeZone(K.SubDataType == dtPgTimeTZ);
      return T;
    }
    case dtPgTimeStamp: {
      auto *T = new TPgTimeStamp();
      T->SetHasTimeZone(K.SubDataType == dtPgTimeStampTZ);
      return T;
    }
    case dtPgInterval:
      return new TPgInterval();
    case dtPgPoint:
      return new TPgPoint();
    case dtPgLSeg:
      return new TPgLSeg();
    case dtPgBox:
      return new TPgBox();
    case dtPgPath:
      return new TPgPath();
    case dtPgPolygon:
      return new TPgPolygon();
    case dtPgCircle:
      return new TPgCircle();
    case dtPgLine:
      return new TPgLine();
    default:
      // Null tells the caller to read into its byte slot instead of an object.
      return nullptr;
  }
}

// Gives up the reference on each way out of the check, early returns included. It must not be
// copied, as each copy would release the object again.
struct TReleased {
  TSharedObject *Obj;
  ~TReleased() {
    if (Obj != nullptr) {
      Obj->Release();
    }
  }
};

}  // namespace

size_t BinaryValueKindCount() { return sizeof Kinds / sizeof Kinds[0]; }

std::string CheckPgBinaryValue(const uint8_t *Data, size_t Size) {
  // Without a first byte there is no kind to select, so empty input passes. One byte alone is
  // valid and gives a value of length 0.
  if (Size == 0) {
    return std::string();
  }
  const TKind &K = Kinds[Data[0] % BinaryValueKindCount()];
  const std::string Value(reinterpret_cast<const char *>(Data + 1), Size - 1);
  const auto Length = static_cast<Integer>(Value.size());
  TPgSQLNet Net;
  auto Vio = std::make_unique<TMemoryVio>();
  // The value is followed by more bytes, as in a row: a reader that runs on takes them.
  Vio->Feed(Value + std::string(64, '\x7f'));
  // The net takes ownership here and leaves Vio null, so the bytes have to be fed before this.
  Net.SetVio(std::move(Vio));
  TPgNetBufferProvider Source(Net);
  TSharedObject *Obj = NewObject(K);
  TReleased Guard{Obj};
  void *Handle = Obj != nullptr ? Obj->GCHandle() : nullptr;
  // A plain slot with the room the record set makes sure of (a text of Length bytes
  // decodes to at most Length units).
  std::vector<Byte> Slot(2 * Value.size() + 64, 0);
  // For an object the destination is the address of the local Handle, not the object itself, so
  // Handle must live until the read is over.
  void *Dest = Obj != nullptr ? static_cast<void *>(&Handle) : Slot.data();
  TPgWireSettings Settings;
  Settings.IntegerDateTimes = K.IntegerDateTimes;
  // The reader gets its own copy of the size, so Length stays fixed for the checks below.
  Integer ReadSize = Length;
  bool Read = false;
  try {
    TPgBinaryConverter::ReadValue(Source, ReadSize, Dest, K.DataType, K.SubDataType, false, Settings);
    // Set before the text form is made: if AsString raises a value error, the value still counts
    // as read and must have been consumed whole.
    Read = true;
    if (auto *P = dynamic_cast<TPgSharedObject *>(Obj)) {
      (void)P->AsString();
    }
  } catch (const EPgError &) {
  } catch (const EConvertError &) {
  } catch (const std::exception &E) {
    return std::string(K.Name) + ": unexpected " + E.what();
  } catch (...) {
    return std::string(K.Name) + ": unexpected exception";
  }
  // Applies to refused values too: a reader may raise an error, but not after taking filler bytes.
  if (Net.ReceivedCount() > Length) {
    return std::string(K.Name) + ": read past the value";
  }
  // For input 01 00 00 00 07 the kind is int4 and Length is 4, so a successful read must have
  // taken exactly 4 bytes. A refused value may stop anywhere.
  if (Read && !K.Text && Net.ReceivedCount() != Length) {
    return std::string(K.Name) + ": value not read whole";
  }
  return std::string();
}

}  // namespace qn::test
