// The PostgreSQL record set against the real server: typed rows in binary and text
// format, NULLs, the block and read-ahead sizes seen in the server's statement log, the
// background reader outside a transaction and portal resume inside one, statements
// without rows, a server error in the middle of a fetch and the result sets of one
// simple query. psql writes the tables, so what is read back is checked against what a
// second client stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/RkFunctions.h"
#include "base/SharedObject.h"
#include "pg/PgClasses.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgInterval.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLReader.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLTransaction.h"
#include "rowstore/Blob.h"
#include "rowstore/Marshal.h"
#include "runtime/DateUtils.h"
#include "runtime/SqlTimSt.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string Utf8(const String &S) { return StringToUtf8(S); }

long ResidentKiB() {
  std::FILE *F = std::fopen("/proc/self/status", "r");
  if (F == nullptr) {
    return 0;
  }
  char Line[256];
  long Value = 0;
  while (std::fgets(Line, sizeof(Line), F) != nullptr) {
    if (std::strncmp(Line, "VmRSS:", 6) == 0) {
      Value = std::strtol(Line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(F);
  return Value;
}

class PgRecordSet : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Scram.User));
    C->SetPassword(Utf8ToString(Server().Scram.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prRedshiftConnection, true);
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    C->SetProp(prAutoCommit, true);
    C->Connect(String());
  }

  // Make: a record set on the connection, forward-only in blocks unless FetchAll is asked.
  std::unique_ptr<TPgSQLRecordSet> Make(const String &SQL, Integer FetchRows = 25, bool FetchAll = false) {
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetProp(prFetchAll, FetchAll);
    R->SetProp(prFetchRows, FetchRows);
    R->SetSQL(SQL);
    return R;
  }

  void Psql(const std::string &SQL) {
    const test::TPsqlResult Res = test::RunPsql(Server(), Server().Scram, SQL);
    ASSERT_EQ(Res.ExitCode, 0) << Res.Err;
  }

  // LoggedExecutes: the Execute messages the server logged for this connection's
  // statements whose text holds Marker: the first one and each resumption of the portal.
  // A process id comes back on a busy machine: only the last session with it counts.
  size_t LoggedExecutes(const std::string &Marker, size_t Least) {
    size_t N = 0;
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      N = 0;
      std::ifstream In(Server().ServerLog);
      std::string Line;
      const std::string Tag = "[" + std::to_string(C->GetProcessID()) + "]";
      while (std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        if (Line.find("LOG:  connection received") != std::string::npos) {
          N = 0;
        } else if (Line.find("LOG:  execute ") != std::string::npos && Line.find(Marker) != std::string::npos) {
          ++N;
        }
      }
      if (N >= Least) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return N;
  }

  // Column: the current row's value of field I as the test compares it.
  static Variant Column(TPgSQLRecordSet &R, Integer I) {
    Variant V;
    R.GetMappedFieldAsVariant(*R.Fields()[I], R.GetCurrentItem()->RecordData(), V);
    return V;
  }
  static bool IsNull(TPgSQLRecordSet &R, Integer I) {
    return R.GetNull(*R.Fields()[I], R.GetCurrentItem()->RecordData());
  }
  // Ints: the first column of every row, read forward.
  static std::vector<Int64> Ints(TPgSQLRecordSet &R) {
    std::vector<Int64> Out;
    for (R.GetNextRecord(nullptr); !R.Eof(); R.GetNextRecord(nullptr)) {
      Out.push_back(Column(R, 0).AsInt64());
    }
    return Out;
  }
  static std::vector<Int64> Range(Int64 From, Int64 To) {
    std::vector<Int64> V;
    for (Int64 I = From; I <= To; ++I) {
      V.push_back(I);
    }
    return V;
  }

  std::unique_ptr<TPgSQLConnection> C;
};

