/*
 * Sizes the record slot of each field type, classifies the types and converts dates between the
 * record's date-time number and the caller's form. The predicates build on one another through
 * virtual calls: IsComplexDataType ends in IsSharedObjectDataType, which asks IsBlobDataType and
 * IsObjectDataType, so overriding either of those two also changes the answers above it. The class
 * holds no data, so the one object from Instance can serve every descriptor that points to it.
 */
#include "rowstore/DataClass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rowstore/Marshal.h"
#include "runtime/DateUtils.h"

namespace qn {

const TDataClass &TDataClass::Instance() noexcept {
  static const TDataClass Base;
  return Base;
}

Integer TDataClass::GetBufferSize(Word DataType, Integer DataLen) const noexcept {
  // A length near the limit (an application's buffer of gigabytes) stays at the limit.
  const auto Clamp = [](Int64 Size) {
    // The sum is formed in 64 bits before it is cut: a dtWStr length of 2,000,000,000 gives
    // 4,000,000,004 and comes back as 2,147,483,647 instead of wrapping to a negative size.
    return static_cast<Integer>(std::min<Int64>(Size, std::numeric_limits<Integer>::max()));
  };
  switch (DataType) {
    case dtAStr:
      return Clamp(Int64{DataLen} + 3);
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
      return 10;
    case dtWStr:
      // DataLen counts characters here: 10 of them take 20 bytes, plus 2 for the length word and 2
      // for the terminator, 24 in all.
      return Clamp(2 * Int64{DataLen} + 4);
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
      return 4;
    case dtFMTBCD:
      return 34;
    case dtSQLTimeStamp:
    case dtODBCGuid:
      return 16;
    case dtSQLTimeStampOffset:
      return 20;
    case dtBytes:
    case dtVarBytes:
      return Clamp(Int64{DataLen} + 2);
    case dtGuid:
      return 41;
    case dtODBCDate:
    case dtODBCTime:
      return 6;
    case dtODBCNumeric:
    case dtODBCDecimal:
      return 19;
    case dtODBCBit:
      return 1;
    default:
      return 8;
  }
}

bool TDataClass::IsBlobDataType(Word DataType) const noexcept {
  return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo;
}

bool TDataClass::IsObjectDataType(Word) const noexcept { return false; }

bool TDataClass::IsSharedObjectDataType(Word DataType) const noexcept {
  return IsBlobDataType(DataType) || IsObjectDataType(DataType);
}

bool TDataClass::IsComplexDataType(Word DataType) const noexcept {
  switch (DataType) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      return IsSharedObjectDataType(DataType);
  }
}

bool TDataClass::HasValueLen(Word DataType) const noexcept {
  // The range test depends on the numeric order of the type codes, so a new code placed between
  // these two gains a length word.
  return (DataType >= dtAStr && DataType <= dtFixedWideChar) || DataType == dtBytes || DataType == dtVarBytes ||
         DataType == dtExtVarBytes || DataType == dtGuid;
}

void TDataClass::GetDateFromBuf(const void *Buf, void *Date, bool, TDateFormat Format) const {
  const TDateTime Value = Marshal::ReadDouble(Buf);
  // Returning before the time-stamp conversion hands the number over unchanged, with no rounding
  // to milliseconds.
  if (Format == TDateFormat::dfDateTime) {
    Marshal::WriteDouble(Date, Value);
    return;
  }
  const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
  switch (Format) {
    case TDateFormat::dfMSecs:
      Marshal::WriteDouble(Date, TimeStampToMSecs(Stamp));
      break;
    case TDateFormat::dfTime:
      Marshal::WriteInt32(Date, Stamp.Time);
      break;
    case TDateFormat::dfDate:
      Marshal::WriteInt32(Date, Stamp.Date);
      break;
    case TDateFormat::dfDateTime:
      break;
  }
}

void TDataClass::PutDateToBuf(void *Buf, const void *Date, bool, TDateFormat Format) const {
  TDateTime Value = 0;
  switch (Format) {
    case TDateFormat::dfMSecs:
      Value = TimeStampToDateTime(MSecsToTimeStamp(std::round(Marshal::ReadDouble(Date))));
      break;
    case TDateFormat::dfDateTime:
      Value = Marshal::ReadDouble(Date);
      break;
    case TDateFormat::dfTime:
      // The cast keeps this a floating-point division: 43,200,000 ms, noon, becomes 0.5.
      Value = static_cast<double>(Marshal::ReadInt32(Date)) / MSecsPerDay;
      break;
    case TDateFormat::dfDate:
      Value = static_cast<double>(Marshal::ReadInt32(Date) - DateDelta);
      break;
  }
  Marshal::WriteDouble(Buf, Value);
}

}  // namespace qn
