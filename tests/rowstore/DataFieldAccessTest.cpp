/*
 * Checks the ways a field value enters and leaves a record: the raw calls PutField and GetField,
 * and the Variant calls beside them. A test defines its fields, calls Ready, sets the table's text
 * options, then writes a record and reads it back or inspects its bytes through the field offsets.
 * The data bytes and the NULL state are separate, so a test that writes bytes directly has to
 * clear the NULL mark before a Variant read. Length limits, trimming, rounding and the kind of
 * error raised are pinned with literal values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/RkNumeric.h"
#include "rowstore/Blob.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "rowstore/support/TestData.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"

namespace qn {
namespace {

using test::PutText;
using test::PutValue;
using test::PutWide;
using test::ReadText;
using test::TFieldSpec;
using test::TRec;
using test::TTestData;

TEST(DataFieldAccessTest, NullFieldsLeaveTheDestinationAlone) {
  TTestData D({{u"S", dtAStr, 10}, {u"B", dtBlob}});
  D.Ready();
  TRec R(D);
  char Dest[16];
  // The fill and the starting length of 99 make a change visible: the read has to set the length
  // to 0 and leave the first byte an 'x'.
  std::memset(Dest, 'x', sizeof Dest);
  Word Len = 99;
  bool Blank = false;
  D.GetField(D.F(0), R, Dest, Len, false, Blank);
  EXPECT_TRUE(Blank);
  EXPECT_EQ(Len, 0);
  EXPECT_EQ(Dest[0], 'x');
  // A NULL blob field still delivers its object reference.
  void *Ref = nullptr;
  D.GetField(D.F(1), R, &Ref, Len, false, Blank);
  EXPECT_TRUE(Blank);
  // The reference must be the record's own blob object, so a caller can go on to fill it while the
  // field is still NULL.
  EXPECT_EQ(Ref, D.GetBlob(D.F(1), R));
  // Without a destination only the null state is answered.
  D.GetField(D.F(0), R, nullptr, Len, false, Blank);
  EXPECT_TRUE(Blank);
}

TEST(DataFieldAccessTest, TextIsCutToTheLengthAndTrimmedOnRequest) {
  struct Case {
    Word Type;
    bool Fixed, TrimFixed, TrimVar;
    AnsiString Value, Expected;
  };
  // The field length is 4, so "0123456789" comes back as "0123". Trimming removes zero characters
  // as well as spaces: the four characters a, zero, space, zero shrink to "a". Each trim option
  // acts only on its own kind of field, which the two mixed rows of fixed text show.
  static const Case Cases[] = {
      {dtAStr, false, false, false, "0123456789", "0123"},  // cut to Length 4
      {dtAStr, false, false, true, "ab  ", "ab"},
      {dtAStr, false, false, false, "ab  ", "ab  "},
      {dtAStr, true, false, true, "ab  ", "ab  "},  // a fixed field follows TrimFixedChar
      {dtAStr, true, true, false, "ab  ", "ab"},
      {dtExtAStr, false, false, true, std::string("a\0 \0", 4), "a"},
      {dtExtAStr, false, false, false, "xyzzy", "xyzz"},
      {dtWStr, false, false, true, "wi  ", "wi"},
      {dtExtWStr, false, false, false, "wide!", "wide"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value + " " + std::to_string(C.Type));
    TTestData D({{u"S", C.Type, 4, TFieldDescKind::fdkData, C.Fixed}});
    D.Ready();
    D.SetTrimFixedChar(C.TrimFixed);
    D.SetTrimVarChar(C.TrimVar);
    TRec R(D);
    TFieldDesc &F = D.F(0);
    const bool Wide = C.Type == dtWStr || C.Type == dtExtWStr;
    if (Wide) {
      PutWide(D, F, R, Utf8ToString(C.Value));
      char16_t Buf[16] = {};
      Word Len = 0;
      bool Blank = true;
      D.GetField(F, R, Buf, Len, false, Blank);
      EXPECT_EQ(StringToUtf8(String(Buf, Len)), C.Expected);
      EXPECT_EQ(Buf[Len], 0);
      Variant V;
      // The Variant path is a second way out of the record and has to apply the same cut and the
      // same trimming as GetField.
      D.GetFieldAsVariant(F, R, V);
      EXPECT_EQ(StringToUtf8(V.AsString()), C.Expected);
    } else {
      PutText(D, F, R, C.Value);
      EXPECT_EQ(ReadText(D, F, R), C.Expected);
      Variant V;
      D.GetFieldAsVariant(F, R, V);
      // 8-bit text stays 8-bit in the Variant and is not widened on the way out.
      EXPECT_EQ(V.VarType(), varString);
      EXPECT_EQ(V.AsAnsiString(), C.Expected);
    }
  }
}

TEST(DataFieldAccessTest, EmptyTextBecomesNullWhenAsked) {
  struct Case {
    bool SetEmpty, Require;
    bool Null;
  };
  // Either option is enough to turn empty text into NULL; with both off an empty string stays a
  // value distinct from NULL.
  static const Case Cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const auto &C : Cases) {
    // Gives each row its own trace number: 0, 2 and 1 for the three rows.
    SCOPED_TRACE(C.SetEmpty * 2 + C.Require);
    TTestData D({{u"S", dtAStr, 4}, {u"W", dtExtWStr, 4}, {u"B", dtBytes, 4}});
    D.Ready();
    D.SetSetEmptyStrToNull(C.SetEmpty);
    D.SetRequireEmptyStrToNull(C.Require);
    TRec R(D);
    PutText(D, D.F(0), R, "");
    PutWide(D, D.F(1), R, u"");
    PutText(D, D.F(2), R, "");
    EXPECT_EQ(D.GetNull(D.F(0), R), C.Null);
    EXPECT_EQ(D.GetNull(D.F(1), R), C.Null);
    EXPECT_FALSE(D.GetNull(D.F(2), R));  // bytes are not text
    // A missing source makes the field NULL under every option setting, unlike a source of length
    // 0.
    D.PutField(D.F(0), R, nullptr, 0, false);
    EXPECT_TRUE(D.GetNull(D.F(0), R));
  }
}

TEST(DataFieldAccessTest, LineFeedsBecomeCarriageReturnLineFeedWithinTheLength) {
  struct Case {
    // With room for six characters "ab\ncd" grows from five to exactly six and fits. "abcde\n" has
    // one place left after the e, too few for the pair, so neither character is written and no
    // lone carriage return is left behind. An existing pair is not doubled, and a zero character
    // ends the text.
    AnsiString Value, Expected;
  };
  // Length 6.
  static const Case Cases[] = {
      {"a\nb", "a\r\nb"},     {"a\r\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},   {"abcde\n", "abcde"},  // no room for both characters: stop before them
      {"ab\ncd", "ab\r\ncd"}, {std::string("a\0\nb", 4), "a"},
  };
  for (bool Wide : {false, true}) {
    for (const auto &C : Cases) {
      SCOPED_TRACE(C.Value + (Wide ? " wide" : ""));
      TTestData D({{u"S", Wide ? dtWStr : dtAStr, 6}});
      D.Ready();
      D.SetNeedEOL(true);
      TRec R(D);
      TFieldDesc &F = D.F(0);
      Word Len = 0;
      bool Blank = true;
      if (Wide) {
        PutWide(D, F, R, Utf8ToString(C.Value));
        char16_t Buf[8];
        // The fill lets the check on Buf[Len] prove that the terminator was really written. Eight
        // units hold the longest result of six, its terminator and one spare.
        std::fill(std::begin(Buf), std::end(Buf), u'#');
        D.GetField(F, R, Buf, Len, false, Blank);
        EXPECT_EQ(StringToUtf8(String(Buf, Len)), C.Expected);
        EXPECT_EQ(Buf[Len], 0);
      } else {
        PutText(D, F, R, C.Value);
        char Buf[8];
        std::memset(Buf, '#', sizeof Buf);
        D.GetField(F, R, Buf, Len, false, Blank);
        EXPECT_EQ(AnsiString(Buf, Len), C.Expected);
        EXPECT_EQ(Buf[Len], 0);
      }
    }
  }
}

TEST(DataFieldAccessTest, DateFormsOfTheRawInterface) {
  TTestData D({{u"D", dtDate}, {u"T", dtTime}, {u"DT", dtDateTime}});
  D.Ready();
  TRec R(D);
  const Integer Day = DateDelta + 45000;  // 2023-03-15
  const Integer MSec = 3723004;           // 01:02:03.004
  const double MSecs = double(Day) * MSecsPerDay + MSec;
  // The raw interface uses a different unit for each type: a day count for dtDate, milliseconds
  // since midnight for dtTime, and one combined millisecond count as a double for dtDateTime.
  // 01:02:03.004 is 3723 * 1000 + 4 = 3723004.
  PutValue(D, D.F(0), R, Day);
  PutValue(D, D.F(1), R, MSec);
  PutValue(D, D.F(2), R, MSecs);
  // Inside the record all three are a TDateTime double, so the day count loses DateDelta on the
  // way in: 738594 - 693594 = 45000.
  EXPECT_EQ(Marshal::ReadDouble(R.Bytes() + D.F(0).DataOffset()), 45000.0);
  EXPECT_NEAR(Marshal::ReadDouble(R.Bytes() + D.F(1).DataOffset()), double(MSec) / MSecsPerDay, 1e-15);
  Integer I = 0;
  double X = 0;
  Word Len = 0;
  bool Blank = true;
  D.GetField(D.F(0), R, &I, Len, false, Blank);
  EXPECT_EQ(I, Day);
  D.GetField(D.F(1), R, &I, Len, false, Blank);
  EXPECT_EQ(I, MSec);
  D.GetField(D.F(2), R, &X, Len, false, Blank);
  EXPECT_EQ(X, MSecs);

  Variant V;
  D.GetFieldAsVariant(D.F(0), R, V);
  EXPECT_EQ(V.VarType(), varDate);
  // A Variant carries the TDateTime itself, not the day count that GetField delivers for the same
  // field.
  EXPECT_EQ(V.AsDouble(), 45000.0);
  D.GetFieldAsVariant(D.F(2), R, V);
  EXPECT_NEAR(V.AsDouble(), 45000.0 + double(MSec) / MSecsPerDay, 1e-9);
}

TEST(DataFieldAccessTest, FloatsFromTheApplicationAreRoundedToTheScale) {
  struct Case {
    double Value;
    Word Scale;
    bool FromDatabase;
    double Expected;
  };
  // 2.125 is exact in binary, so it is a true halfway case and shows rounding away from zero: 2.13
  // and -2.13. A scale of 0 means no rounding, not rounding to whole numbers. The huge and the
  // tiny value must come back unchanged, and a value from the database is stored as it came.
  static const Case Cases[] = {
      {2.125, 2, false, 2.13},    {2.125, 2, true, 2.125},  {-2.125, 2, false, -2.13},
      {2.5, 2, false, 2.5},       {2.125, 0, false, 2.125}, {1e16 + 0.5, 2, false, 1e16 + 0.5},
      {5e-324, 2, false, 5e-324}, {1.0049, 2, false, 1.0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    TTestData D({{u"F", dtFloat, 0, TFieldDescKind::fdkData, false, C.Scale}});
    D.Ready();
    TRec R(D);
    // The cast is needed because PutField takes a pointer to non-const data, here the eight bytes
    // of the double.
    D.PutField(D.F(0), R, const_cast<double *>(&C.Value), 8, false, C.FromDatabase);
    EXPECT_EQ(Marshal::ReadDouble(R.Bytes()), C.Expected);
    // The Variant path rounds the same way.
    D.PutFieldAsVariant(D.F(0), R, C.Value, C.FromDatabase);
    EXPECT_EQ(Marshal::ReadDouble(R.Bytes()), C.Expected);
  }
}

TEST(DataFieldAccessTest, VariantsReadFromEveryKind) {
  TTestData D({{u"I8", dtInt8},
               {u"U16", dtUInt16},
               {u"I64", dtInt64},
               {u"BCD", dtBCD},
               {u"BOOL", dtBool},
               {u"BYTES", dtBytes, 4},
               {u"VB", dtVarBytes, 4},
               {u"GUID", dtGuid, 38},
               {u"FMT", dtFMTBCD},
               {u"TS", dtSQLTimeStamp},
               {u"OD", dtODBCDate},
               {u"OT", dtODBCTime},
               {u"BIT", dtODBCBit},
               {u"ON", dtODBCNumeric},
               {u"EVB", dtExtVarBytes, 4},
               {u"SG", dtSingle}});
  D.Ready();
  TRec R(D);
  auto Raw = [&](Integer I) { return R.Bytes() + D.F(I).DataOffset(); };
  // Clears the NULL mark before every read, because the values below are placed by writing bytes
  // directly and that does not mark the field as filled.
  auto Get = [&](Integer I) {
    D.SetNull(D.F(I), R, false);
    Variant V;
    D.GetFieldAsVariant(D.F(I), R, V);
    return V;
  };
  Marshal::WriteInt8(Raw(0), -5);
  EXPECT_EQ(Get(0).VarType(), varShortInt);
  EXPECT_EQ(Get(0).AsInteger(), -5);
  Marshal::WriteUInt16(Raw(1), 65535);
  EXPECT_EQ(Get(1).VarType(), varWord);
  Marshal::WriteInt64(Raw(2), -1234567890123LL);
  EXPECT_EQ(Get(2).AsInt64(), -1234567890123LL);
  // The stored integer is scaled by 10000, so 15000 must arrive as the currency value 1.5.
  Marshal::WriteInt64(Raw(3), 15000);
  EXPECT_EQ(Get(3).VarType(), varCurrency);
  EXPECT_EQ(Get(3).AsDouble(), 1.5);
  Marshal::WriteInt16(Raw(4), -1);
  EXPECT_TRUE(Get(4).AsBoolean());
  Marshal::WriteInt16(Raw(4), 0);
  EXPECT_FALSE(Get(4).AsBoolean());
  // The first two bytes are the length, 2, and only the two bytes after them belong to the value.
  // The inline and the outside kind both take this form and return the bytes without the prefix.
  const uint8_t Bytes[] = {2, 0, 0xAB, 0xCD};
  D.PutField(D.F(6), R, const_cast<uint8_t *>(Bytes), 4, false);
  Variant VB = Get(6);
  EXPECT_EQ(VB.VarType(), varArray | varByte);
  EXPECT_EQ(VB.Array()->Bytes, (TBytes{0xAB, 0xCD}));
  D.PutField(D.F(14), R, const_cast<uint8_t *>(Bytes), 4, false);
  EXPECT_EQ(Get(14).Array()->Bytes, (TBytes{0xAB, 0xCD}));
  EXPECT_EQ(Get(7).AsAnsiString(), "{00000000-0000-0000-0000-000000000000}");
  Marshal::Write(Raw(8), 0, StrToBcd(u"-12.345"));
  EXPECT_EQ(Get(8).VarType(), varFMTBcd);
  EXPECT_EQ(Get(8).AsString(), u"-12.345");
  const TSQLTimeStamp TS{2024, 1, 2, 3, 4, 5, 600000000};
  Marshal::Write(Raw(9), 0, TS);
  EXPECT_EQ(Get(9).AsSQLTimeStamp(), TS);
  const Word Date[3] = {2024, 2, 29};
  std::memcpy(Raw(10), Date, 6);
  EXPECT_EQ(Get(10).AsDouble(), EncodeDate(2024, 2, 29));
  // 2023 is not a leap year, so this day does not exist. The read raises no error and gives a date
  // Variant holding 0.
  const Word BadDate[3] = {2023, 2, 29};
  std::memcpy(Raw(10), BadDate, 6);
  EXPECT_EQ(Get(10).VarType(), varDate);
  EXPECT_EQ(Get(10).AsDouble(), 0.0);
  const Word Time[3] = {12, 30, 0};
  std::memcpy(Raw(11), Time, 6);
  EXPECT_DOUBLE_EQ(Get(11).AsDouble(), 0.5 + 30.0 / 1440);
  // Hour 25 does not exist, and here the result even changes its type: it is a varByte Variant,
  // where the impossible date above stays a varDate.
  const Word BadTime[3] = {25, 0, 0};
  std::memcpy(Raw(11), BadTime, 6);
  EXPECT_EQ(Get(11).VarType(), varByte);
  Marshal::WriteByte(Raw(12), 1);
  // An ODBC bit is delivered as a byte, so code that tests for a boolean type will not recognise
  // it, unlike a dtBool field.
  EXPECT_EQ(Get(12).VarType(), varByte);
  TSQLNumericStruct N{};
  BcdToSqlNumeric(N, StrToBcd(u"3.25"));
  Marshal::Write(Raw(13), 0, N);
  EXPECT_EQ(Get(13).AsString(), u"3.25");
  Marshal::Write(Raw(15), 0, 1.5f);
  EXPECT_EQ(Get(15).VarType(), varDouble);
}

TEST(DataFieldAccessTest, VariantReadOfAKindWithoutAVariantForm) {
  TTestData D({{u"C", dtCursor}});
  D.Ready();
  TRec R(D);
  // The field must not be NULL, so that the read has a value to convert. The message then carries
  // the type code, which the message for a failed write does not.
  D.SetNull(D.F(0), R, false);
  Variant V;
  try {
    D.GetFieldAsVariant(D.F(0), R, V);
    FAIL();
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"Cannot convert type 40");
  }
}

TEST(DataFieldAccessTest, VariantsWrittenIntoEveryKind) {
  struct Case {
    Word Type;
    Word Length;
    Variant Value;
    const char *Expected;  // the value read back as text; nullptr: "Cannot convert type"
  };
  // Text is cut to the field length after conversion, so the number 12345 in a field of 3 becomes
  // "123". 0x1FFFFFFFF does not fit 32 bits and comes back as 4294967295 without an error. For
  // dtBool any nonzero number is True, 1.5 included. A boolean is refused by dtInt16 and dtFloat
  // but accepted by dtODBCBit as 1.
  const Case Cases[] = {
      {dtAStr, 3, Variant(u"hello"), "hel"},
      {dtWStr, 3, Variant(12345), "123"},
      {dtInt8, 0, Variant(u"-7"), "-7"},
      {dtUInt8, 0, Variant(200), "200"},
      {dtInt16, 0, Variant(u"-300"), "-300"},
      {dtInt16, 0, Variant(true), nullptr},
      {dtInt32, 0, Variant(3.0), "3"},
      {dtInt32, 0, Variant(TSQLTimeStamp{}), nullptr},
      {dtInt64, 0, Variant(u"9876543210"), "9876543210"},
      {dtUInt32, 0, Variant(Int64(0x1FFFFFFFFLL)), "4294967295"},
      {dtUInt32, 0, Variant(u"77"), "77"},
      {dtUInt64, 0, Variant(UInt64(18446744073709551615ULL)), "18446744073709551615"},
      {dtSingle, 0, Variant(u"1.5"), "1.5"},
      {dtFloat, 0, Variant(u"2.25"), "2.25"},
      {dtFloat, 0, Variant(true), nullptr},
      {dtCurrency, 0, Variant(7), "7"},
      {dtBCD, 0, Variant(1.25), "1.25"},
      {dtFMTBCD, 0, Variant(u"123.4500"), "123.45"},
      {dtBool, 0, Variant(true), "True"},
      {dtBool, 0, Variant(u"false"), "False"},
      {dtBool, 0, Variant(2), "True"},
      {dtBool, 0, Variant(1.5), "True"},
      {dtGuid, 38, Variant(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"), "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {dtODBCNumeric, 0, Variant(u"-4.5"), "-4.5"},
      {dtODBCBit, 0, Variant(true), "1"},
      {dtODBCBit, 0, Variant(u"0"), "0"},
      {dtCursor, 0, Variant(1), nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Type) + " " + StringToUtf8(VarToStr(C.Value)));
    TTestData D({{u"X", C.Type, C.Length}});
    D.Ready();
    TRec R(D);
    // Rows that must fail are settled here and skip the read-back, since they have no stored value
    // to look at.
    if (C.Expected == nullptr) {
      try {
        D.PutFieldAsVariant(D.F(0), R, C.Value);
        FAIL();
      } catch (const EConvertError &E) {
        EXPECT_EQ(E.Message(), u"Cannot convert type");
      }
      continue;
    }
    D.PutFieldAsVariant(D.F(0), R, C.Value);
    EXPECT_FALSE(D.GetNull(D.F(0), R));
    Variant Out;
    D.GetFieldAsVariant(D.F(0), R, Out);
    // Comparing text lets one column of expected values serve all field types; trailing zeros are
    // gone by then, so "123.4500" reads "123.45".
    EXPECT_EQ(StringToUtf8(VarToStr(Out)), C.Expected);
  }
}

TEST(DataFieldAccessTest, VariantWritesOfByteArraysAndBlobs) {
  TTestData D({{u"B", dtBytes, 2}, {u"X", dtExtVarBytes, 2}, {u"M", dtMemo}, {u"W", dtWideMemo}, {u"I8", dtInt8}});
  D.Ready();
  TRec R(D);
  D.PutFieldAsVariant(D.F(0), R, TBytes{1, 2});
  // The length word sits at Offset and the data at DataOffset, so this confirms that a Variant
  // write also updates the length.
  EXPECT_EQ(Marshal::ReadUInt16(R.Bytes(), D.F(0).Offset()), 2);
  EXPECT_THROW(D.PutFieldAsVariant(D.F(0), R, TBytes{1, 2, 3}), EAssertionFailed);  // "Invalid data size"
  EXPECT_THROW(D.PutFieldAsVariant(D.F(0), R, u"12"), EAssertionFailed);            // "Invalid VType"
  D.PutFieldAsVariant(D.F(1), R, TBytes{9, 8, 7});                                  // no size check outside the record
  Variant V;
  D.GetFieldAsVariant(D.F(1), R, V);
  EXPECT_EQ(V.Array()->Bytes, (TBytes{9, 8, 7}));

  D.PutFieldAsVariant(D.F(2), R, u"memo \u00E9");
  // UTF-16 text is stored in an 8-bit memo as UTF-8, so the é takes the two bytes C3 A9.
  EXPECT_EQ(D.GetBlob(D.F(2), R)->AsAnsiString(), "memo \xC3\xA9");
  D.GetFieldAsVariant(D.F(2), R, V);
  EXPECT_EQ(V.AsString(), u"memo \u00E9");
  D.PutFieldAsVariant(D.F(3), R, "wide");
  D.GetFieldAsVariant(D.F(3), R, V);
  EXPECT_EQ(V.VarType(), varOleStr);
  EXPECT_EQ(V.AsString(), u"wide");
  // A blob read from its rollback copy while the change is pending.
  D.GetBlob(D.F(3), R)->Commit();
  D.PutFieldAsVariant(D.F(3), R, "changed");
  D.GetFieldAsVariant(D.F(3), R, V, true);
  EXPECT_EQ(V.AsString(), u"wide");
  D.GetFieldAsVariant(D.F(3), R, V);
  EXPECT_EQ(V.AsString(), u"changed");

  // An 8-bit integer written with a length other than 1 or 2 is an internal error.
  void *Len = nullptr;
  // Fetches the data address, and the length address through Len, which is what PutDataAsVariant
  // needs when it is called without going through a field.
  void *Buf = TData::GetDataBuf(R, D.F(4), Len);
  EXPECT_THROW(D.PutDataAsVariant(Buf, nullptr, dtInt8, 4, 0, false, 1, false), EAssertionFailed);
  // Of 0x1FF only the low byte is kept, so the stored byte is 0xFF and no range error is raised.
  D.PutDataAsVariant(Buf, nullptr, dtInt8, 1, 0, false, 0x1FF, false);
  EXPECT_EQ(R.Bytes()[D.F(4).DataOffset()], 0xFF);

  // Null and Empty make the field NULL.
  D.PutFieldAsVariant(D.F(4), R, Variant::Null());
  EXPECT_TRUE(D.GetNull(D.F(4), R));
  D.PutFieldAsVariant(D.F(2), R, Variant());
  EXPECT_TRUE(D.GetNull(D.F(2), R));
}

TEST(DataFieldAccessTest, TextThatIsNotANumberFailsWithItsParseError) {
  TTestData D({{u"I", dtInt64}});
  D.Ready();
  TRec R(D);
  // The whole text has to be a number; the leading "12" is not accepted on its own.
  EXPECT_THROW(D.PutFieldAsVariant(D.F(0), R, u"12x"), EConvertError);
}

TEST(DataFieldAccessTest, VariantFieldTakesTheCallersVariant) {
  TTestData D({{u"V", dtVariant}});
  D.Ready();
  TRec R(D);
  Variant In = u"payload";
  D.PutField(D.F(0), R, &In, 0, false);
  // The content is moved out of the caller's Variant and not copied, so a caller that still needs
  // the value has to keep a copy of its own.
  EXPECT_TRUE(In.IsEmpty());
  Variant Out;
  Word Len = 0;
  bool Blank = true;
  D.GetField(D.F(0), R, &Out, Len, false, Blank);
  EXPECT_FALSE(Blank);
  EXPECT_EQ(Out.AsString(), u"payload");
  D.PutFieldAsVariant(D.F(0), R, 5);
  D.GetFieldAsVariant(D.F(0), R, Out);
  EXPECT_EQ(Out.AsInteger(), 5);
}

TEST(DataFieldAccessTest, VarBytesCarryTheirLengthInFront) {
  TTestData D({{u"VB", dtVarBytes, 3}, {u"X", dtExtVarBytes, 3}});
  D.Ready();
  TRec R(D);
  const uint8_t In[] = {5, 0, 1, 2, 3, 4, 5};  // five bytes, cut to three
  // The inline and the outside kind must behave alike to a caller, so both go through the same
  // steps.
  for (Integer I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    // The source length 7 covers the two-byte prefix and the five data bytes. The field holds
    // three, so the prefix read back must say 3 and not the original 5.
    D.PutField(D.F(I), R, const_cast<uint8_t *>(In), 7, false);
    uint8_t Out[8] = {};
    Word Len = 0;
    bool Blank = true;
    D.GetField(D.F(I), R, Out, Len, false, Blank);
    EXPECT_EQ(Len, 3);
    EXPECT_EQ(Marshal::ReadUInt16(Out), 3);
    EXPECT_EQ(Out[2], 1);
    EXPECT_EQ(Out[4], 3);
  }
  // Writing no value leaves a nil reference and length 0.
  void *LenPtr = nullptr;
  void *Buf = TData::GetDataBuf(R, D.F(1), LenPtr);
  // Works on the addresses from GetDataBuf and has to reset both parts: a reference or a length
  // left over from the loop above would describe a value that is no longer there.
  D.PutFieldData(D.F(1), Buf, LenPtr, nullptr, 0, false);
  EXPECT_EQ(Marshal::ReadIntPtr(Buf), nullptr);
  EXPECT_EQ(Marshal::ReadUInt16(LenPtr), 0);
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(DataFieldAccessTest, FlatBuffersHoldOutsideKindsInline) {
  test::TTestData D({{u"S", dtExtAStr, 6}});
  D.Ready();
  test::TRec R(D);
  TFieldDesc &F = D.F(0);
  Variant V;
  // The last argument selects the flat layout. The new record is still NULL, and that has to be
  // answered before the bytes are taken for text.
  D.GetMappedFieldAsVariant(F, R, V, false, true);
  EXPECT_TRUE(V.IsNull());
  // A flat record keeps the text itself where the reference would be.
  std::memcpy(R.Bytes() + F.DataOffset(), "hi", 3);
  Marshal::WriteUInt16(R.Bytes(), F.Offset(), 2);
  D.SetNull(F, R, false);
  D.GetMappedFieldAsVariant(F, R, V, false, true);
  EXPECT_EQ(V.AsAnsiString(), "hi");
  // Here the data address and the length come from the caller, so neither the length word nor the
  // NULL mark of the record is needed.
  D.GetMappedDataAsVariant(F, R.Bytes() + F.DataOffset(), 2, V, false, true);
  EXPECT_EQ(V.AsAnsiString(), "hi");
  Marshal::WriteIntPtr(R.Bytes() + F.DataOffset(), nullptr);  // not a heap buffer: not to be released
}

}  // namespace
}  // namespace qn