// Every mapped type, in binary (extended protocol) and in text (simple query and fields
// as text): the values and the NULL row read back as stored.
TEST_F(PgRecordSet, EveryMappedTypeReadsBackInBinaryAndText) {
  Psql(
      "DROP TABLE IF EXISTS rs_types;"
      "CREATE TABLE rs_types (id int, i2 smallint, i4 integer, i8 bigint, n1 numeric(5,2), n2 numeric(18,4), "
      "n3 numeric(38,10), r real, d double precision, t text, vc varchar(20), c char(8), b boolean, dt date, "
      "tm time, tz timetz, ts timestamp, tstz timestamptz, iv interval, by bytea, u uuid, j json, o oid);"
      "INSERT INTO rs_types VALUES (1, -32768, 2147483647, -9223372036854775808, 123.45, -12345678901234.5678, "
      "1234567890123456789012345678.0123456789, 1.5, 0.1, E'h\\u00e9llo\\tw\\u00f6rld', 'abc', 'ab', true, "
      "'2024-02-29', '13:14:15.123', '13:14:15+02', '2024-02-29 13:14:15.5', '2024-02-29 13:14:15+00', "
      "'1 day 02:03:04', E'\\\\x00ff10', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"k\": [1, 2]}', 12345);"
      "INSERT INTO rs_types (id) VALUES (2);");

  struct TMode {
    const char *Name;
    Integer Prop;
    bool Binary;
  };
  static const TMode Modes[] = {
      {"binary", 0, true},
      {"simple query", prSimpleQueryExecute, false},
  };
  for (const TMode &M : Modes) {
    SCOPED_TRACE(M.Name);
    auto R = Make(u"SELECT * FROM rs_types ORDER BY id");
    if (M.Prop != 0) {
      R->SetProp(M.Prop, true);
    }
    R->GetCommand().SetProp(prEnableFMTBCD, true);
    R->Open();
    ASSERT_EQ(R->Fields().Count(), 23);
    auto &I2 = static_cast<TPgSQLFieldDesc &>(*R->Fields()[1]);
    EXPECT_EQ(I2.IsTextMode(), !M.Binary);
    EXPECT_EQ(I2.DataType(), dtInt16);
    EXPECT_NE(I2.TableOID(), 0u);
    EXPECT_EQ(I2.TableCol(), 2);

    R->GetNextRecord(nullptr);
    ASSERT_FALSE(R->Eof());
    EXPECT_EQ(Column(*R, 1).AsInteger(), -32768);
    EXPECT_EQ(Column(*R, 2).AsInteger(), 2147483647);
    EXPECT_EQ(Column(*R, 3).AsInt64(), std::numeric_limits<Int64>::min());
    EXPECT_EQ(Utf8(Column(*R, 4).AsString()), "123.45");
    EXPECT_EQ(Utf8(Column(*R, 5).AsString()), "-12345678901234.5678");
    EXPECT_EQ(Utf8(Column(*R, 6).AsString()), "1234567890123456789012345678.0123456789");
    EXPECT_EQ(Column(*R, 7).AsDouble(), 1.5);
    EXPECT_EQ(Column(*R, 8).AsDouble(), 0.1);
    EXPECT_EQ(Column(*R, 9).AsString(), u"h\u00e9llo\tw\u00f6rld");
    EXPECT_EQ(Column(*R, 10).AsString(), u"abc");
    EXPECT_EQ(Column(*R, 11).AsString(), u"ab      ") << "char keeps its padding";
    EXPECT_TRUE(Column(*R, 12).AsBoolean());
    EXPECT_EQ(Column(*R, 13).AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_NEAR(Column(*R, 14).AsDateTime() * 86400.0, 13 * 3600 + 14 * 60 + 15.123, 1e-6);
    EXPECT_NEAR(Column(*R, 16).AsDateTime(), EncodeDate(2024, 2, 29) + (13 * 3600 + 14 * 60 + 15.5) / 86400.0, 1e-9);
    EXPECT_NEAR(Column(*R, 17).AsDateTime(),
                UtcToLocalDateTime(EncodeDate(2024, 2, 29) + (13 * 3600 + 14 * 60 + 15) / 86400.0, true), 1e-9);
    auto &Iv = static_cast<TPgSQLFieldDesc &>(*R->Fields()[18]);
    ASSERT_EQ(Iv.DataType(), dtPgInterval);
    auto *Interval =
        static_cast<TPgInterval *>(Marshal::ReadIntPtr(R->GetCurrentItem()->RecordData() + Iv.DataOffset()));
    ASSERT_NE(Interval, nullptr);
    EXPECT_EQ(Interval->Days(), 1);
    EXPECT_EQ(Interval->MonthsFull(), 0);
    EXPECT_EQ(Interval->SecondsFull(), 2 * 3600 + 3 * 60 + 4);
    EXPECT_EQ(R->Fields()[19]->DataType(), dtBlob);
    TBlob *By = R->GetBlob(*R->Fields()[19], R->GetCurrentItem()->RecordData());
    ASSERT_EQ(By->Size(), 3u);
    Byte Bytes[3] = {};
    By->Read(0, 3, Bytes);
    EXPECT_EQ(Bytes[0], 0x00);
    EXPECT_EQ(Bytes[1], 0xFF);
    EXPECT_EQ(Bytes[2], 0x10);
    EXPECT_EQ(Utf8(Column(*R, 20).AsString()), "{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}");
    EXPECT_EQ(Column(*R, 21).AsString(), u"{\"k\": [1, 2]}");
    EXPECT_EQ(Column(*R, 22).AsInt64(), 12345);
    for (Integer I = 0; I < 23; ++I) {
      EXPECT_FALSE(IsNull(*R, I)) << I;
    }

    R->GetNextRecord(nullptr);
    ASSERT_FALSE(R->Eof());
    EXPECT_EQ(Column(*R, 0).AsInteger(), 2);
    for (Integer I = 1; I < 23; ++I) {
      EXPECT_TRUE(IsNull(*R, I)) << Utf8(R->Fields()[I]->Name());
      EXPECT_TRUE(Column(*R, I).IsNull()) << Utf8(R->Fields()[I]->Name());
    }
    R->GetNextRecord(nullptr);
    EXPECT_TRUE(R->Eof());
    R->Close();
  }
}

// Integers, doubles, booleans and dates in binary go straight to their slots; text goes
// the general way. Both read the same rows (edge values and NULLs between other kinds,
// in the first block and in the rows read ahead) into the same slot bytes and NULL flags.
TEST_F(PgRecordSet, FixedSizeBinaryValuesFillTheirSlotsAsTextDoes) {
  const String SQL =
      u"SELECT g, CASE WHEN g % 7 = 0 THEN NULL WHEN g % 5 = 1 THEN -2147483648 WHEN g % 5 = 2 THEN 2147483647 "
      u"WHEN g % 5 = 3 THEN 0 ELSE g * 7919 - 1000000 END::int4 AS i4, 'v' || g AS t, "
      u"CASE WHEN g % 6 = 0 THEN NULL WHEN g % 4 = 1 THEN -9223372036854775808 WHEN g % 4 = 2 "
      u"THEN 9223372036854775807 ELSE g::int8 * -1000000007 END::int8 AS i8, "
      u"CASE g % 9 WHEN 0 THEN NULL WHEN 1 THEN 'NaN' WHEN 2 THEN 'Infinity' WHEN 3 THEN '-Infinity' WHEN 4 "
      u"THEN '-0' WHEN 5 THEN '1.7976931348623157e308' WHEN 6 THEN '5e-324' ELSE (g / 3.0)::text END::float8 AS d, "
      u"CASE WHEN g % 3 = 0 THEN NULL ELSE g % 2 = 0 END AS b, "
      u"CASE WHEN g % 11 = 0 THEN NULL ELSE date '1753-01-01' + (g * 977) % 3000000 END AS dt, "
      u"CASE WHEN g % 8 = 0 THEN NULL ELSE g::int2 END AS i2 FROM generate_series(1, 3000) g";
  // TRow: each column's NULL flag and, when present, its slot bytes.
  using TRow = std::vector<std::pair<bool, std::string>>;
  auto Read = [&](bool Simple) {
    auto R = Make(SQL, 25);
    R->SetProp(prSimpleQueryExecute, Simple);
    R->Open();
    std::vector<TRow> Rows;
    for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
      TRow Row;
      for (Integer I = 0; I < R->Fields().Count(); ++I) {
        TFieldDesc &F = *R->Fields()[I];
        const bool Null = IsNull(*R, I);
        std::string Bytes;
        const Word Kind = F.DataType();
        const bool Fixed = Kind == dtInt16 || Kind == dtInt32 || Kind == dtInt64 || Kind == dtFloat || Kind == dtBool ||
                           Kind == dtDate;
        if (!Null && Fixed) {
          const auto *Slot = R->GetCurrentItem()->RecordData() + F.DataOffset();
          Bytes.assign(reinterpret_cast<const char *>(Slot), static_cast<size_t>(F.Size()));
        } else if (!Null) {
          Bytes = Utf8(Column(*R, I).AsString());
        }
        Row.emplace_back(Null, Bytes);
      }
      Rows.push_back(std::move(Row));
    }
    EXPECT_EQ(static_cast<TPgSQLFieldDesc &>(*R->Fields()[1]).IsTextMode(), Simple);
    EXPECT_EQ(R->Fields()[1]->DataType(), dtInt32);
    EXPECT_EQ(R->Fields()[3]->DataType(), dtInt64);
    EXPECT_EQ(R->Fields()[4]->DataType(), dtFloat);
    EXPECT_EQ(R->Fields()[5]->DataType(), dtBool);
    EXPECT_EQ(R->Fields()[6]->DataType(), dtDate);
    R->Close();
    return Rows;
  };
  const std::vector<TRow> Binary = Read(false);
  const std::vector<TRow> Text = Read(true);
  ASSERT_EQ(Binary.size(), 3000u);
  ASSERT_EQ(Text.size(), 3000u);
  static const char *const Names[] = {"g", "i4", "t", "i8", "d", "b", "dt", "i2"};
  for (size_t Row = 0; Row < Binary.size(); ++Row) {
    ASSERT_EQ(Binary[Row].size(), 8u);
    for (size_t Col = 0; Col < 8; ++Col) {
      SCOPED_TRACE(std::string(Names[Col]) + " of row " + std::to_string(Row + 1));
      ASSERT_EQ(Binary[Row][Col].first, Text[Row][Col].first);
      ASSERT_EQ(Binary[Row][Col].second, Text[Row][Col].second);
    }
  }
  // A few rows by value, so equal mistakes in both paths show too.
  auto Int = [&](size_t Row, size_t Col) {
    Int64 V = 0;
    std::memcpy(&V, Binary[Row - 1][Col].second.data(), Binary[Row - 1][Col].second.size());
    return Col == 1 ? static_cast<Int64>(static_cast<Integer>(V)) : V;
  };
  EXPECT_EQ(Int(1, 1), -2147483648LL);
  EXPECT_EQ(Int(2, 1), 2147483647LL);
  EXPECT_EQ(Int(5, 1), 5 * 7919 - 1000000);
  EXPECT_TRUE(Binary[6][1].first) << "row 7's i4 is NULL";
  EXPECT_EQ(Int(1, 3), std::numeric_limits<Int64>::min());
  EXPECT_EQ(Int(2, 3), std::numeric_limits<Int64>::max());
  double D = 0;
  std::memcpy(&D, Binary[3][4].second.data(), sizeof D);
  EXPECT_TRUE(std::signbit(D) && D == 0) << "row 4's double is -0";
  std::memcpy(&D, Binary[0][4].second.data(), sizeof D);
  EXPECT_TRUE(std::isnan(D));
  TDateTime Day = 0;
  std::memcpy(&Day, Binary[0][6].second.data(), sizeof Day);
  EXPECT_EQ(Day, EncodeDate(1753, 1, 1) + 977);
}

