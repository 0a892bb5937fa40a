// The wire formats: variant adapters and their ownership, the text reader (numbers, money,
// bytea, dates, the single-precision and interval cases), literal text and escaping, the
// binary writer's framing and value forms, and the binary reader on the bytes it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pg/PgBinaryConverter.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgNumeric.h"
#include "pg/PgTextConverter.h"
#include "pg/PgTimeStamp.h"
#include "pg/support/MemoryVio.h"
#include "rowstore/Blob.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

// TSource: a buffer provider over fixed bytes.
struct TSource {
  // Net has to stay declared before Provider: members are built in declaration order, and Provider
  // is initialised from Net. Destruction runs the other way, so Provider goes first.
  TPgSQLNet Net;
  TPgNetBufferProvider Provider{Net};
  // The bytes are fed before the stream is moved into Net, because Vio is empty after the move and
  // could take no more.
  explicit TSource(const std::string &Bytes) {
    auto Vio = std::make_unique<test::TMemoryVio>();
    Vio->Feed(Bytes);
    Net.SetVio(std::move(Vio));
  }
};

// Written: the bytes WriteValue appends for one parameter.
std::string Written(const Variant &V, Word DataType, Word SubDataType = 0, bool UseBinary = true,
                    const TPgWireSettings &S = TPgWireSettings()) {
  // A fresh Net for each call means that its write buffer holds this one value and nothing else:
  // the four-byte length followed by the value's bytes, or just the length -1 for a null.
  TPgSQLNet Net;
  TPgBinaryConverter::WriteValue(V, Net, DataType, SubDataType, S, UseBinary);
  // WriteValue opens a block for the length and fills it in once the size is known. A block still
  // open here would mean that a length was left unfilled.
  EXPECT_EQ(Net.OpenSizeBlocks(), 0);
  const auto &B = Net.WriteBuffer();
  return std::string(B.begin(), B.end());
}

// Body: Written without the length, checking that the length is right.
std::string Body(const Variant &V, Word DataType, Word SubDataType = 0, bool UseBinary = true,
                 const TPgWireSettings &S = TPgWireSettings()) {
  // Meant for values that are not null. A null has the length -1 and no bytes after it, so the
  // length comparison below would fail for it.
  std::string W = Written(V, DataType, SubDataType, UseBinary, S);
  EXPECT_GE(W.size(), 4u);
  Integer Len = 0;
  // Copying the four bytes avoids reading an Integer through a char pointer that may not be
  // aligned for it. They arrive in network order and are swapped to the host's. Example: int4 258
  // is written as 00 00 00 04 00 00 01 02, so Len becomes 4.
  std::memcpy(&Len, W.data(), 4);
  Len = SwapInt32(Len);
  // The length does not count its own four bytes, hence the subtraction.
  EXPECT_EQ(static_cast<size_t>(Len), W.size() - 4);
  return W.substr(4);
}

// T has to be the record form that DataType stores, because ReadValue gets an untyped pointer and
// cannot check it: SmallInt for dtInt16 and dtBool, Int64 for dtBCD, double for dtDate. The result
// is zeroed first, so bytes the reader leaves alone compare as zero.
template <class T>
T ReadText(const std::string &Text, Word DataType, Word SubDataType = 0, const TPgWireSettings &S = TPgWireSettings()) {
  TSource Src(Text);
  T Value{};
  Integer Size = static_cast<Integer>(Text.size());
  TPgTextConverter::ReadValue(Src.Provider, Size, &Value, DataType, SubDataType, false, S);
  return Value;
}

// The binary twin of ReadText. Its input often comes from Body, which makes the pair a round trip
// through writer and reader; hex bytes are used where the test needs a form that the writer would
// not produce.
template <class T>
T ReadBinary(const std::string &Bytes, Word DataType, Word SubDataType = 0,
             const TPgWireSettings &S = TPgWireSettings()) {
  TSource Src(Bytes);
  T Value{};
  Integer Size = static_cast<Integer>(Bytes.size());
  TPgBinaryConverter::ReadValue(Src.Provider, Size, &Value, DataType, SubDataType, false, S);
  return Value;
}

// TSlot: a record slot holding a value object's handle.
template <class T>
struct TSlot {
  // The slot owns one reference to the object and gives it back in its destructor, so it must not
  // be copied. Handle is initialised from Obj and therefore has to follow it. Dest returns the
  // address of the handle, not of the object, as a record buffer would hold it.
  T *Obj = new T();
  void *Handle = Obj->GCHandle();
  ~TSlot() { Obj->Release(); }
  void *Dest() { return &Handle; }
};

// Returns the message, so a test can compare text and absence of an error in one expression. An
// exception that does not derive from Exception passes through and fails the test.
String Caught(const std::function<void()> &F) {
  try {
    F();
  } catch (const Exception &E) {
    return E.Message();
  }
  // A marker rather than an empty string, so that an error with an empty message is not taken for
  // success.
  return u"<none>";
}

// CaughtState: the SQLSTATE and text of the EPgError a call raised ("<none>" without one).
String CaughtState(const std::function<void()> &F) {
  // Catches EPgError alone. Another exception type leaves the function and fails the test, so a
  // match also proves that the error carried a SQLSTATE. Code and text are joined by a space, as
  // in "22003 Numeric value out of range: 40000".
  try {
    F();
  } catch (const EPgError &E) {
    return E.ErrorCode() + u" " + E.Message();
  }
  return u"<none>";
}

// ---- Adapters ----------------------------------------------------------------------

TEST(PgBufferConverter, AdaptersShareHeldObjectsAndMakeOwnedOnes) {
  TPgTimeStamp *Held = new TPgTimeStamp();
  Held->SetDays(5);
  TCustomPgTimeStamp *Obj = nullptr;
  // Starts as true so that the false checked below must have been written by the adapter.
  bool NeedFree = true;
  TPgBufferConverter::VarToPgDate(Held->ToVariant(), Obj, NeedFree);
  // A variant that already holds a time-stamp object yields that same object. NeedFree is then
  // false, and the caller must not release what it received; the one Release below belongs to the
  // test's own reference.
  EXPECT_EQ(Obj, Held);
  EXPECT_FALSE(NeedFree);
  Held->Release();

  // 36526 is 2000-01-01, day 0 of the object's count. The .75 is 18:00 and must neither round the
  // day up nor get lost as an error. Here the adapter built the object, so the caller releases it.
  TPgBufferConverter::VarToPgDate(Variant::FromDate(36526.75), Obj, NeedFree);
  EXPECT_TRUE(NeedFree);
  EXPECT_EQ(Obj->Days(), 0);
  Obj->Release();

  // The offset is in seconds, so +02 becomes 2 * 3600 = 7200.
  TPgBufferConverter::VarToPgTime(Variant(u"10:00:00+02"), false, Obj, NeedFree);
  EXPECT_EQ(static_cast<TPgTime *>(Obj)->TimeZoneOffset(), 7200) << "the text's zone is kept";
  Obj->Release();

  TPgNumeric *Num = nullptr;
  // True turns into -1, the number an OLE variant stores for it, and not into 1.
  TPgBufferConverter::VarToPgNumeric(Variant(true), Num, NeedFree);
  EXPECT_EQ(Num->AsString(), u"-1");
  Num->Release();
  // FromCurrency takes the scaled integer with four implied decimals, so 12345 stands for 1.2345.
  TPgBufferConverter::VarToPgNumeric(Variant::FromCurrency(12345), Num, NeedFree);
  EXPECT_EQ(Num->AsString(), u"1.2345");
  Num->Release();

  Integer OID = 0;
  TPgBufferConverter::VarToOID(Variant(12345), OID);
  EXPECT_EQ(OID, 12345);
  TBlob *Blob = new TBlob();
  // A variant can hold an object that is neither a number nor a date. Both adapters must raise for
  // a blob instead of treating its handle as a value.
  EXPECT_EQ(Caught([&] { TPgBufferConverter::VarToOID(Blob->ToVariant(), OID); }), u"Cannot convert type");
  EXPECT_EQ(Caught([&] { TPgBufferConverter::VarToPgDate(Blob->ToVariant(), Obj, NeedFree); }), u"Cannot convert type");
  Blob->Release();

  TBcd Bcd{};
  // Written out instead of using Caught because the exception type matters here as well: an error
  // other than EConvertError passes this handler and fails the test.
  try {
    TPgBufferConverter::VarToFmtBcd(Variant(true), Bcd);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"Cannot convert type");
  }
  // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold. A detour
  // through double would end in 2 instead of 3.
  TPgBufferConverter::VarToFmtBcd(Variant(static_cast<Int64>(9007199254740993)), Bcd);
  EXPECT_EQ(BcdToStr(Bcd), u"9007199254740993") << "64-bit values go through their text";
}

