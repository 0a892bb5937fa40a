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

  // PostGIS geometries (dtPgGis) go through their EWKT text. The readers write the text
  // from character (or byte) SourceOffset on, so a value is read in pieces; SourceLen
  // becomes what remains from there. Text and Ext text: csStringTruncated for a value
  // beyond the room (without IgnoreConvertErrors nothing written; with it the part that
  // fits, 8-bit text cut on a whole character), a zero character behind the text.
  // Bytes: the text's 8-bit bytes, csBinaryTruncated likewise, in the layout of the byte
  // kind. Memo and wide memo: the text into the destination blob (DestLen 0 or below: no
  // limit). Variant: the text as a string.
  static TConvertStatus PgGisToAString(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToExtAString(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToWString(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToExtWString(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToMemo(TConvertInfo &ConvertInfo);
  static TConvertStatus PgGisToWideMemo(TConvertInfo &ConvertInfo);
  // The writers give the destination geometry the source's text (EWKT, WKT or
  // hexadecimal EWKB): SourceLen characters (negative: up to the zero character), bytes
  // without their trailing zero bytes, a byte kind's own length, a variant's text, a
  // blob's text from SourceOffset on. csSuccess; text no geometry reads raises the
  // geometry's Exception.
  static TConvertStatus AStringToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStringToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus WStringToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStringToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus MemoToPgGis(TConvertInfo &ConvertInfo);
  static TConvertStatus WideMemoToPgGis(TConvertInfo &ConvertInfo);
};

}  // namespace qn