// Time stamps read as time stamp records: in binary (64-bit microseconds) they go straight
// to their slots, in text the general way; both give the same records and NULL flags, at
// the ends of the range, around the 2000-01-01 origin and between whole days, in the
// first block and in the rows read ahead.
TEST_F(PgRecordSet, BinaryTimeStampsFillTheirSlotsAsTextDoes) {
  C->DataTypeMap().AddRule(StringView(), dbPgTimeStamp, -1, -1, -1, -1, dtSQLTimeStamp, -1, -1, false, StringView());
  const String SQL =
      u"SELECT g, CASE g % 13 WHEN 0 THEN NULL WHEN 1 THEN timestamp '0001-01-01 00:00:00' "
      u"WHEN 2 THEN timestamp '9999-12-31 23:59:59.999999' WHEN 3 THEN timestamp '2000-01-01 00:00:00' "
      u"WHEN 4 THEN timestamp '1999-12-31 23:59:59.999999' WHEN 5 THEN timestamp '2000-01-01 00:00:00.000001' "
      u"WHEN 6 THEN timestamp '2024-02-29 12:34:56.5' WHEN 7 THEN timestamp '1900-03-01 00:00:00' "
      u"WHEN 8 THEN timestamp '1583-10-15 23:59:59' ELSE timestamp '1970-01-01' + g * interval '97 minutes 3.000007 "
      u"seconds' - (g % 2) * interval '80 years' END AS ts, 'x' || g AS t, "
      u"CASE WHEN g % 4 = 0 THEN NULL ELSE timestamp '2000-01-01' - g * interval '1 microsecond' END AS near "
      u"FROM generate_series(1, 2000) g";
  using TRow = std::vector<std::pair<bool, std::string>>;
  auto Read = [&](bool Simple) {
    auto R = Make(SQL, 25);
    R->SetProp(prSimpleQueryExecute, Simple);
    R->Open();
    EXPECT_EQ(R->Fields()[1]->DataType(), dtSQLTimeStamp);
    EXPECT_EQ(R->Fields()[3]->DataType(), dtSQLTimeStamp);
    std::vector<TRow> Rows;
    for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
      TRow Row;
      for (Integer I : {1, 3}) {
        TFieldDesc &F = *R->Fields()[I];
        const bool Null = IsNull(*R, I);
        std::string Bytes;
        if (!Null) {
          const auto *Slot = R->GetCurrentItem()->RecordData() + F.DataOffset();
          Bytes.assign(reinterpret_cast<const char *>(Slot), sizeof(TSQLTimeStamp));
        }
        Row.emplace_back(Null, Bytes);
      }
      Rows.push_back(std::move(Row));
    }
    EXPECT_EQ(static_cast<TPgSQLFieldDesc &>(*R->Fields()[1]).IsTextMode(), Simple);
    R->Close();
    return Rows;
  };
  const std::vector<TRow> Binary = Read(false);
  const std::vector<TRow> Text = Read(true);
  ASSERT_EQ(Binary.size(), 2000u);
  ASSERT_EQ(Text.size(), 2000u);
  for (size_t Row = 0; Row < Binary.size(); ++Row) {
    for (size_t Col = 0; Col < 2; ++Col) {
      SCOPED_TRACE(std::string(Col == 0 ? "ts" : "near") + " of row " + std::to_string(Row + 1));
      ASSERT_EQ(Binary[Row][Col].first, Text[Row][Col].first);
      ASSERT_EQ(Binary[Row][Col].second, Text[Row][Col].second);
    }
  }
  // A few by value, so equal mistakes in both paths show too.
  auto Stamp = [&](size_t Row, size_t Col) {
    TSQLTimeStamp T{};
    std::memcpy(&T, Binary[Row - 1][Col].second.data(), sizeof T);
    return T;
  };
  const TSQLTimeStamp Last = Stamp(2, 0);
  EXPECT_EQ(Last.Year, 9999);
  EXPECT_EQ(Last.Second, 59);
  EXPECT_EQ(Last.Fractions, 999999000u);
  const TSQLTimeStamp First = Stamp(1, 0);
  EXPECT_EQ(First.Year, 1);
  EXPECT_EQ(First.Month, 1);
  EXPECT_EQ(First.Day, 1);
  const TSQLTimeStamp Before = Stamp(4, 0);
  EXPECT_EQ(Before.Year, 1999);
  EXPECT_EQ(Before.Hour, 23);
  EXPECT_EQ(Before.Fractions, 999999000u);
  const TSQLTimeStamp Leap = Stamp(6, 0);
  EXPECT_EQ(Leap.Month, 2);
  EXPECT_EQ(Leap.Day, 29);
  EXPECT_EQ(Leap.Fractions, 500000000u);
  EXPECT_TRUE(Binary[12][0].first) << "row 13's ts is NULL";
}

