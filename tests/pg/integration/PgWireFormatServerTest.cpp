// The wire formats against the real server over the extended protocol: each value is
// bound as a binary parameter of "SELECT $1::type", the row is asked for once in text and
// once in binary format, and both readings are compared with each other and the value.
// The messages (Parse, Bind, Execute, Sync) are built on the engine's message buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "pg/PgBinaryConverter.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgNumeric.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgTextConverter.h"
#include "pg/PgTimeStamp.h"
#include "rowstore/Blob.h"
#include "rowstore/MemUtils.h"
#include "runtime/SysUtils.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

// The protocol's format codes: RoundTrip sends them as Int16 in Bind, once for the parameter and
// once for the result column.
constexpr Word FormatText = 0;
constexpr Word FormatBinary = 1;

// TReader: reads the one column (Size bytes, Size -1 for NULL) in the given format.
using TReader = std::function<void(TPgBufferProvider &Source, Integer Size, bool Binary)>;

// Each test gets its own connection and server settings. The readers built by Scalar and Object
// hold FSettings by reference, so they must not outlive the fixture.
class PgWireFormatServer : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // After a skip or fatal failure in the base set-up, FProtocol stays null. TearDown tests for
    // that before it disconnects.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    // The plain PostgreSQL role: bytea and uuid are PostgreSQL's, not Redshift's.
    FProtocol = std::make_unique<TPgSQLProtocol30>();
    FProtocol->Connect(Utf8ToString(Server().Host), Server().Port, 15, Utf8ToString(Server().Database),
                       Utf8ToString(Server().Plain.User), Utf8ToString(Server().Plain.Password), String(),
                       TIPVersion::ivIPv4);
    // The setting decides how binary times are laid out: 64-bit microsecond counts when on,
    // doubles otherwise. It has to be taken from the connected server before a binary time is
    // written or read.
    FSettings.IntegerDateTimes = FProtocol->GetServerParameter(u"integer_datetimes") == u"on";
    // The compat version() answers 8.0.2; the server itself sends 64-bit money.
    FSettings.MajorServerVersion = 15;
  }
  void TearDown() override {
    if (FProtocol) {
      FProtocol->Disconnect();
    }
  }

  static void Str(TPgSQLNet &Net, const char *Text) { Net.WriteAnsiString(Text); }

  // RoundTrip: binds Value (written by the binary writer as DataType/SubDataType, in the
  // binary format unless AsText) to "SELECT $1::Type" and reads the row in text, then in
  // binary format.
  void RoundTrip(const char *Type, Cardinal OID, const Variant &Value, Word DataType, Word SubDataType,
                 const TReader &Read, bool AsText = false) {
    // Parse, both Bind/Execute pairs and the Sync go into the send buffer and leave with the
    // single FlushSend. The answers are read only after that, in the same order.
    TPgSQLNet &Net = FProtocol->Net();
    const std::string SQL = std::string("SELECT $1::") + Type;
    Net.WriteAnsiChar('P');
    Net.EnterSizeBlock();
    // The empty name selects the unnamed statement; in Bind the two empty names are portal and
    // statement. A later RoundTrip may parse the unnamed statement again without closing it.
    Str(Net, "");
    Str(Net, SQL.c_str());
    Net.WriteInt16(1);
    // The parameter type is declared here, so the server does not infer it from the cast.
    Net.WriteCardinal(OID);
    Net.LeaveSizeBlock(true);
    // Text must come before binary: the receive loop knows a row's format only by its position,
    // taking row 0 as text and row 1 as binary.
    for (Word ResultFormat : {FormatText, FormatBinary}) {
      Net.WriteAnsiChar('B');
      Net.EnterSizeBlock();
      Str(Net, "");
      Str(Net, "");
      Net.WriteInt16(1);
      Net.WriteInt16(static_cast<SmallInt>(AsText ? FormatText : FormatBinary));
      Net.WriteInt16(1);
      // Bind wants a size word before the value. Nothing here writes one, so WriteValue has to
      // supply both size and value.
      TPgBinaryConverter::WriteValue(Value, Net, DataType, SubDataType, FSettings, !AsText);
      Net.WriteInt16(1);
      Net.WriteInt16(static_cast<SmallInt>(ResultFormat));
      Net.LeaveSizeBlock(true);
      Net.WriteAnsiChar('E');
      Net.EnterSizeBlock();
      Str(Net, "");
      // A row limit of zero asks for the complete result.
      Net.WriteInt32(0);
      Net.LeaveSizeBlock(true);
    }
    // Sync has no body, so its length is 4, the length word alone. One Sync covers both
    // executions: after an error the server skips ahead to it and still sends a single
    // ReadyForQuery, which ends the loop below.
    Net.WriteAnsiChar('S');
    Net.WriteInt32(4);
    Net.FlushSend();

    int Rows = 0;
    String Error;
    for (;;) {
      const char MsgType = static_cast<char>(Net.ReadByte());
      const Integer Length = Net.ReadInt32();
      if (MsgType == 'D') {
        ASSERT_EQ(Net.ReadInt16(), 1);
        const Integer Size = Net.ReadInt32();
        // The byte count is taken on both sides of the reader. A reader that took too few or too
        // many bytes would put the next message header out of step. For NULL the size is -1 and no
        // bytes follow, so 0 is expected.
        const Int64 Before = Net.ReceivedCount();
        Read(FProtocol->BufferProvider(), Size, Rows == 1);
        EXPECT_EQ(Net.ReceivedCount() - Before, Size < 0 ? 0 : Size) << "the reader consumes the value";
        ++Rows;
        continue;
      }
      // The error is kept, not asserted on here, so that the loop runs on to ReadyForQuery and
      // leaves the connection at a message boundary.
      if (MsgType == 'E') {
        Error = Utf8ToString(Net.ReadAnsiString(Length - 4));
        continue;
      }
      // Other messages, such as ParseComplete, BindComplete and CommandComplete, are dropped by
      // their length, which counts its own four bytes. The status byte of 'Z' is consumed here
      // too, before the loop ends.
      Net.FlushReceive(Length - 4);
      if (MsgType == 'Z') {
        break;
      }
    }
    EXPECT_EQ(Error, String());
    EXPECT_EQ(Rows, 2);
  }

  std::unique_ptr<TPgSQLProtocol30> FProtocol;
  TPgWireSettings FSettings;
};

