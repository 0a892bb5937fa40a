// TPgDataConverters: the on-demand converters between the PostgreSQL value objects and
// text. The object kinds keep a reference to their value object in the record slot; the
// converters go through the object's text form. 8-bit text is UTF-8.
#pragma once

#include "convert/DataConverters.h"

namespace qn {

class TPgDataConverters : public TDataConverters {
 public:
  // Object to text (read converters): the text at character DestOffset of Dest with a
  // zero character behind it, DestLen = DestOffset + characters written. Text longer
  // than DestLen - DestOffset gives csStringTruncated: without IgnoreConvertErrors
  // nothing is written, with it the part that fits.
  static TConvertStatus PgNumericToAString(TConvertInfo &ConvertInfo);
  static TConvertStatus PgNumericToWString(TConvertInfo &ConvertInfo);
  // For dtPgDate, dtPgTime, dtPgTimeTZ, dtPgTimeStamp and dtPgTimeStampTZ.
  static TConvertStatus PgTimeStampToAString(TConvertInfo &ConvertInfo);
  static TConvertStatus PgTimeStampToWString(TConvertInfo &ConvertInfo);

  // Text to object (write converters): SourceLen characters at Source (negative: up to
  // the zero character) become the destination object's AsString. csSuccess; text the
  // object does not accept raises its EConvertError.
  static TConvertStatus AStringToPgNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus WStringToPgNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus AStringToPgTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus WStringToPgTimeStamp(TConvertInfo &ConvertInfo);
};

}  // namespace qn