// A reader may take a field's NULL from its flag where the record set says the flag
// decides: there the flag says what GetNull says, in binary and in text, for every row of
// every block; blobs and the value objects are asked.
TEST_F(PgRecordSet, NullFlagsThatDecideSayWhatGetNullSays) {
  C->SetProp(prEnablePgTimeStamps, true);
  C->SetProp(prEnableNumerics, true);
  const String SQL =
      u"SELECT g, CASE WHEN g % 2 = 0 THEN NULL ELSE 'v' || g END::varchar(20) AS t, "
      u"CASE WHEN g % 3 = 0 THEN NULL ELSE g * 1.5 END::numeric(10,1) AS n, "
      u"CASE WHEN g % 4 = 0 THEN NULL ELSE timestamp '2024-02-29' + g * interval '1 hour' END AS ts, "
      u"CASE WHEN g % 5 = 0 THEN NULL ELSE g * 0.25 END::float8 AS d, "
      u"CASE WHEN g % 6 = 0 THEN NULL ELSE date '2000-01-01' + g END AS dt, "
      u"CASE WHEN g % 7 = 0 THEN NULL ELSE repeat('m', g) END AS memo FROM generate_series(1, 60) g";
  for (const bool Simple : {false, true}) {
    SCOPED_TRACE(Simple ? "text" : "binary");
    auto R = Make(SQL, 25);
    R->SetProp(prSimpleQueryExecute, Simple);
    R->Open();
    ASSERT_EQ(R->Fields().Count(), 7);
    for (Integer I : {0, 1, 4}) {
      EXPECT_TRUE(R->NullFlagDecides(*R->Fields()[I])) << I;
    }
    EXPECT_TRUE(R->Fields()[6]->IsBlob());
    EXPECT_FALSE(R->NullFlagDecides(*R->Fields()[6]));
    EXPECT_FALSE(R->NullFlagDecides(*R->Fields()[2]));
    Integer Rows = 0;
    Integer Nulls = 0;
    for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
      ++Rows;
      uint8_t *Rec = R->GetCurrentItem()->RecordData();
      for (Integer I = 0; I < R->Fields().Count(); ++I) {
        TFieldDesc &F = *R->Fields()[I];
        const bool Null = R->GetNull(F, Rec);
        Nulls += Null ? 1 : 0;
        if (R->NullFlagDecides(F)) {
          EXPECT_EQ(Rec[R->NullFlagOffset(F)] != 0, Null) << Utf8(F.Name()) << " of row " << Rows;
        }
      }
    }
    EXPECT_EQ(Rows, 60);
    EXPECT_EQ(Nulls, 30 + 20 + 15 + 12 + 10 + 8);
    R->Close();
  }
}