// Scalar kinds read straight into a slot of type T.
template <class T>
TReader Scalar(Word DataType, Word SubDataType, const TPgWireSettings &S, T (&Out)[2]) {
  // Out and S are captured by reference and must live until RoundTrip returns; the type codes are
  // copied. A failed ASSERT in here leaves only the reader, not RoundTrip.
  return [=, &Out, &S](TPgBufferProvider &Src, Integer Size, bool Binary) {
    ASSERT_GE(Size, 0);
    T V{};
    if (Binary) {
      TPgBinaryConverter::ReadValue(Src, Size, &V, DataType, SubDataType, false, S);
    } else {
      TPgTextConverter::ReadValue(Src, Size, &V, DataType, SubDataType, false, S);
    }
    // Slot 0 holds the text reading and slot 1 the binary one, in all readers of these tests.
    Out[Binary ? 1 : 0] = V;
  };
}

// Objects read into a value object; the result is its text (and the object itself).
template <class T>
TReader Object(Word DataType, Word SubDataType, const TPgWireSettings &S, String (&Out)[2],
               std::function<void(T &, bool)> Check = nullptr) {
  return [=, &Out, &S](TPgBufferProvider &Src, Integer Size, bool Binary) {
    ASSERT_GE(Size, 0);
    T *Obj = new T();
    // ReadValue gets the address of the handle, not of the object: the slot holds a handle through
    // which the existing object is filled.
    void *Handle = Obj->GCHandle();
    if (Binary) {
      TPgBinaryConverter::ReadValue(Src, Size, &Handle, DataType, SubDataType, false, S);
    } else {
      TPgTextConverter::ReadValue(Src, Size, &Handle, DataType, SubDataType, false, S);
    }
    // Blobs are compared as hexadecimal, two characters per byte, so that zero bytes and bytes
    // that are no valid text still show up in the result. The string is sized before BinToHexW
    // writes into it.
    if constexpr (std::is_base_of_v<TBlob, T>) {
      const TBytes B = Obj->AsBytes();
      String Hex(B.size() * 2, u' ');
      BinToHexW(B.data(), Hex.data(), static_cast<Integer>(B.size()));
      Out[Binary ? 1 : 0] = Hex;
    } else {
      Out[Binary ? 1 : 0] = Obj->AsString();
    }
    if (Check) {
      Check(*Obj, Binary);
    }
    // The reference from new is given back here, after Check has run, so Check must not keep the
    // object.
    Obj->Release();
  };
}