// A value longer than its record slot never goes past it: it is refused, and a UTF-16
// value that could outgrow the slot is decoded aside first and taken when it fits.
TEST(PgBufferConverter, ValuesLongerThanTheirSlotAreRefused) {
  // The arguments give the value's length, the size of one character and the slot's size in bytes.
  // One character is kept for the terminator, so a slot of 8 has room for 7, and the next call
  // shows that exactly 7 still passes.
  EXPECT_EQ(CaughtState([] { TPgBufferConverter::CheckRoom(5000, 1, 8, u"c"); }),
            u"08P01 A value of 5000 bytes from the server does not fit column \"c\" (room for 7 bytes)");
  EXPECT_EQ(CaughtState([] { TPgBufferConverter::CheckRoom(7, 1, 8, u"c"); }), u"<none>");
  // Five 4-byte characters in a slot for five characters: ten UTF-16 units, which fit a
  // slot of twice the length, not one of the length.
  std::string Emoji;
  for (int I = 0; I < 5; ++I) {
    Emoji += "\xF0\x9F\x98\x80";
  }
  // Room is the slot's size in bytes, terminator included: 12 bytes hold (12 / 2) - 1 = 5 UTF-16
  // units and 22 hold 10. Units is the expected length after decoding, 0 where the value is
  // refused, and -1 where the call should leave the value to its caller.
  struct TCase {
    std::string Bytes;
    Integer Room;
    const char16_t *Expected;
    Integer Units;
  };
  // The same 20 bytes are refused for 12 bytes of room and taken for 22, because five characters
  // outside the basic plane become ten surrogate units. The 5000 plain bytes need as many units as
  // bytes and cannot fit either way.
  const TCase Cases[] = {
      {Emoji, 12, u"08P01 A value of 20 bytes from the server does not fit column \"c\" (room for 5 characters)", 0},
      {Emoji, 22, u"<none>", 10},
      {std::string(5000, 'x'), 12,
       u"08P01 A value of 5000 bytes from the server does not fit column \"c\" (room for 5 characters)", 0},
      {"abc", 12, u"<none>", -1},  // fits whatever it decodes to: read by the caller
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Bytes.size());
    TSource Src(C.Bytes);
    // Sixteen guard bytes follow the declared room, all set to 0xEE. The loop below looks at them
    // after the call, whether it succeeded or raised, so an overrun shows even when the error text
    // is right.
    std::vector<Byte> Slot(static_cast<size_t>(C.Room) + 16, 0xEE);
    TBytes Scratch;
    Integer Size = static_cast<Integer>(C.Bytes.size());
    bool Stored = false;
    EXPECT_EQ(CaughtState([&] {
                Stored = TPgBufferConverter::ReadWideStringInRoom(Src.Provider, Size, Slot.data(), C.Room, false,
                                                                  Scratch, u"c");
              }),
              C.Expected);
    for (size_t I = static_cast<size_t>(C.Room); I < Slot.size(); ++I) {
      ASSERT_EQ(Slot[I], 0xEE) << "written past the slot at " << I;
    }
    if (C.Units >= 0 && C.Expected == String(u"<none>")) {
      EXPECT_TRUE(Stored);
      // Size goes in as a byte count and comes back as a count of UTF-16 units: 20 becomes 10.
      EXPECT_EQ(Size, C.Units);
    } else if (C.Units < 0) {
      EXPECT_FALSE(Stored) << "nothing read";
      // Three bytes decode to at most three units, which fit the five available. The function
      // therefore returns false without taking anything from the connection, and the caller can
      // still read the value directly.
      EXPECT_EQ(Src.Net.ReceivedCount(), 0);
    }
  }
}

TEST(PgBufferConverter, StringGuidAndMemoReaders) {
  {
    // The explicit length 6 keeps the zero byte in the string; a plain literal would stop before
    // it. Trimming then has to remove that zero as well as the two spaces, which leaves 3.
    TSource Src(std::string("abc  \0", 6));
    char Buf[8];
    Integer Size = 6;
    TPgBufferConverter::ReadString(Src.Provider, Size, Buf, true);
    EXPECT_EQ(Size, 3);
    EXPECT_STREQ(Buf, "abc");
  }
  const std::string Guid = "0e984725-c51c-4bf4-9960-e1c80e27aba0";
  // The bare form has 36 characters and the braced one 38, and both must end up braced. The buffer
  // of 40 has room for 38 and the terminator.
  for (const std::string &Text : {Guid, "{" + Guid + "}"}) {
    TSource Src(Text);
    char Buf[40];
    Integer Size = static_cast<Integer>(Text.size());
    TPgBufferConverter::ReadGuid(Src.Provider, Size, Buf, true);
    EXPECT_EQ(Size, 38);
    EXPECT_EQ(std::string(Buf), "{" + Guid + "}");
  }
  {
    // Two bytes serve two reads of one byte each. With the flag set, the first read drops its byte
    // as the version and leaves an empty blob. With the flag off, the second read keeps its byte
    // as content.
    TSource Src(Hex("01 01"));
    TSlot<TBlob> Slot;
    TPgBufferConverter::ReadMemo(Src.Provider, 1, Slot.Dest(), true);
    EXPECT_EQ(Slot.Obj->Size(), 0u) << "the version byte alone";
    TPgBufferConverter::ReadMemo(Src.Provider, 1, Slot.Dest(), false);
    EXPECT_EQ(Slot.Obj->Size(), 1u);
  }
}

TEST(PgBufferConverter, OutParamCompatibilityAndBcdPrecision) {
  // The relation is not one of equal types: a memo goes with a string and an integer with a memo,
  // yet a blob does not go with a string, nor a date with a time stamp.
  EXPECT_TRUE(IsOutParamTypeCompatible(dtMemo, dtAStr));
  EXPECT_FALSE(IsOutParamTypeCompatible(dtBlob, dtAStr));
  EXPECT_TRUE(IsOutParamTypeCompatible(dtInt32, dtMemo));
  EXPECT_FALSE(IsOutParamTypeCompatible(dtPgDate, dtPgTimeStamp));
  // Both start at -1, a value the parser is not expected to give, so the results below must have
  // been stored. Blanks around either number are ignored, empty text gives 0 and 0, and text that
  // is no number raises.
  Integer P = -1;
  Integer S = -1;
  ParseBCDPrecision(u" 12 , 4 ", P, S);
  EXPECT_EQ(P, 12);
  EXPECT_EQ(S, 4);
  ParseBCDPrecision(u"", P, S);
  EXPECT_EQ(P, 0);
  EXPECT_EQ(S, 0);
  EXPECT_THROW(ParseBCDPrecision(u"x,1", P, S), EConvertError);
}

// ---- Text reader -------------------------------------------------------------------