// With the PostgreSQL value objects switched on, numerics, dates, times, intervals and
// points live in objects: a NULL still has its object, which says NULL; the mapped views,
// comparisons with text, NULLs sorting last and shared objects released one reference at
// a time.
TEST_F(PgRecordSet, ValueObjectsInRecords) {
  C->SetProp(prEnablePgTimeStamps, true);
  C->SetProp(prEnableNumerics, true);
  C->SetProp(prEnableGeometrics, true);
  auto R = Make(
      u"SELECT * FROM (VALUES (12.5::numeric(10,1), DATE '2024-02-29', TIME '13:14:15', "
      u"TIMESTAMP '2024-02-29 13:14:15', INTERVAL '3 days', POINT '(1.5,2)'), "
      u"(NULL, NULL, NULL, NULL, NULL, NULL), (100, DATE '1999-12-31', TIME '00:00:01', "
      u"TIMESTAMP '1999-12-31 23:59:59', INTERVAL '1 hour', POINT '(0,0)')) v(n, d, t, ts, iv, p)",
      25, true);
  R->Open();
  static const Word Kinds[] = {dtPgNumeric, dtPgDate, dtPgTime, dtPgTimeStamp, dtPgInterval, dtPgPoint};
  for (Integer I = 0; I < 6; ++I) {
    EXPECT_EQ(R->Fields()[I]->DataType(), Kinds[I]) << I;
    EXPECT_TRUE(R->Fields()[I]->IsComplex()) << I;
  }
  Word Type = 0;
  String Name;
  Integer Length = 0;
  Integer Scale = 0;
  ASSERT_TRUE(R->GetMappedFieldType(*R->Fields()[2], Type, Name, Length, Scale));
  EXPECT_EQ(Type, dtAStr);
  EXPECT_EQ(Name, u"VARCHAR");
  EXPECT_EQ(Length, 255);
  ASSERT_TRUE(R->GetMappedFieldType(*R->Fields()[5], Type, Name, Length, Scale));
  EXPECT_EQ(Type, dtMemo);
  EXPECT_EQ(Name, u"MEMO");

  R->GetNextRecord(nullptr);
  uint8_t *Rec = R->GetCurrentItem()->RecordData();
  EXPECT_EQ(Column(*R, 0).AsString(), u"12.5");
  EXPECT_EQ(Column(*R, 1).AsString(), u"2024-02-29");
  EXPECT_EQ(Column(*R, 5).AsString(), u"(1.5,2)");
  struct TCompare {
    Integer Field;
    const char *Text;
    Integer Expected;
  };
  static const TCompare Compares[] = {
      {0, "12.5", 0},
      {0, "12.4", -1},
      {0, "9", -1},
      {1, "2024-02-29", 0},
      {1, "2024-03-01", 1},
      {2, "13:14:15", 0},
      {3, "2024-02-29 13:14:14", -1},
      {4, "3 days", 0},
      {5, "(1.5,2)", 0},
  };
  for (const TCompare &T : Compares) {
    SCOPED_TRACE(T.Text);
    TFieldDesc &F = *R->Fields()[T.Field];
    EXPECT_EQ(R->CompareValueWithData(T.Text, static_cast<Word>(std::strlen(T.Text)), dtAStr, Rec + F.DataOffset(), 0,
                                      F.DataType(), false, false, {}),
              T.Expected);
  }
  R->GetNextRecord(nullptr);
  Rec = R->GetCurrentItem()->RecordData();
  for (Integer I = 0; I < 6; ++I) {
    SCOPED_TRACE(I);
    EXPECT_NE(Marshal::ReadIntPtr(Rec + R->Fields()[I]->DataOffset()), nullptr) << "a NULL keeps its object";
    EXPECT_TRUE(IsNull(*R, I));
  }
  // A shared object loses one reference per release; the record keeps it until the last.
  TFieldDesc &N = *R->Fields()[0];
  auto *Obj = static_cast<TSharedObject *>(Marshal::ReadIntPtr(Rec + N.DataOffset()));
  Obj->AddRef();
  R->FreeComplexField(Rec, N);
  EXPECT_EQ(Marshal::ReadIntPtr(Rec + N.DataOffset()), Obj);
  EXPECT_EQ(Obj->RefCount(), 1);

  // By numeric order, NULLs after the values.
  R->SetIndexFieldNames(u"n");
  std::vector<String> Order;
  R->SetToBegin();
  for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
    Order.push_back(IsNull(*R, 0) ? u"NULL" : Column(*R, 0).AsString());
  }
  EXPECT_EQ(Order, (std::vector<String>{u"12.5", u"100", u"NULL"}));
  R->Close();
}

