// Shared declarations of the value-conversion module: status messages, the mapping
// exceptions and the size functions attached to converter pairs.
#pragma once

#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"

namespace qn {

// ConvertStatusMessages: one message per status; "%s" stands for the value.
inline constexpr const char16_t *ConvertStatusMessages[ConvertStatusCount] = {
    u"",
    u"Binary value is too long: %s",
    u"String value is too long: %s",
    u"Date or time value was truncated: %s",
    u"Fractional part was truncated: %s",
    u"Invalid binary value: %s",
    u"Invalid blob value: %s",
    u"Value can't be converted: %s",
    u"%s has invalid scale",
    u"Value is too long: %s",
    u"Value is out of range: %s",
    u"%s is an invalid boolean value",
    u"%s is an invalid GUID value",
    u"%s is an invalid Interval value",
    u"%s is an invalid date or time value",
    u"%s is an invalid SQLTimeStamp value",
    u"%s is an invalid integer value",
    u"%s is an invalid numeric value",
};

// ConvertStatusMessage returns the message of Status with Value in place of its "%s"
// (empty for csSuccess).
String ConvertStatusMessage(TConvertStatus Status, StringView Value);

// EDataTypeMappingError: failures of the converter registry.
class EDataTypeMappingError : public Exception {
 public:
  using Exception::Exception;
  EDataTypeMappingError() : Exception(u"Unexpected data type mapping error") {}
};

// EInvalidDBTypeMapping: a mapping rule that the database type catalogue refuses.
QN_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError)

// EDataMappingError: a conversion of a mapped field that failed.
class EDataMappingError : public EDataTypeMappingError {
 public:
  using EDataTypeMappingError::EDataTypeMappingError;
  // Builds "Field: <FieldName>\r\n<status message with Value>".
  EDataMappingError(StringView FieldName, TConvertStatus Status, StringView Value);
};

// TCalcSizeFunc derives the length or scale of a mapped field from the source
// field's length or scale.
using TCalcSizeFunc = Integer (*)(Integer Value);

// TSizeConverters: the size functions the registry attaches to converter pairs.
class TSizeConverters {
 public:
  static Integer CopySize(Integer Value) { return Value; }
  // UTF-16 characters to bytes.
  static Integer SizeX2(Integer Value) { return static_cast<Integer>(static_cast<Cardinal>(Value) << 1); }
  // Bytes to UTF-16 characters (an unsigned shift).
  static Integer SizeDiv2(Integer Value) { return static_cast<Integer>(static_cast<Cardinal>(Value) >> 1); }
  // A BCD or FMTBCD field without precision or scale limit.
  static Integer Size0(Integer) { return 0; }
  static Integer Size20(Integer) { return 20; }
  static Integer Size32(Integer) { return 32; }
  // The length of GUID text.
  static Integer GuidSize(Integer) { return 38; }
};

}  // namespace qn