TEST(PgTextConverter, NumbersMoneyAndBooleans) {
  EXPECT_EQ(ReadText<SmallInt>("-7", dtInt16), -7);
  // The magnitude 9223372036854775808 does not fit a signed 64-bit integer, so this value fails in
  // a parser that reads the digits first and negates afterwards.
  EXPECT_EQ(ReadText<Int64>("-9223372036854775808", dtInt64), std::numeric_limits<Int64>::min());
  EXPECT_EQ(Caught([] { ReadText<Integer>("1x", dtInt32); }), u"'1x' is not a valid integer value");
  EXPECT_EQ(ReadText<double>("1.5e-3", dtFloat), 0.0015);
  EXPECT_TRUE(std::isnan(ReadText<double>("NaN", dtFloat)));
  EXPECT_EQ(ReadText<double>("-Infinity", dtFloat), -std::numeric_limits<double>::infinity());
  // A real column fetched as a single stores its value.
  EXPECT_EQ(ReadText<float>("3.25", dtSingle), 3.25f);
  EXPECT_EQ(ReadText<float>("1e+30", dtSingle), 1e30f);
  // dtBCD is a 64-bit integer with four implied decimals. -12.34567 scales to -123456.7, and the
  // rest is cut towards zero rather than rounded to -123457.
  EXPECT_EQ(ReadText<Int64>("-12.34567", dtBCD), -123456);
  EXPECT_EQ(Caught([] { ReadText<Int64>("1.2.3", dtBCD); }), u"'1.2.3' is not a valid floating point value");
  struct TMoney {
    const char *Text;
    double Value;
  };
  // Currency signs and thousands separators are skipped, and parentheses mean a negative amount
  // just as a leading minus does: "($5.00)" is -5.
  static const TMoney Money[] = {{"$1,234.56", 1234.56}, {"($5.00)", -5}, {"-$1,000.00", -1000}, {"$0.07", 0.07}};
  for (const TMoney &M : Money) {
    SCOPED_TRACE(M.Text);
    EXPECT_DOUBLE_EQ(ReadText<double>(M.Text, dtCurrency), M.Value);
  }
  // The match is on exactly "t", the letter the server sends. Neither the capital nor the full
  // word counts as true, so text from elsewhere must not be passed through this reader
  // unconverted.
  EXPECT_EQ(ReadText<SmallInt>("t", dtBool), 1);
  EXPECT_EQ(ReadText<SmallInt>("T", dtBool), 0);
  EXPECT_EQ(ReadText<SmallInt>("true", dtBool), 0);
  // Trailing zeros after the point do not survive the trip through the packed decimal, so 4500
  // comes back as 45.
  TBcd Bcd = ReadText<TBcd>("-123.4500", dtFMTBCD);
  EXPECT_EQ(BcdToStr(Bcd), u"-123.45");
}