// A statement without rows: opening it fails and leaves nothing prepared; run through
// ExecCommand it does its work and the command knows it returns no rows.
TEST_F(PgRecordSet, StatementWithoutRows) {
  Psql("DROP TABLE IF EXISTS rs_norows; CREATE TABLE rs_norows (a int); INSERT INTO rs_norows VALUES (1), (2);");
  auto R = Make(u"UPDATE rs_norows SET a = a + 10");
  try {
    R->Open();
    FAIL() << "opened";
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "SQL statement doesn't return rows");
  }
  EXPECT_FALSE(R->Active());
  EXPECT_EQ(R->GetCommand().GetCursorState(), TCursorState::csInactive);
  // The statement ran before its result was described.
  auto Check = Make(u"SELECT a FROM rs_norows ORDER BY a");
  Check->Open();
  EXPECT_EQ(Ints(*Check), (std::vector<Int64>{11, 12}));
  Check->Close();

  std::vector<bool> Executed;
  R->GetCommand().SetAfterExecute([&Executed](bool Success) { Executed.push_back(Success); });
  R->ExecCommand();
  EXPECT_EQ(R->GetCommand().CommandType(), TCommandType::ctStatement);
  EXPECT_EQ(R->GetCommand().GetCursorState(), TCursorState::csInactive) << "prepared only for this run";
  Variant Rows;
  R->GetCommand().GetProp(prRowsAffected, Rows);
  EXPECT_EQ(Rows.AsInteger(), 2);
  Check->Open();
  EXPECT_EQ(Ints(*Check), (std::vector<Int64>{21, 22}));
  // The after-execute event hears each run once, a failed one too.
  R->SetSQL(u"UPDATE rs_no_such_table SET a = 1");
  EXPECT_THROW(R->ExecCommand(), EPgError);
  EXPECT_EQ(Executed, (std::vector<bool>{true, false}));
}