TEST_F(PgWireFormatServer, ScalarsRoundTripInTextAndBinary) {
  {
    SmallInt R[2];
    RoundTrip("int2", 21, Variant(-12345), dtInt16, 0, Scalar(dtInt16, 0, FSettings, R));
    EXPECT_EQ(R[0], -12345);
    EXPECT_EQ(R[1], -12345);
  }
  {
    Integer R[2];
    RoundTrip("int4", 23, Variant(-2000000000), dtInt32, 0, Scalar(dtInt32, 0, FSettings, R));
    EXPECT_EQ(R[0], -2000000000);
    EXPECT_EQ(R[1], -2000000000);
  }
  {
    Int64 R[2];
    RoundTrip("int8", 20, Variant(static_cast<Int64>(-9000000000000000000)), dtInt64, 0,
              Scalar(dtInt64, 0, FSettings, R));
    EXPECT_EQ(R[0], -9000000000000000000);
    EXPECT_EQ(R[1], -9000000000000000000);
  }
  {
    // A real column fetched as a single, read from both forms.
    float R[2];
    // 0.1 has no exact binary form, so the expected value is the single 0.1f; the double 0.1 would
    // not compare equal.
    RoundTrip("float4", 700, Variant(0.1), dtFloat, dtPgReal, Scalar(dtSingle, 0, FSettings, R));
    EXPECT_EQ(R[0], 0.1f);
    EXPECT_EQ(R[1], 0.1f);
    double D[2];
    // 2.5 is exact in single precision, so widening the column to double loses nothing and plain
    // equality holds.
    RoundTrip("float4", 700, Variant(2.5), dtFloat, dtPgReal, Scalar(dtFloat, dtPgReal, FSettings, D));
    EXPECT_EQ(D[0], 2.5);
    EXPECT_EQ(D[1], 2.5);
  }
  {
    double R[2];
    // The value has 17 significant digits, so a text form that dropped digits would fail the exact
    // comparison.
    RoundTrip("float8", 701, Variant(-1.2345678901234567e-300), dtFloat, 0, Scalar(dtFloat, 0, FSettings, R));
    EXPECT_EQ(R[0], -1.2345678901234567e-300);
    EXPECT_EQ(R[1], -1.2345678901234567e-300);
    RoundTrip("float8", 701, Variant(-std::numeric_limits<double>::infinity()), dtFloat, 0,
              Scalar(dtFloat, 0, FSettings, R));
    EXPECT_EQ(R[0], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(R[1], -std::numeric_limits<double>::infinity());
  }
  {
    SmallInt R[2];
    RoundTrip("bool", 16, Variant(true), dtBool, 0, Scalar(dtBool, 0, FSettings, R));
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(R[1], 1);
  }
  {
    double R[2];
    // The currency argument counts ten-thousandths: -123456789 is -12345.6789, which money's two
    // decimals turn into -12345.68.
    RoundTrip("money", 790, Variant::FromCurrency(-123456789), dtCurrency, 0, Scalar(dtCurrency, 0, FSettings, R));
    EXPECT_DOUBLE_EQ(R[0], -12345.68) << "ties to even, then hundredths";
    EXPECT_DOUBLE_EQ(R[1], -12345.68);
  }
}

TEST_F(PgWireFormatServer, NumericsRoundTripIntoEachTarget) {
  // The values cover zero, digits on both sides of the point, leading zeros after the point, a
  // large exponent and NaN.
  const char16_t *Values[] = {u"0", u"-123456789012345.6789", u"0.000012345", u"1e20", u"NaN"};
  for (const char16_t *Text : Values) {
    SCOPED_TRACE(StringToUtf8(Text));
    String R[2];
    RoundTrip("numeric", 1700, Variant(Text), dtPgNumeric, 0, Object<TPgNumeric>(dtPgNumeric, 0, FSettings, R));
    EXPECT_EQ(R[0], R[1]);
    // Agreement of the two readings is not enough, since both could be wrong alike; the text
    // parsed locally is the third witness.
    EXPECT_EQ(R[0], TPgNumeric(StringView(Text)).AsString());
  }
  {
    TBcd R[2];
    RoundTrip("numeric", 1700, Variant(u"-98765.4321"), dtPgNumeric, 0, Scalar(dtFMTBCD, 0, FSettings, R));
    EXPECT_EQ(BcdToStr(R[0]), u"-98765.4321");
    EXPECT_EQ(BcdToStr(R[1]), u"-98765.4321");
  }
  {
    Int64 R[2];
    // A dtBCD slot is an Int64 in ten-thousandths, so -98765.4321 reads as -987654321. The dtInt64
    // case below stores the whole number unscaled.
    RoundTrip("numeric", 1700, Variant(u"-98765.4321"), dtPgNumeric, 0, Scalar(dtBCD, 0, FSettings, R));
    EXPECT_EQ(R[0], -987654321);
    EXPECT_EQ(R[1], -987654321);
    RoundTrip("numeric", 1700, Variant(static_cast<Int64>(1234567890123)), dtPgNumeric, 0,
              Scalar(dtInt64, dtPgNumeric, FSettings, R));
    EXPECT_EQ(R[0], 1234567890123);
    EXPECT_EQ(R[1], 1234567890123);
  }
  {
    double R[2];
    // 0.375 is 3/8 and exact in binary, which allows plain equality after the trip through decimal
    // digits.
    RoundTrip("numeric", 1700, Variant(0.375), dtFloat, dtPgNumeric, Scalar(dtFloat, dtPgNumeric, FSettings, R));
    EXPECT_EQ(R[0], 0.375);
    EXPECT_EQ(R[1], 0.375);
  }
}

TEST_F(PgWireFormatServer, DatesTimesAndIntervalsRoundTrip) {
  {
    double R[2];
    RoundTrip("date", 1082, Variant::FromDate(45000.0), dtDate, 0, Scalar(dtDate, 0, FSettings, R));
    EXPECT_EQ(R[0], 45000.0);
    EXPECT_EQ(R[1], 45000.0);
    RoundTrip("time", 1083, Variant(u"13:14:15.25"), dtTime, 0, Scalar(dtTime, 0, FSettings, R));
    // Times are fractions of a day: 13:14:15.25 is 47655.25 seconds, divided by 86400.
    EXPECT_DOUBLE_EQ(R[0], (13 * 3600 + 14 * 60 + 15.25) / 86400);
    EXPECT_DOUBLE_EQ(R[1], R[0]);
    // The offset is not applied to the result: 13:14:15+02 is expected back as the clock time
    // 13:14:15.
    RoundTrip("timetz", 1266, Variant(u"13:14:15+02"), dtPgTimeTZ, 0, Scalar(dtTime, dtPgTimeTZ, FSettings, R));
    EXPECT_DOUBLE_EQ(R[0], (13 * 3600 + 14 * 60 + 15) / 86400.0);
    EXPECT_DOUBLE_EQ(R[1], R[0]);
  }
  {
    TSQLTimeStamp R[2];
    RoundTrip("timestamp", 1114, Variant(u"2024-02-29 23:59:59.123456"), dtDateTime, 0,
              Scalar(dtSQLTimeStamp, 0, FSettings, R));
    for (const TSQLTimeStamp &T : R) {
      EXPECT_EQ(T.Year, 2024);
      EXPECT_EQ(T.Month, 2);
      EXPECT_EQ(T.Day, 29);
      EXPECT_EQ(T.Hour, 23);
      // Fractions counts nanoseconds, so .123456 seconds becomes 123456000.
      EXPECT_EQ(T.Fractions, 123456000u);
    }
    // timestamptz: written from local time as UTC, read back into local time.
    RoundTrip("timestamptz", 1184, Variant(u"1999-12-31 22:30:00"), dtPgTimeStampTZ, 0,
              Scalar(dtSQLTimeStamp, dtPgTimeStampTZ, FSettings, R));
    for (const TSQLTimeStamp &T : R) {
      EXPECT_EQ(T.Year, 1999);
      EXPECT_EQ(T.Hour, 22);
      EXPECT_EQ(T.Minute, 30);
    }
  }
  {
    String R[2];
    // 2000-01-01 is the zero point of PostgreSQL's binary timestamps; 1850 lies before it and
    // gives a negative count with a fraction. The infinities are special values, for which only
    // Ticks is compared.
    const char16_t *Stamps[] = {u"2000-01-01 00:00:00", u"infinity", u"-infinity", u"1850-06-01 12:00:00.5"};
    for (const char16_t *Text : Stamps) {
      SCOPED_TRACE(StringToUtf8(Text));
      TPgTimeStamp Expected;
      Expected.SetAsString(Text);
      RoundTrip("timestamp", 1114, Variant(Text), dtPgTimeStamp, 0,
                Object<TPgTimeStamp>(dtPgTimeStamp, 0, FSettings, R, [&](TPgTimeStamp &T, bool) {
                  EXPECT_EQ(T.Ticks(), Expected.Ticks());
                  if (!Expected.IsInfinity()) {
                    EXPECT_EQ(T.Days(), Expected.Days());
                  }
                }));
      EXPECT_EQ(R[0], R[1]);
    }
  }
  {
    // The server's own interval text (postgres style) and the binary form agree.
    const char16_t *Intervals[] = {u"1 year 2 mons 3 days 04:05:06.5", u"-1 years +2 mons -3 days 00:00:00.000001",
                                   u"-00:00:01", u"100000 days"};
    for (const char16_t *Text : Intervals) {
      SCOPED_TRACE(StringToUtf8(Text));
      Integer M = 0;
      Integer D = 0;
      double S = 0;
      TPgInterval::FromString(Text, M, D, S);
      String R[2];
      RoundTrip("interval", 1186, Variant(Text), dtPgInterval, 0,
                Object<TPgInterval>(dtPgInterval, 0, FSettings, R, [&](TPgInterval &I, bool) {
                  EXPECT_EQ(I.MonthsFull(), M);
                  EXPECT_EQ(I.Days(), D);
                  // The tolerance absorbs rounding in a double but is far below one microsecond,
                  // the smallest step in the list.
                  EXPECT_NEAR(I.SecondsFull(), S, 1e-9);
                }));
      EXPECT_EQ(R[0], R[1]);
    }
  }
}

TEST_F(PgWireFormatServer, BytesTextJsonUuidAndGeometryRoundTrip) {
  {
    String R[2];
    // A zero byte, a backslash, a quote and a byte above 127 are the ones that escaping or text
    // handling would change.
    TBytes Bytes = {0x00, 0x5C, 0x27, 0xFF, 0x41};
    RoundTrip("bytea", 17, Variant(Bytes), dtBlob, 0, Object<TBlob>(dtBlob, 0, FSettings, R));
    EXPECT_EQ(R[0], u"005C27FF41");
    EXPECT_EQ(R[1], u"005C27FF41");
  }
  {
    String R[2];
    auto Check = [](TBlob &B, bool) { EXPECT_EQ(B.AsAnsiString(), "{\"a\": [1, \"\xC3\xA9\"]}"); };
    RoundTrip("jsonb", 3802, Variant(u"{\"a\":[1,\"\\u00e9\"]}"), dtMemo, dtPgJsonb,
              Object<TBlob>(dtMemo, dtPgJsonb, FSettings, R, Check));
    EXPECT_EQ(R[0], R[1]);
    RoundTrip("text", 25, Variant(u"caf\u00e9 'q' \\"), dtMemo, 0,
              Object<TBlob>(dtMemo, 0, FSettings, R,
                            [](TBlob &B, bool) { EXPECT_EQ(B.AsWideString(), u"caf\u00e9 'q' \\"); }));
  }
  {
    char R[2][40];
    const char16_t *Guid = u"{00112233-4455-6677-8899-AABBCCDDEEFF}";
    // Only the readers use this copy with braces switched on; RoundTrip still writes the parameter
    // with FSettings.
    TPgWireSettings S = FSettings;
    S.UuidWithBraces = true;
    RoundTrip("uuid", 2950, Variant(Guid), dtGuid, 0, [&](TPgBufferProvider &Src, Integer Size, bool Binary) {
      if (Binary) {
        TPgBinaryConverter::ReadValue(Src, Size, R[1], dtGuid, 0, false, S);
      } else {
        TPgTextConverter::ReadValue(Src, Size, R[0], dtGuid, 0, false, S);
      }
      // The wire size is 36 in text and 16 in binary, so 38 (36 characters and two braces) can
      // only have been stored into Size by ReadValue. Size is the lambda's own copy, so
      // RoundTrip's byte count still uses the wire size.
      EXPECT_EQ(Size, 38);
    });
    EXPECT_STREQ(R[0], "{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_STREQ(R[1], R[0]);
  }
  struct TGeo {
    const char *Type;
    Cardinal OID;
    Word DataType;
    const char16_t *Text;
  };
  static const TGeo Geo[] = {{"point", 600, dtPgPoint, u"(1.5,-2)"},
                             {"lseg", 601, dtPgLSeg, u"[(0,0),(1,1)]"},
                             {"box", 603, dtPgBox, u"(2,2),(0,0)"},
                             {"path", 602, dtPgPath, u"[(0,0),(1,1),(2,0)]"},
                             {"polygon", 604, dtPgPolygon, u"((0,0),(1,1),(2,0))"},
                             {"circle", 718, dtPgCircle, u"<(1,2),3>"},
                             {"line", 628, dtPgLine, u"{1,-1,0}"}};
  for (const TGeo &G : Geo) {
    SCOPED_TRACE(G.Type);
    String R[2];
    // Tag is a null pointer that only carries the class to the generic lambda; it is not
    // dereferenced.
    auto Run = [&](auto *Tag) {
      using T = std::remove_pointer_t<decltype(Tag)>;
      RoundTrip(G.Type, G.OID, Variant(G.Text), G.DataType, 0, Object<T>(G.DataType, 0, FSettings, R));
      T Expected;
      Expected.SetAsString(G.Text);
      EXPECT_EQ(R[0], Expected.AsString());
    };
    switch (G.DataType) {
      case dtPgPoint:
        Run(static_cast<TPgPoint *>(nullptr));
        break;
      case dtPgLSeg:
        Run(static_cast<TPgLSeg *>(nullptr));
        break;
      case dtPgBox:
        Run(static_cast<TPgBox *>(nullptr));
        break;
      case dtPgPath:
        Run(static_cast<TPgPath *>(nullptr));
        break;
      case dtPgPolygon:
        Run(static_cast<TPgPolygon *>(nullptr));
        break;
      case dtPgCircle:
        Run(static_cast<TPgCircle *>(nullptr));
        break;
      // Line is handled as the default, so a new kind in the table needs its own case or it would
      // be read as a TPgLine.
      default:
        Run(static_cast<TPgLine *>(nullptr));
        break;
    }
    EXPECT_EQ(R[0], R[1]);
  }
}

}  // namespace
}  // namespace qn