TEST(PgTextConverter, ByteaEscapeAndHexForms) {
  // Hex selects the output form through the settings, since the reader is told the form. In the
  // escape form a doubled backslash is one byte and a backslash with three octal digits is one
  // byte, so the eight characters of the first case give four bytes.
  struct TCase {
    std::string Text;
    bool Hex;
    std::string Bytes;
  };
  // Two cases end in the middle of a unit. A lone backslash at the end is kept as a byte, and a
  // hex digit without its partner is dropped, so "\x0aF" gives the single byte 0a.
  const TCase Cases[] = {
      {"a\\\\b\\001", false, std::string("a\\b\x01", 4)},
      {"\\x", true, ""},
      {"\\x0aFF", true, "\x0a\xff"},
      {"ab\\", false, "ab\\"},  // a stray backslash stays inside the value
      {"\\x0aF", true, "\x0a"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    TPgWireSettings S;
    S.ByteaOutputAsHex = C.Hex;
    // The two extra letters stand for the next value on the connection. A reader that looked past
    // a final backslash or half a hex pair would swallow one, and the ReadByte check after the
    // read would see it.
    TSource Src(C.Text + "zz");
    TSlot<TBlob> Slot;
    Integer Size = static_cast<Integer>(C.Text.size());
    TPgTextConverter::ReadValue(Src.Provider, Size, Slot.Dest(), dtBlob, 0, false, S);
    const TBytes B = Slot.Obj->AsBytes();
    EXPECT_EQ(std::string(B.begin(), B.end()), C.Bytes);
    EXPECT_EQ(Src.Provider.ReadByte(), 'z') << "exactly the value's bytes are consumed";
  }
}

TEST(PgTextConverter, DatesTimesAndObjects) {
  TPgWireSettings S;
  // Dates are days since 1899-12-30, which makes 2000-01-01 the number 36526. Times are fractions
  // of a day, so 06:00 on the following day is 36527.25.
  EXPECT_EQ(ReadText<double>("2000-01-01", dtDate, 0, S), 36526.0);
  EXPECT_DOUBLE_EQ(ReadText<double>("12:00:00", dtTime, 0, S), 0.5);
  EXPECT_DOUBLE_EQ(ReadText<double>("2000-01-02 06:00:00", dtDateTime, 0, S), 36527.25);
  TSQLTimeStamp TS = ReadText<TSQLTimeStamp>("2024-02-29 23:59:59.123456", dtSQLTimeStamp, 0, S);
  EXPECT_EQ(TS.Year, 2024);
  EXPECT_EQ(TS.Day, 29);
  // Fractions counts nanoseconds: 123456 microseconds become 123456000.
  EXPECT_EQ(TS.Fractions, 123456000u);
  {
    TSlot<TPgNumeric> Slot;
    TSource Src("-10000.5");
    Integer Size = 8;
    TPgTextConverter::ReadValue(Src.Provider, Size, Slot.Dest(), dtPgNumeric, 0, false, S);
    EXPECT_EQ(Slot.Obj->AsString(), u"-10000.5");
  }
}

// The server's interval output (postgres style) reads into the interval object's parts,
// which is what the interval converters start from.
// A text value its slot cannot hold is refused, never stored as another value.
TEST(PgTextConverter, ValuesBeyondTheTargetAreRefused) {
  // SubDataType tells the reader what the server's column is, apart from the target. It also
  // selects the wording: "1.2.3" is "not a valid numeric value" with dtPgNumeric, and "not a valid
  // floating point value" without it.
  struct TCase {
    const char *Text;
    Word DataType;
    Word SubDataType;
    const char16_t *Expected;
  };
  // The SQLSTATE separates three kinds of refusal: 22008 for dates, 22003 for numbers out of range
  // and 08P01 for text that is no number at all. 1000000000000000 looks small enough for 64 bits
  // but is scaled by 10000 first, and 1e19 exceeds the limit of about 9.22e18.
  static const TCase Cases[] = {
      {"infinity", dtSQLTimeStamp, 0, u"22008 Datetime field overflow: infinity is outside the range the target holds"},
      {"-infinity", dtDateTime, 0, u"22008 Datetime field overflow: -infinity is outside the range the target holds"},
      {"20000-05-01 00:00:00", dtDateTime, 0,
       u"22008 Datetime field overflow: 20000-05-01 is outside the range the target holds"},
      {"40000-05-01 00:00:00", dtSQLTimeStamp, 0,
       u"22008 Datetime field overflow: 40000-05-01 is outside the range the target holds"},
      {"NaN", dtFMTBCD, dtPgNumeric, u"22003 Numeric value out of range: NaN has no decimal form"},
      {"-Infinity", dtBCD, dtPgNumeric, u"22003 Numeric value out of range: -Infinity has no decimal form"},
      {"1000000000000000", dtBCD, dtPgNumeric, u"22003 Numeric value out of range: the value does not fit 64 bits"},
      {"40000", dtInt16, 0, u"22003 Numeric value out of range: 40000"},
      {"-2147483649", dtInt32, 0, u"22003 Numeric value out of range: -2147483649"},
      // A number column's text that is no number broke the protocol.
      {"1.2.3", dtFMTBCD, dtPgNumeric, u"08P01 '1.2.3' is not a valid numeric value"},
      {"12x", dtBCD, dtPgNumeric, u"08P01 '12x' is not a valid numeric value"},
      {"1x", dtInt32, 0, u"08P01 '1x' is not a valid integer value"},
      {"1.5e", dtFloat, 0, u"08P01 '1.5e' is not a valid floating point value"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(CaughtState([&] { ReadText<TSQLTimeStamp>(C.Text, C.DataType, C.SubDataType); }), C.Expected);
  }
  // The year 32767 is the largest the check lets through, although the field could hold more as an
  // unsigned number; negative years use the upper half.
  EXPECT_EQ(ReadText<TSQLTimeStamp>("32767-12-31 10:00:00", dtSQLTimeStamp).Year, 32767);
  EXPECT_EQ(ReadText<double>("9999-12-31", dtDate), 2958465.0);
  // Early years are the server's, not moved to another day.
  EXPECT_EQ(ReadText<double>("0050-05-01", dtDate),
            TCustomPgTimeStamp::PgEpochDateTime + TCustomPgTimeStamp::DateToDays(50, 5, 1));
  // Before 1899-12-30 the day number is negative, and the time moves it further from zero: noon on
  // day -10 is -10.5, not -9.5. That is why half a day is subtracted here.
  EXPECT_EQ(ReadText<double>("0050-05-01 12:00:00", dtDateTime), ReadText<double>("0050-05-01", dtDate) - 0.5)
      << "the time of a date before 1899-12-30 counts as a magnitude";
  EXPECT_EQ(ReadText<TSQLTimeStamp>("0001-01-01 00:00:00", dtSQLTimeStamp).Year, 1);
  // A year before the common era is kept: a date below 0001-01-01, a time stamp's year as
  // the 16-bit form of its negative number.
  EXPECT_EQ(ReadText<double>("0044-03-15 BC", dtDate),
            TCustomPgTimeStamp::PgEpochDateTime + TCustomPgTimeStamp::DateToDays(-44, 3, 15));
  const TSQLTimeStamp BC = ReadText<TSQLTimeStamp>("0044-03-15 10:00:00 BC", dtSQLTimeStamp);
  // Year is unsigned, so -44 reads back as 65536 - 44 = 65492. Code that uses the field has to
  // turn it back into a signed 16-bit number to see the era.
  EXPECT_EQ(std::vector<int>({BC.Year, BC.Month, BC.Day, BC.Hour}), std::vector<int>({65536 - 44, 3, 15, 10}));
}

TEST(PgTextConverter, ServerIntervalText) {
  // Months, days and seconds stay apart because neither a month nor a day has a fixed length.
  // Years fold into months, 1 year 2 mons being 14, and the clock part folds into seconds: 4 *
  // 3600 + 5 * 60 + 6.5 = 14706.5.
  struct TCase {
    const char *Text;
    Integer Months;
    Integer Days;
    double Seconds;
  };
  // Each part carries a sign of its own, as the mix of -2 mons, +3 days and -04:05:06 shows. The
  // last case, -178000000 * 12 = -2136000000, lies close to the lower limit of 32 bits, so a
  // product that overflowed would show.
  static const TCase Cases[] = {
      {"1 year 2 mons 3 days 04:05:06.5", 14, 3, 14706.5},
      {"-1 years -2 mons +3 days -04:05:06", -14, 3, -14706},
      {"00:00:00.000001", 0, 0, 0.000001},
      {"-00:00:01", 0, 0, -1},
      {"5 days", 0, 5, 0},
      {"00:00:00", 0, 0, 0},
      {"1000 years", 12000, 0, 0},
      {"-178000000 years", -2136000000, 0, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    TSlot<TPgInterval> Slot;
    TSource Src(C.Text);
    Integer Size = static_cast<Integer>(std::strlen(C.Text));
    TPgTextConverter::ReadValue(Src.Provider, Size, Slot.Dest(), dtPgInterval, 0, false, TPgWireSettings());
    EXPECT_FALSE(Slot.Obj->IsNull());
    EXPECT_EQ(Slot.Obj->MonthsFull(), C.Months);
    EXPECT_EQ(Slot.Obj->Days(), C.Days);
    // The tolerance is a thousandth of a microsecond, far below the smallest step the text can
    // express, so it absorbs floating point noise without hiding a lost digit.
    EXPECT_NEAR(Slot.Obj->SecondsFull(), C.Seconds, 1e-9);
  }
}

// ---- Literal text --------------------------------------------------------------------

TEST(PgTextConverter, ValueToTextAndEscaping) {
  // The lambda fixes the flags that this test does not vary and puts the others in a shorter
  // order. The defaults are a quoted literal with the E prefix allowed and no Unicode handling.
  auto Text = [](const Variant &V, Word DT, bool Quote = true, bool EscapeSign = true, bool UseUnicode = false,
                 bool UnicodeServer = false) {
    return TPgTextConverter::ValueToText(V, DT, 0, UseUnicode, UnicodeServer, Quote, false, EscapeSign, false, nullptr);
  };
  // Numbers stay unquoted even though Quote is set, while money is quoted and written with two
  // decimals: the scaled 50000 is 5.00.
  EXPECT_EQ(Text(Variant(0.1), dtFloat), u"0.1");
  EXPECT_EQ(Text(Variant::FromCurrency(50000), dtCurrency), u"'5.00'");
  // The E prefix appears when the text needed escaping, here for the doubled quote, and is left
  // off for plain text.
  EXPECT_EQ(Text(Variant(u"O'Neil"), dtAStr), u"E'O''Neil'");
  EXPECT_EQ(Text(Variant(u"plain"), dtAStr), u"'plain'");
  EXPECT_EQ(Text(Variant(u"a\\b"), dtAStr, true, false), u"'a\\\\b'") << "backslashes doubled without E too";
  // U+00C3 is the two UTF-8 bytes C3 83. They are written as hex escapes when UnicodeServer is off
  // and as octal ones, 303 and 203, when it is on.
  EXPECT_EQ(Text(Variant(u"\u00c3"), dtAStr, true, false, true, false), u"'\\xC3\\x83'");
  EXPECT_EQ(Text(Variant(u"\u00c3"), dtAStr, true, false, true, true), u"'\\303\\203'");
  EXPECT_EQ(Text(Variant(true), dtBool), u"'t'");
  EXPECT_EQ(Text(Variant(static_cast<Int64>(-5)), dtInt64), u"-5");
  EXPECT_EQ(Text(Variant::FromCurrency(-12345000), dtBCD), u"-1234.5");
  TPgTimeStamp *Inf = new TPgTimeStamp();
  Inf->SetIsPosInfinity(true);
  EXPECT_EQ(Text(Inf->ToVariant(), dtPgTimeStamp), u"'infinity'");
  Inf->Release();
  EXPECT_EQ(Text(Variant::FromDate(36526.5), dtDateTime, true, false), u"'2000-01-01 12:00:00.000000'");
  EXPECT_EQ(Text(Variant(u"1 day 02:00:00"), dtPgInterval, true, false), u"'1 days 02:00:00'");
  // The byte 5C is itself a backslash and comes out as four of them, while the zero byte becomes
  // two backslashes and x00. EscapeSign changes nothing inside the quotes and just puts the E in
  // front.
  TBytes Bytes = {0x00, 0x5C};
  EXPECT_EQ(Text(Variant(Bytes), dtBlob, true, false), u"'\\\\x00\\\\\\\\'");
  EXPECT_EQ(Text(Variant(Bytes), dtBlob, true, true), u"E'\\\\x00\\\\\\\\'");
  EXPECT_EQ(Caught([&] { Text(Variant(1), dtUInt64); }).substr(0, 2), u"14");
}

TEST(PgTextConverter, EscapedTextIsTheEscapedBytesForEveryFlagSet) {
  // Text read straight as characters must escape exactly as its UTF-8 bytes do, under every
  // combination of quoting flags; the values hold quotes and backslashes at the ends, in
  // runs and alone, printable ASCII only, and characters that take the byte path.
  const std::vector<String> Values = {u"",
                                      u"plain",
                                      u"O'Neil",
                                      u"a\\b",
                                      u"\\",
                                      u"'",
                                      u"''\\\\",
                                      u"\\'x'\\",
                                      u"tab\there",
                                      u"caf\u00e9",
                                      u"del\x7f",
                                      u"~ !",
                                      u"unit\x1f",
                                      u"\x20\x7e",
                                      u"0123456789abcdefghijklmnopqrstuvwxyz'ABCDEFGHIJ\\KLMNOPQRSTUVWXYZ",
                                      u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\u0100'",
                                      u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\x1f"};
  for (const String &V : Values) {
    // The UTF-8 form is the reference input: EscapeBuffer works on these bytes, while EscapeString
    // gets the characters. The long values put their quote, control character or U+0100 after many
    // plain characters, so a decision made from the start of the text alone would give a different
    // result.
    const AnsiString Bytes = StringToUtf8(V);
    // Six independent flags give 2^6 = 64 combinations, one bit of the counter for each flag. The
    // counter is printed on failure, so 36, for example, reads as StringQuote plus EscapeSign.
    for (int Flags = 0; Flags < 64; ++Flags) {
      const bool UseUnicode = Flags & 1, UnicodeServer = Flags & 2, StringQuote = Flags & 4, ByteaQuote = Flags & 8,
                 LoaderQuote = Flags & 16, EscapeSign = Flags & 32;
      // Without one of the three quoting flags the text must come back unchanged, whatever the
      // Unicode flags and EscapeSign say. EscapeBuffer is therefore asked just when quoting is on.
      const String Expected = StringQuote || ByteaQuote || LoaderQuote
                                  ? Utf8ToString(TPgTextConverter::EscapeBuffer(
                                        reinterpret_cast<const Byte *>(Bytes.data()), Bytes.size(), UseUnicode,
                                        UnicodeServer, StringQuote, ByteaQuote, LoaderQuote, EscapeSign))
                                  : V;
      EXPECT_EQ(TPgTextConverter::EscapeString(V, UseUnicode, UnicodeServer, StringQuote, ByteaQuote, LoaderQuote,
                                               EscapeSign, nullptr),
                Expected)
          << StringToUtf8(V) << " flags " << Flags;
    }
  }
}

// ---- Binary writer -----------------------------------------------------------------

TEST(PgBinaryConverter, FramingNullAndPatchOnError) {
  // A null is the length -1 with no bytes behind it, which keeps it apart from an empty value,
  // whose length is 0. An unset variant counts as null, and a cursor is sent as null even when the
  // variant holds its name.
  EXPECT_EQ(ToHex(Written(Variant::Null(), dtInt32)), "ff ff ff ff");
  EXPECT_EQ(ToHex(Written(Variant(), dtInt32)), "ff ff ff ff");
  EXPECT_EQ(ToHex(Written(Variant(u"c1"), dtCursor)), "ff ff ff ff");
  EXPECT_EQ(ToHex(Written(Variant(1), dtPgVoid)), "00 00 00 00") << "a kind without a form: empty";
  TPgSQLNet Net;
  // The text cannot become an integer, so the error comes after the length block was opened.
  // Closing the block on the way out leaves a length of 0 and keeps the buffer's bookkeeping in
  // order for what is written next.
  EXPECT_THROW(TPgBinaryConverter::WriteValue(Variant(u"x"), Net, dtInt32, 0, TPgWireSettings(), true), Exception);
  EXPECT_EQ(Net.OpenSizeBlocks(), 0) << "the length is patched when the value fails";
  EXPECT_EQ(ToHex(std::string(Net.WriteBuffer().begin(), Net.WriteBuffer().end())), "00 00 00 00");
}

TEST(PgBinaryConverter, ValueForms) {
  // The settings stand for a server before 8.3, where money took four bytes: the scaled 10000 is
  // 1.00, sent as 100 hundredths, 00 00 00 64. The same kind takes eight bytes with the default
  // settings.
  TPgWireSettings Old;
  Old.MajorServerVersion = 8;
  Old.MinorServerVersion = 2;
  TPgWireSettings FloatTimes;
  // With this flag off, times travel as a double count of seconds instead of 64-bit microseconds.
  // Noon is 43200.0, or 40 e5 18 and zeros, where the integer form would hold 43200000000.
  FloatTimes.IntegerDateTimes = false;
  struct TCase {
    const char *Name;
    // Bytes is filled by Body while the table is being built, so a failed length check inside Body
    // is reported before the loop and without a case name.
    std::string Bytes;
    std::string Expected;
  };
  // One second is 1000000 microseconds, 0f 42 40, and one day after 2000-01-01 is 14 1d d7 60 00.
  // The zone of timetz counts seconds west of UTC, so +02 is sent as -7200, ff ff e3 e0. Numeric
  // 10000.5 has three groups of four decimal digits, 1, 0 and 5000, with weight 1 and one shown
  // decimal. An interval puts microseconds first, then days, then months.
  const TCase Cases[] = {
      {"int2", Body(Variant(-2), dtInt16), "ff fe"},
      {"int4", Body(Variant(258), dtInt32), "00 00 01 02"},
      {"int8", Body(Variant(static_cast<Int64>(-1)), dtInt64), "ff ff ff ff ff ff ff ff"},
      {"float8", Body(Variant(1.0), dtFloat), "3f f0 00 00 00 00 00 00"},
      {"float4", Body(Variant(1.0), dtFloat, dtPgReal), "3f 80 00 00"},
      {"float4 as text", Body(Variant(1.5), dtFloat, dtPgReal, false), "31 2e 35"},
      {"bool", Body(Variant(true), dtBool), "01"},
      {"money ties to even", Body(Variant::FromCurrency(12345650), dtCurrency), "00 00 00 00 00 01 e2 40"},
      {"money before 8.3", Body(Variant::FromCurrency(10000), dtCurrency, 0, true, Old), "00 00 00 64"},
      {"numeric 10000.5", Body(Variant(u"10000.5"), dtPgNumeric), "00 03 00 01 00 00 00 01 00 01 00 00 13 88"},
      {"date", Body(Variant::FromDate(36527.0), dtDate), "00 00 00 01"},
      {"time", Body(Variant::FromDate(1.0 / 86400), dtTime), "00 00 00 00 00 0f 42 40"},
      {"time float", Body(Variant::FromDate(0.5), dtTime, 0, true, FloatTimes), "40 e5 18 00 00 00 00 00"},
      {"timetz", Body(Variant(u"00:00:01+02"), dtPgTimeTZ), "00 00 00 00 00 0f 42 40 ff ff e3 e0"},
      {"timestamp", Body(Variant::FromDate(36527.0), dtDateTime), "00 00 00 14 1d d7 60 00"},
      {"interval", Body(Variant(u"1 mon 2 days 00:00:01.5"), dtPgInterval),
       "00 00 00 00 00 16 e3 60 00 00 00 02 00 00 00 01"},
      {"uuid", Body(Variant(u"{00112233-4455-6677-8899-AABBCCDDEEFF}"), dtGuid),
       "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"},
      {"uuid as text", Body(Variant(u"{0}"), dtGuid, 0, false), "7b 30 7d"},
      {"jsonb object", Body(Variant(u"{}"), dtMemo, dtPgJsonb), "01 7b 7d"},
      {"jsonb number", Body(Variant(u"5"), dtMemo, dtPgJsonb), "35"},
      {"jsonb empty", Body(Variant(u""), dtMemo, dtPgJsonb), "01"},
      {"bytea array", Body(Variant(TBytes{1, 2}), dtBlob), "01 02"},
      {"point", Body(Variant(u"(1,2)"), dtPgPoint), "3f f0 00 00 00 00 00 00 40 00 00 00 00 00 00 00"},
      {"path", Body(Variant(u"[(0,0)]"), dtPgPath), "00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(ToHex(C.Bytes), C.Expected);
  }
  TPgTimeStamp *Inf = new TPgTimeStamp();
  Inf->SetIsNegInfinity(true);
  // The infinities use the ends of the range: the smallest 64-bit integer stands for -infinity,
  // and in the floating form the IEEE value does so itself.
  EXPECT_EQ(ToHex(Body(Inf->ToVariant(), dtPgTimeStamp)), "80 00 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(Body(Inf->ToVariant(), dtPgTimeStamp, 0, true, FloatTimes)), "ff f0 00 00 00 00 00 00");
  Inf->Release();
  EXPECT_THROW(Body(Variant(u"not-a-guid"), dtGuid), EConvertError);
  // Halves go to the even neighbour on both sides of zero: -123456.5 becomes -123456, while
  // 123457.5 becomes 123458.
  EXPECT_EQ(TPgBinaryConverter::CurrencyToHundredths(-12345650), -123456);
  EXPECT_EQ(TPgBinaryConverter::CurrencyToHundredths(12345750), 123458);
}

// ---- Binary reader -------------------------------------------------------------------

TEST(PgBinaryConverter, ReadsDateTimesAndInfinities) {
  TPgWireSettings S;
  EXPECT_EQ(ReadBinary<double>(Hex("00 00 00 00 00 00 00 00"), dtDateTime, 0, S), 36526.0);
  // An int4 body has the same four big-endian bytes as a date, so the integer writer serves to
  // make one. Day -36526 from 2000-01-01 is 1899-12-30, the zero of the stored date.
  EXPECT_EQ(ReadBinary<double>(Body(Variant(-36526), dtInt32), dtDate), 0.0);
  // All ones is the count -1, one microsecond before 2000-01-01. The split into day and time must
  // round down to get 1999-12-31 23:59:59.999999; cutting towards zero would leave a negative time
  // on the wrong day.
  TSQLTimeStamp TS = ReadBinary<TSQLTimeStamp>(Hex("ff ff ff ff ff ff ff ff"), dtSQLTimeStamp, 0, S);
  EXPECT_EQ(TS.Year, 1999);
  EXPECT_EQ(TS.Second, 59);
  EXPECT_EQ(TS.Fractions, 999999000u);
  TPgWireSettings F;
  F.IntegerDateTimes = false;
  // An infinity or a day the target cannot hold is refused, never moved to another day.
  struct TCase {
    const char *Bytes;
    Word DataType;
    bool IntegerDateTimes;
    const char16_t *Expected;
  };
  // The same eight bytes mean different things under the two settings, so each row names its own.
  // The count 80 00 00 00 00 00 00 01 is one above -infinity: divided by a day's microseconds it
  // is about -106751991.2, which rounds down to day -106751992.
  static const TCase Cases[] = {
      {"7f ff ff ff ff ff ff ff", dtDateTime, true,
       u"22008 Datetime field overflow: infinity is outside the range the target holds"},
      {"80 00 00 00 00 00 00 00", dtDateTime, true,
       u"22008 Datetime field overflow: -infinity is outside the range the target holds"},
      {"7f f0 00 00 00 00 00 00", dtDateTime, false,
       u"22008 Datetime field overflow: infinity is outside the range the target holds"},
      {"7f ff ff ff ff ff ff ff", dtSQLTimeStamp, true,
       u"22008 Datetime field overflow: infinity is outside the range the target holds"},
      {"80 00 00 00 00 00 00 00", dtSQLTimeStamp, true,
       u"22008 Datetime field overflow: -infinity is outside the range the target holds"},
      // A day of year 294263, near the last the server has.
      {"7f fe 7d 7d 9f 98 ef ff", dtSQLTimeStamp, true,
       u"22008 Datetime field overflow: 294263-07-23 is outside the range the target holds"},
      // Near the smallest 64-bit count (no infinity): its day is taken without overflow.
      {"80 00 00 00 00 00 00 01", dtSQLTimeStamp, true,
       u"22008 Datetime field overflow: day -106751992 is outside the range the target holds"},
      {"7f ff ff ff", dtDate, true, u"22008 Datetime field overflow: infinity is outside the range the target holds"},
      {"80 00 00 00", dtDate, true, u"22008 Datetime field overflow: -infinity is outside the range the target holds"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Bytes);
    TPgWireSettings W;
    W.IntegerDateTimes = C.IntegerDateTimes;
    EXPECT_EQ(CaughtState([&] { ReadBinary<TSQLTimeStamp>(Hex(C.Bytes), C.DataType, 0, W); }), C.Expected);
  }
  // Year 32767 is the last the time-stamp record holds.
  const Integer LastDay = TCustomPgTimeStamp::DateToDays(32767, 12, 31);
  const std::string Last = Body(Variant(static_cast<Int64>(LastDay) * TCustomPgTimeStamp::TicksPerDay), dtInt64);
  TS = ReadBinary<TSQLTimeStamp>(Last, dtSQLTimeStamp, 0, S);
  EXPECT_EQ(TS.Year, 32767);
  EXPECT_EQ(TS.Month, 12);
  EXPECT_EQ(TS.Day, 31);
  const std::string After = Body(Variant(static_cast<Int64>(LastDay + 1) * TCustomPgTimeStamp::TicksPerDay), dtInt64);
  EXPECT_EQ(CaughtState([&] { ReadBinary<TSQLTimeStamp>(After, dtSQLTimeStamp, 0, S); }),
            u"22008 Datetime field overflow: 32768-01-01 is outside the range the target holds");
  // A day before the common era is kept (here 0739-02-03 BC).
  EXPECT_EQ(ReadBinary<double>(Hex("ff f0 bd c0"), dtDate, 0, S),
            TCustomPgTimeStamp::PgEpochDateTime + TCustomPgTimeStamp::DateToDays(-739, 2, 3));
  {
    // The same bytes that were refused for a record above are accepted here, because the object
    // has a state for infinity. The sub type is what marks the value as having a time zone.
    TSlot<TPgTimeStamp> Slot;
    TSource Src(Hex("7f ff ff ff ff ff ff ff"));
    Integer Size = 8;
    TPgBinaryConverter::ReadValue(Src.Provider, Size, Slot.Dest(), dtPgTimeStamp, dtPgTimeStampTZ, false, S);
    EXPECT_TRUE(Slot.Obj->IsPosInfinity()) << "the value object holds an infinity";
    EXPECT_TRUE(Slot.Obj->HasTimeZone());
  }
}

TEST(PgBinaryConverter, NumericTargets) {
  const std::string Big = Body(Variant(u"123456789012345.6789"), dtPgNumeric);
  // Scaled by 10000 the number has 19 digits, more than the 53 bits of a double can carry, so a
  // reader that went through floating point would change the last ones.
  EXPECT_EQ(ReadBinary<Int64>(Big, dtBCD), 1234567890123456789) << "every digit is kept";
  // -0.00015 scales to -1.5 and is cut to -1, the same direction as in the text reader.
  EXPECT_EQ(ReadBinary<Int64>(Body(Variant(u"-0.00015"), dtPgNumeric), dtBCD), -1);
  // The negative limit is one larger in magnitude than the positive one. The scaled
  // 9223372036854775808 is therefore valid with a minus and refused without it.
  EXPECT_EQ(ReadBinary<Int64>(Body(Variant(u"-922337203685477.5808"), dtPgNumeric), dtBCD),
            std::numeric_limits<Int64>::min());
  EXPECT_EQ(CaughtState([&] { ReadBinary<Int64>(Body(Variant(u"922337203685477.5808"), dtPgNumeric), dtBCD); }),
            u"22003 Numeric value out of range: the value does not fit 64 bits");
  EXPECT_EQ(CaughtState([&] { ReadBinary<Int64>(Body(Variant(u"1e30"), dtPgNumeric), dtBCD); }),
            u"22003 Numeric value out of range: the value does not fit 64 bits");
  struct TCase {
    const char16_t *Text;
    const char16_t *Bcd;
  };
  // Numerics travel in groups of four decimal digits, so the cases put zeros where groups can lose
  // them: a whole zero group inside 10000.5, leading zeros within a group in -0.05, and
  // 0.00000001, whose single digit sits in the second group after the point.
  static const TCase Cases[] = {
      {u"10000.5", u"10000.5"}, {u"-0.05", u"-0.05"},           {u"0", u"0"},
      {u"120000", u"120000"},   {u"0.00000001", u"0.00000001"}, {u"123456789012345.6789", u"123456789012345.6789"}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(BcdToStr(ReadBinary<TBcd>(Body(Variant(C.Text), dtPgNumeric), dtFMTBCD)), C.Bcd);
  }
  // The sub type says that the server's column is numeric while the target is an integer. A whole
  // number is converted, and 9000000000 needs the 64-bit path. A fraction, as in 1.5, is refused
  // instead of rounded.
  EXPECT_EQ(ReadBinary<SmallInt>(Body(Variant(u"-42"), dtPgNumeric), dtInt16, dtPgNumeric), -42);
  EXPECT_EQ(ReadBinary<Int64>(Body(Variant(u"9000000000"), dtPgNumeric), dtInt64, dtPgNumeric), 9000000000);
  EXPECT_DOUBLE_EQ(ReadBinary<double>(Body(Variant(u"2.5"), dtPgNumeric), dtFloat, dtPgNumeric), 2.5);
  EXPECT_EQ(Caught([&] { ReadBinary<Integer>(Body(Variant(u"1.5"), dtPgNumeric), dtInt32, dtPgNumeric); }),
            u"Cannot convert type");
}

// A numeric the target cannot hold is refused; the value object and a double keep it.
TEST(PgBinaryConverter, NumericsBeyondTheTargetAreRefused) {
  // 4,000 zeros after a 1: one group and the weight 1000.
  const std::string Huge = Hex("00 01 03 e8 00 00 00 00 00 01");
  const std::string NaN = Hex("00 00 00 00 c0 00 00 00");
  const std::string Tiny = Body(Variant(u"1e-101"), dtPgNumeric);
  // The most groups and the largest weight, the first or the last group 1: each group is
  // looked at once.
  const std::string Widest = Hex("ff ff 7f ff 00 00 00 00 00 01") + std::string(2 * 65534, '\0');
  const std::string WidestTiny = Hex("ff ff 7f ff 00 00 00 00") + std::string(2 * 65534, '\0') + Hex("00 01");
  // The count is 257 and the weight 256, so all groups lie before the point. The first gives one
  // digit and the other 256 give four each, 1025 in all, one more than the object takes.
  std::string Groups257 = Hex("01 01 01 00 00 00 00 00");
  for (int I = 0; I < 257; ++I) {
    Groups257 += Hex("00 01");
  }
  struct TCase {
    const char *Name;
    std::string Bytes;
    Word DataType;
    const char16_t *Expected;
  };
  // As an object the 4,001-digit value passes, though 257 groups do not: the object's limit
  // applies to the groups that are sent, not to the zeros the weight implies. The packed decimal
  // counts those zeros, because it would have to store them.
  const TCase Cases[] = {
      {"NaN as a packed decimal", NaN, dtFMTBCD, u"22003 Numeric value out of range: NaN has no decimal form"},
      {"NaN as a scaled integer", NaN, dtBCD, u"22003 Numeric value out of range: NaN has no decimal form"},
      {"infinity as an integer", Hex("00 00 00 00 d0 00 00 00"), dtInt64,
       u"22003 Numeric value out of range: Infinity has no decimal form"},
      {"4,001 digits", Huge, dtFMTBCD,
       u"22003 Numeric value out of range: more than 64 digits before the decimal point"},
      {"65 digits", Body(Variant(Utf8ToString("1" + std::string(64, '0'))), dtPgNumeric), dtFMTBCD,
       u"22003 Numeric value out of range: more than 64 digits before the decimal point"},
      {"a weight beyond the range", Hex("00 01 7f ff 00 00 00 00 00 01"), dtFMTBCD,
       u"22003 Numeric value out of range: more than 64 digits before the decimal point"},
      {"every digit past the room", Tiny, dtFMTBCD,
       u"22003 Numeric value out of range: no significant digit within the 63 decimal places"},
      {"4,001 digits as an object", Huge, dtPgNumeric, u"<none>"},
      {"257 groups as an object", Groups257, dtPgNumeric, u"22003 Numeric value out of range: more than 1024 digits"},
      {"65,535 groups as a scaled integer", Widest, dtBCD,
       u"22003 Numeric value out of range: the value does not fit 64 bits"},
      {"65,535 groups as a packed decimal", Widest, dtFMTBCD,
       u"22003 Numeric value out of range: more than 64 digits before the decimal point"},
      {"65,535 groups as an object", Widest, dtPgNumeric, u"22003 Numeric value out of range: more than 1024 digits"},
      {"a last group of power -32767 as a scaled integer", WidestTiny, dtBCD,
       u"22003 Numeric value out of range: no significant digit within the 4 decimal places"},
      {"a last group of power -32767 as a packed decimal", WidestTiny, dtFMTBCD,
       u"22003 Numeric value out of range: no significant digit within the 63 decimal places"},
      {"a whole number beyond 64 bits", Body(Variant(u"9223372036854775808"), dtPgNumeric), dtInt64,
       u"22003 Value is out of range: 9223372036854775808"},
      {"a whole number beyond 16 bits", Body(Variant(u"40000"), dtPgNumeric), dtInt16,
       u"22003 Numeric value out of range: 40000"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSlot<TPgNumeric> Slot;
    EXPECT_EQ(CaughtState([&] {
                TSource Src(C.Bytes);
                Integer Size = static_cast<Integer>(C.Bytes.size());
                // One buffer serves the various plain targets, sized and aligned for the largest
                // used here. The object target gets the slot's handle instead, so the choice of
                // Dest has to follow DataType.
                alignas(8) Byte Buf[64] = {};
                void *Dest = C.DataType == dtPgNumeric ? Slot.Dest() : Buf;
                TPgBinaryConverter::ReadValue(Src.Provider, Size, Dest, C.DataType, dtPgNumeric, false,
                                              TPgWireSettings());
              }),
              C.Expected);
  }
  // Fraction digits past the 63 places are cut, as a scale would cut them.
  const std::string Long = Body(Variant(Utf8ToString("0." + std::string(70, '3'))), dtPgNumeric);
  EXPECT_EQ(BcdToStr(ReadBinary<TBcd>(Long, dtFMTBCD)), Utf8ToString("0." + std::string(63, '3')));
  // Exactly 64 whole digits still fit; the 65-digit case in the table is the first refused.
  EXPECT_EQ(BcdToStr(ReadBinary<TBcd>(Body(Variant(Utf8ToString(std::string(64, '9'))), dtPgNumeric), dtFMTBCD)),
            Utf8ToString(std::string(64, '9')));
  EXPECT_TRUE(std::isnan(ReadBinary<double>(NaN, dtFloat, dtPgNumeric))) << "a double holds NaN";
}

// Every binary reader takes its value by the value's own length: a length the type cannot
// have is refused before a byte is read, and nothing past the value is read.
TEST(PgBinaryConverter, ValuesAreReadByTheirOwnLength) {
  struct TCase {
    const char *Bytes;
    Word DataType;
    Word SubDataType;
    const char16_t *Expected;
  };
  // Length alone does not decide. A time must lie between 0 and 24:00:00, so 14 1d d7 60 01, one
  // microsecond more, is malformed, and so is -1. A numeric of one group needs 8 + 2 = 10 bytes; a
  // count of 5 would need 18, a sign word of 12 34 is unknown, and the group 27 10 is 10000, one
  // above the limit.
  static const TCase Cases[] = {
      {"00 00 01", dtInt32, 0, u"08P01 Malformed integer value of 3 bytes from the server"},
      {"00 00 00 00 01", dtInt64, 0, u"08P01 Malformed integer value of 5 bytes from the server"},
      {"00", dtInt16, 0, u"08P01 Malformed integer value of 1 bytes from the server"},
      {"00 00 00", dtFloat, 0, u"08P01 Malformed float value of 3 bytes from the server"},
      {"00 00 00 00 00", dtSingle, 0, u"08P01 Malformed real value of 5 bytes from the server"},
      {"01 02", dtBool, 0, u"08P01 Malformed boolean value of 2 bytes from the server"},
      {"00 00 00", dtDate, 0, u"08P01 Malformed date value of 3 bytes from the server"},
      {"00 00 00 00 00 00 00", dtSQLTimeStamp, 0, u"08P01 Malformed timestamp value of 7 bytes from the server"},
      {"00 00 00 00 00 00 00 00", dtSQLTimeStamp, dtPgTimeTZ, u"08P01 Malformed time value of 8 bytes from the server"},
      {"00 00 00 00 00 00 00", dtDateTime, 0, u"08P01 Malformed timestamp value of 7 bytes from the server"},
      {"00 00 00 00 00 00 00", dtTime, 0, u"08P01 Malformed time value of 7 bytes from the server"},
      {"00 00 00 14 1d d7 60 01", dtTime, 0, u"08P01 Malformed time value of 8 bytes from the server"},
      {"ff ff ff ff ff ff ff ff", dtTime, 0, u"08P01 Malformed time value of 8 bytes from the server"},
      {"00 00 00", dtUInt32, 0, u"08P01 Malformed oid value of 3 bytes from the server"},
      {"00 00 00 00", dtCurrency, 0, u"08P01 Malformed money value of 4 bytes from the server"},
      {"00 01 02 03", dtGuid, 0, u"08P01 Malformed uuid value of 4 bytes from the server"},
      // A numeric whose digit count says more groups than its length holds, or fewer.
      {"00 05 00 00 00 00 00 00 00 01", dtFMTBCD, dtPgNumeric,
       u"08P01 Malformed numeric value of 10 bytes from the server"},
      {"ff ff 00 00 00 00 00 00", dtFloat, dtPgNumeric, u"08P01 Malformed numeric value of 8 bytes from the server"},
      {"00 00 00 00 00 00 00 00 00 01", dtBCD, dtPgNumeric,
       u"08P01 Malformed numeric value of 10 bytes from the server"},
      {"00 01 00 00", dtFMTBCD, dtPgNumeric, u"08P01 Malformed numeric value of 4 bytes from the server"},
      {"00 00 00 00 12 34 00 00", dtFMTBCD, dtPgNumeric, u"08P01 Malformed numeric value of 8 bytes from the server"},
      {"00 01 00 00 00 00 00 00 27 10", dtFMTBCD, dtPgNumeric,
       u"08P01 Malformed numeric value from the server: a digit group above 9999"},
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", dtPgInterval, 0,
       u"08P01 Malformed interval value of 15 bytes from the server"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Bytes);
    // A sentinel follows the value: a reader that runs on would take it.
    const std::string Value = Hex(C.Bytes);
    TSource Src(Value + "SENTINEL");
    TSlot<TPgInterval> Slot;
    alignas(8) Byte Buf[64] = {};
    void *Dest = C.DataType == dtPgInterval ? Slot.Dest() : Buf;
    Integer Size = static_cast<Integer>(Value.size());
    EXPECT_EQ(CaughtState([&] {
                TPgBinaryConverter::ReadValue(Src.Provider, Size, Dest, C.DataType, C.SubDataType, false,
                                              TPgWireSettings());
              }),
              C.Expected);
    // The count comes from the connection, so it also catches a reader that took bytes of the
    // sentinel and then raised the expected error.
    EXPECT_LE(Src.Net.ReceivedCount(), static_cast<Int64>(Value.size())) << "read past the value";
  }
  // Geometric values: the point count must match the length.
  const TCase Geometric[] = {
      {"00 00 00 00 00 00 00 00", dtPgPoint, 0, u"08P01 Malformed point value of 8 bytes from the server"},
      {"00 00 00 00 00 00 00 00", dtPgBox, 0, u"08P01 Malformed box value of 8 bytes from the server"},
      {"00 00 00 02 00 00 00 00", dtPgPolygon, 0, u"08P01 Malformed polygon value of 8 bytes from the server"},
      {"01 00 00", dtPgPath, 0, u"08P01 Malformed path value of 3 bytes from the server"},
  };
  for (const TCase &C : Geometric) {
    SCOPED_TRACE(C.Bytes);
    const std::string Value = Hex(C.Bytes);
    TSource Src(Value + "SENTINEL");
    // The casts give the branches of the conditional a common pointer type, which the compiler
    // would not find between two sibling classes. The class has to match DataType, because the
    // reader sees nothing but the handle.
    TPgSharedObject *Obj = C.DataType == dtPgPoint     ? static_cast<TPgSharedObject *>(new TPgPoint)
                           : C.DataType == dtPgBox     ? new TPgBox
                           : C.DataType == dtPgPolygon ? static_cast<TPgSharedObject *>(new TPgPolygon)
                                                       : new TPgPath;
    void *Handle = Obj->GCHandle();
    Integer Size = static_cast<Integer>(Value.size());
    EXPECT_EQ(CaughtState([&] {
                TPgBinaryConverter::ReadValue(Src.Provider, Size, &Handle, C.DataType, 0, false, TPgWireSettings());
              }),
              C.Expected);
    EXPECT_LE(Src.Net.ReceivedCount(), static_cast<Int64>(Value.size()));
    // The object is made by hand instead of in a TSlot, since its class depends on the row, and so
    // its reference has to be given back here.
    Obj->Release();
  }
}

// A binary numeric read as a double is the nearest double, the same the text form gives.
TEST(PgBinaryConverter, NumericToNearestDouble) {
  // Several texts have more digits than a double holds. Adding up groups in floating point would
  // round more than once and could miss the nearest value by a bit.
  static const char *const Texts[] = {"0.1",
                                      "-12345678901234.5678",
                                      "1234567890123456789012345678.0123456789",
                                      "0.0001",
                                      "99999999.99999999",
                                      "-0.3",
                                      "1e-300",
                                      "0"};
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    const double Binary = ReadBinary<double>(Body(Variant(Utf8ToString(T)), dtPgNumeric), dtFloat, dtPgNumeric);
    // The comparisons are exact on purpose: a tolerance would hide an error in the last bit. The
    // second one ties the binary form to the text form, so a column reads the same whichever
    // format the server uses.
    EXPECT_EQ(Binary, std::strtod(T, nullptr));
    EXPECT_EQ(Binary, ReadText<double>(T, dtFloat));
  }
  EXPECT_TRUE(std::isnan(ReadBinary<double>(Body(Variant(u"NaN"), dtPgNumeric), dtFloat, dtPgNumeric)));
  // Numeric infinities (8 groups of header: no digits, the sign word says which).
  EXPECT_EQ(ReadBinary<double>(Hex("00 00 00 00 d0 00 00 00"), dtFloat, dtPgNumeric),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadBinary<double>(Hex("00 00 00 00 f0 00 00 00"), dtFloat, dtPgNumeric),
            -std::numeric_limits<double>::infinity());
  // 1e400 overflows a double; 1e-400 underflows it.
  EXPECT_EQ(ReadBinary<double>(Hex("00 01 00 64 00 00 00 00 00 01"), dtFloat, dtPgNumeric),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(ReadBinary<double>(Hex("00 01 ff 9c 00 00 00 00 00 01"), dtFloat, dtPgNumeric), 0.0);
}

TEST(PgBinaryConverter, ReadsWhatItWrites) {
  EXPECT_DOUBLE_EQ(ReadBinary<double>(Body(Variant::FromCurrency(12345600), dtCurrency), dtCurrency), 1234.56);
  // Four bytes keep the single nearest to 0.1. Read into a double, the value is that single
  // widened, about 0.10000000149, so the comparison is with 0.1f and not with 0.1.
  EXPECT_EQ(ReadBinary<float>(Body(Variant(0.1), dtFloat, dtPgReal), dtSingle), 0.1f);
  EXPECT_EQ(ReadBinary<double>(Body(Variant(0.1), dtFloat, dtPgReal), dtFloat, dtPgReal), static_cast<double>(0.1f));
  {
    char Buf[40];
    TSource Src(Body(Variant(u"{00112233-4455-6677-8899-AABBCCDDEEFF}"), dtGuid));
    Integer Size = 16;
    TPgWireSettings S;
    TPgBinaryConverter::ReadValue(Src.Provider, Size, Buf, dtGuid, 0, false, S);
    // The 16 bytes hold no trace of how the value was spelled: braces and capitals go in, and
    // lower case without braces comes out, 36 characters and a terminator in the buffer of 40.
    EXPECT_EQ(std::string(Buf), "00112233-4455-6677-8899-aabbccddeeff");
  }
  {
    TSlot<TPgInterval> Slot;
    // The signs must survive separately: -1 years becomes -12 months, the days stay positive, and
    // the quarter second is sent as -250000 microseconds.
    const std::string B = Body(Variant(u"-1 years 2 days -00:00:00.25"), dtPgInterval);
    TSource Src(B);
    Integer Size = 16;
    TPgBinaryConverter::ReadValue(Src.Provider, Size, Slot.Dest(), dtPgInterval, 0, false, TPgWireSettings());
    EXPECT_EQ(Slot.Obj->MonthsFull(), -12);
    EXPECT_EQ(Slot.Obj->Days(), 2);
    EXPECT_DOUBLE_EQ(Slot.Obj->SecondsFull(), -0.25);
  }
  {
    TSlot<TBlob> Slot;
    // Writing puts a version byte before the JSON text, so B has eight bytes for seven characters.
    // The blob must end up without it, or the byte would appear at the start of the document.
    const std::string B = Body(Variant(u"{\"a\":1}"), dtMemo, dtPgJsonb);
    TSource Src(B);
    // The size argument has to be a variable the reader can refer to. The temporary Integer
    // provides one and lives until the end of the full expression, which covers the call.
    TPgBinaryConverter::ReadValue(Src.Provider, *std::make_unique<Integer>(static_cast<Integer>(B.size())), Slot.Dest(),
                                  dtMemo, dtPgJsonb, false, TPgWireSettings());
    EXPECT_EQ(Slot.Obj->AsAnsiString(), "{\"a\":1}");
  }
}

}  // namespace
}  // namespace qn