// A result with no rows ends at the first block; the connection is ready for the next
// statement.
TEST_F(PgRecordSet, EmptyResult) {
  auto R = Make(u"SELECT g FROM generate_series(1, 0) g");
  R->Open();
  EXPECT_EQ(R->Fields().Count(), 1);
  R->GetNextRecord(nullptr);
  EXPECT_TRUE(R->Eof());
  EXPECT_EQ(R->GetCommand().GetCursorState(), TCursorState::csInactive) << "fetched, then unprepared";
  R->Close();
  auto Next = Make(u"SELECT 7");
  Next->Open();
  EXPECT_EQ(Ints(*Next), (std::vector<Int64>{7}));
}

// A server error while rows are being fetched reaches the caller from the fetch that
// meets it, after the rows before it; the connection stays usable. Inside a transaction
// the rows come by portal resumption, outside one from the background reader.
TEST_F(PgRecordSet, ServerErrorDuringFetch) {
  for (bool InTransaction : {true, false}) {
    SCOPED_TRACE(InTransaction ? "portal" : "reader");
    if (InTransaction) {
      C->GetInternalTransaction().StartTransaction();
    }
    auto R = Make(u"SELECT 1000 / (600 - g) FROM generate_series(1, 1000) g", 100);
    R->Open();
    Integer Rows = 0;
    try {
      for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
        ++Rows;
      }
      ADD_FAILURE() << "no error";
    } catch (const EPgError &E) {
      EXPECT_EQ(Utf8(E.Message()), "division by zero");
    }
    // The rows of the blocks before the failing one, in order.
    EXPECT_GE(Rows, 300);
    EXPECT_LT(Rows, 600);
    EXPECT_EQ(R->GetCommand().GetCursorState(), TCursorState::csFetched);
    R->Close();
    if (InTransaction) {
      C->GetInternalTransaction().Rollback();
    }
    auto Next = Make(u"SELECT 8");
    Next->Open();
    EXPECT_EQ(Ints(*Next), (std::vector<Int64>{8}));
  }
}

// Block and read-ahead sizes inside a transaction, where the portal is resumed: each
// Execute asks for FetchRows + read-ahead rows; the first FetchRows fill the block, the
// rest wait in the read stream for the next block, and the portal is resumed when the
// stream is empty. Read-ahead 0 means min(FetchRows, 50), below 0 none.
TEST_F(PgRecordSet, FetchAndReadAheadSizesInsideATransaction) {
  struct TCase {
    Integer FetchRows;
    Integer PrefetchRows;
    Integer ReadAhead;
    size_t Executes;
  };
  static const TCase Cases[] = {
      {25, 0, 25, 3},   // 50 rows a round trip: two full ones and the one that finds the end
      {25, -1, 0, 5},   // every block resumes the portal
      {200, 0, 50, 1},  // read-ahead is capped at 50; one round trip holds all 100 rows
      {10, 15, 15, 5},  // 25 rows a round trip
  };
  C->GetInternalTransaction().StartTransaction();
  for (const TCase &T : Cases) {
    const std::string Marker =
        "sizes_" + std::to_string(T.FetchRows) + "_" + std::to_string(T.PrefetchRows < 0 ? 99 : T.PrefetchRows);
    SCOPED_TRACE(Marker);
    auto R = Make(Utf8ToString("SELECT g AS " + Marker + " FROM generate_series(1, 100) g"), T.FetchRows);
    R->SetProp(prPrefetchRows, T.PrefetchRows);
    // Prepared by the caller, so the statement outlives the last row.
    R->Prepare();
    R->Open();
    ASSERT_NE(R->PgCommand().Statement(), nullptr);
    EXPECT_FALSE(R->PgCommand().Statement()->FetchAll());
    EXPECT_EQ(R->PgCommand().Statement()->FetchRows(), T.FetchRows);
    EXPECT_EQ(R->PgCommand().Statement()->PrefetchRows(), T.ReadAhead);
    EXPECT_EQ(Ints(*R), Range(1, 100));
    EXPECT_EQ(LoggedExecutes(Marker, T.Executes), T.Executes);
    R->Close();
  }
  C->GetInternalTransaction().Commit();
}

