// TPgTextConverter: PostgreSQL values in text format into record-buffer slots, and
// parameter values into SQL literal text. Stateless.
#pragma once

#include "pg/PgBufferConverter.h"

namespace qn {

class TPgTextConverter : public TPgBufferConverter {
 public:
  // CheckIntervalText: raises EPgError 08P01 naming what came when Text cannot be an
  // interval the server printed.
  static void CheckIntervalText(AnsiStringView Text);
  // ReadValue: reads one column value of Size bytes into the slot at Dest by DataType
  // (string kinds: Size becomes the characters stored). Unreadable text raises
  // EConvertError; a failing bytea read keeps the blob as it was.
  static void ReadValue(TPgBufferProvider &Source, Integer &Size, void *Dest, Word DataType, Word SubDataType,
                        bool Trim, const TPgWireSettings &Settings);

  // ValueToText: the literal text of a parameter value. Quote makes a string literal,
  // LoaderQuote escapes for COPY text data, EscapeSign allows the E prefix, UnicodeServer
  // selects octal escapes, ForceTimezone writes every timestamp with its offset. An
  // unsupported DataType raises EAssertionFailed with the code as message.
  static String ValueToText(const Variant &Value, Word DataType, Word SubDataType, bool UseUnicode, bool UnicodeServer,
                            bool Quote, bool LoaderQuote, bool EscapeSign, bool ForceTimezone,
                            const Encoding *ClientEncoding);
  // AppendValueText: as ValueToText, written at the end of Out.
  static void AppendValueText(String &Out, const Variant &Value, Word DataType, Word SubDataType, bool UseUnicode,
                              bool UnicodeServer, bool Quote, bool LoaderQuote, bool EscapeSign, bool ForceTimezone,
                              const Encoding *ClientEncoding);

  // EscapeBuffer: the bytes escaped as the flags ask: backslashes always doubled and
  // quotes doubled in a string literal, so the literal reads the same whether the server
  // treats backslashes as escapes or not (with EscapeSign the E prefix makes that
  // explicit). Output is 8-bit; escaped output is ASCII.
  static AnsiString EscapeBuffer(const Byte *Value, size_t Count, bool UseUnicode, bool UnicodeServer, bool StringQuote,
                                 bool ByteaQuote, bool LoaderQuote, bool EscapeSign);
  static String EscapeString(StringView Value, bool UseUnicode, bool UnicodeServer, bool StringQuote, bool ByteaQuote,
                             bool LoaderQuote, bool EscapeSign, const Encoding *ClientEncoding);
  // AppendEscaped: as EscapeString, written at the end of Out.
  static void AppendEscaped(String &Out, StringView Value, bool UseUnicode, bool UnicodeServer, bool StringQuote,
                            bool ByteaQuote, bool LoaderQuote, bool EscapeSign, const Encoding *ClientEncoding);
  // BlobToText: a byte array, a TBlob or a string, escaped; "Cannot convert type" for
  // anything else.
  static String BlobToText(const Variant &Value, bool UseUnicode, bool UnicodeServer, bool StringQuote, bool ByteaQuote,
                           bool LoaderQuote, bool EscapeSign, const Encoding *ClientEncoding);

  static String DateToText(const Variant &Value);
  static String TimeToText(const Variant &Value, bool HasTimeZone);
  static String TimeStampToText(const Variant &Value, bool HasTimeZone);
  static String IntervalToText(const Variant &Value);
  static String PgNumericToText(const Variant &Value);
  static String PgGeometricToText(const Variant &Value, Word DataType);
  // PgGisToText: the EWKT text of the TPgGisGeometry a variant holds (anything else is an
  // assertion failure).
  static String PgGisToText(const Variant &Value, Word DataType);
  // PgRowToText: the row text of the TPgRow a variant holds; a text as it is.
  static String PgRowToText(const Variant &Value);

  // Number text readers (exposed for the tests of their edge cases).
  // ReadMoneyText: the digits as a count of hundredths; "(" or "-" negates.
  static double MoneyTextToDouble(AnsiStringView Text) noexcept;
  // BcdTextToInt64: decimal text as a value scaled by 10,000 (extra fraction digits cut).
  static Int64 BcdTextToInt64(AnsiStringView Text);
};

}  // namespace qn