// Outside a transaction the statement asks for all its rows at once and the engine's
// reader buffers them in the background after the first block. Another request on the
// connection waits until they are buffered, and the rows still read back whole.
TEST_F(PgRecordSet, BackgroundReaderOutsideATransaction) {
  // Two-byte characters: values cross the stream's page ends, some in mid-character.
  auto R = Make(u"SELECT g AS reader_rows, repeat('\u00e9', g % 50)::varchar(60) FROM generate_series(1, 20000) g", 25);
  R->Open();
  ASSERT_NE(R->PgCommand().Statement(), nullptr);
  EXPECT_TRUE(R->PgCommand().Statement()->FetchAll()) << "one Execute for every row";
  EXPECT_EQ(R->Fields()[1]->DataType(), dtWStr);
  std::vector<Int64> Got;
  R->GetNextRecord(nullptr);
  ASSERT_FALSE(R->Eof());
  Got.push_back(Column(*R, 0).AsInt64());
  // A second statement on the same connection meanwhile.
  auto Other = Make(u"SELECT 42");
  Other->Open();
  EXPECT_EQ(Ints(*Other), (std::vector<Int64>{42}));
  Other->Close();
  for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
    Got.push_back(Column(*R, 0).AsInt64());
    const String Text = Column(*R, 1).AsString();
    if (Text != String(static_cast<size_t>(Got.back() % 50), u'\u00e9')) {
      ADD_FAILURE() << "row " << Got.back();
      break;
    }
  }
  EXPECT_EQ(Got, Range(1, 20000));
  EXPECT_EQ(LoggedExecutes("reader_rows", 1), 1u);
}

// Closing, or cancelling from the before-fetch event, while the reader is still filling
// the stream: the reader lets go, the rest of the result is read off the wire, and the
// connection answers the next statement.
TEST_F(PgRecordSet, CloseOrCancelWhileTheReaderRuns) {
  for (bool Cancel : {false, true}) {
    SCOPED_TRACE(Cancel ? "cancel" : "close");
    auto R = Make(u"SELECT g, md5(g::text) FROM generate_series(1, 300000) g", 50);
    Integer Blocks = 0;
    if (Cancel) {
      R->SetOnBeforeFetch([&Blocks](bool &Stop) { Stop = ++Blocks > 3; });
    }
    R->Open();
    Int64 Rows = 0;
    for (R->GetNextRecord(nullptr); !R->Eof() && Rows < 120; R->GetNextRecord(nullptr)) {
      ++Rows;
    }
    if (Cancel) {
      for (; !R->Eof(); R->GetNextRecord(nullptr)) {
        ++Rows;
      }
      EXPECT_EQ(Rows, 150) << "three blocks";
    }
    R->Close();
    auto Next = Make(u"SELECT 11");
    Next->Open();
    EXPECT_EQ(Ints(*Next), (std::vector<Int64>{11}));
  }
}

// The result sets of one simple query read with FetchAll: each replaces the rows of the
// one before, so the last one remains, with its own fields.
TEST_F(PgRecordSet, SimpleQueryResultSetsReplaceEachOther) {
  auto R = Make(u"SELECT 1 AS a, 2 AS b; SELECT g AS c FROM generate_series(5, 7) g", 25, true);
  R->SetProp(prSimpleQueryExecute, true);
  R->Open();
  ASSERT_EQ(R->Fields().Count(), 1);
  EXPECT_EQ(Utf8(R->Fields()[0]->Name()), "c");
  EXPECT_EQ(R->RecordCount(), 3);
  EXPECT_EQ(Ints(*R), Range(5, 7));
  R->Close();
  auto Next = Make(u"SELECT 9");
  Next->Open();
  EXPECT_EQ(Ints(*Next), (std::vector<Int64>{9}));
}

// A forward-only read of a million rows outside a transaction (the background reader
// buffers ahead) holds its memory flat: one block of rows and a bounded read-ahead.
TEST_F(PgRecordSet, MillionRowForwardOnlyScanHoldsMemoryFlat) {
  auto R = Make(u"SELECT g, md5(g::text) FROM generate_series(1, 1000000) g", 100);
  R->SetProp(prUniDirectional, true);
  R->Open();
  ASSERT_NE(R->PgCommand().Statement(), nullptr);
  TPgSQLReadStream &Stream = R->PgCommand().Statement()->ReadStream();
  Int64 Count = 0;
  Int64 Sum = 0;
  long Early = 0;
  long Peak = 0;
  Integer MostPages = 0;
  for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
    ++Count;
    Sum += Column(*R, 0).AsInt64();
    if (Count == 20000) {
      Early = ResidentKiB();
    } else if (Count % 50000 == 0 && Count < 950000) {  // the statement goes after the last block
      Peak = std::max(Peak, ResidentKiB());
      MostPages = std::max(MostPages, Stream.PageCount());
      EXPECT_EQ(R->BlockManager().FirstBlock->Next(), nullptr) << "one block";
    }
  }
  EXPECT_EQ(Count, 1000000);
  EXPECT_EQ(Sum, Int64{1000000} * 1000001 / 2);
  // The rows are about 50 MB on the wire; the read-ahead keeps a bounded number of pages.
  EXPECT_LE(MostPages, TPgSQLReader::MaxBacklogPages + 2);
  ASSERT_GT(Early, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // (The address sanitizer's quarantine keeps freed memory resident.)
  EXPECT_LT(Peak - Early, 16 * 1024) << "KiB grown after the first rows";
#endif
}

}  // namespace
}  // namespace qn
