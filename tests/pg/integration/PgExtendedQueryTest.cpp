// Extended-query statements and the row read-ahead against the real server: prepare, bind
// and execute with format codes and row limits, a suspended portal resumed inside a
// transaction, errors that leave the engine ready, Ping, and the background reader
// streaming a large result while the consumer drains it.
#include <gtest/gtest.h>

#include <cstring>

#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::TTestServerEnv;

// Each test gets its own server session through P, so temporary tables and prepared statements
// made by one test are not seen by another.
class PgExtendedQuery : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // The base SetUp can skip or fail the test. Returning here leaves P null and does not read the
    // server settings.
    if (IsSkipped() || HasFailure()) {
      return;
    }
    // Assigning a new engine also lets a test call SetUp again after it has reset P, as the last
    // test does to get a second connection.
    P = std::make_unique<TPgSQLProtocol30>();
    P->Connect(Utf8ToString(Server().Host), Server().Port, 15, Utf8ToString(Server().Database),
               Utf8ToString(Server().Scram.User), Utf8ToString(Server().Scram.Password), String(), TIPVersion::ivIPv4);
  }

  // Runs SQL to its end and drops the rows. NoData is tested before the first fetch, so a command
  // that is already finished is not fetched from, and a longer result is drained in blocks of 100
  // so that the next request starts on an idle session.
  void Simple(const String &SQL) {
    TPgSQLStatement S;
    P->SimpleQuery(S, SQL, true);
    while (!TPgSQLProtocol::NoData(S)) {
      P->FetchStmt(S, 100, 0, nullptr, nullptr);
    }
  }

  // TextParams: a bind callback writing the values as text.
  static TBindParamProc TextParams(std::vector<std::string> Values) {
    // The values are moved into the callback, so it stays valid after the caller's temporary list
    // is gone. No counts from zero, and at() throws if the statement has more parameters than
    // values. Each value goes out as a four-byte length and then its bytes without a terminator:
    // "10" is length 2 followed by two characters.
    return [V = std::move(Values)](TPgSQLNet &Net, Integer No, TPgSQLItemDesc &) {
      const std::string &S = V.at(static_cast<size_t>(No));
      Net.WriteInt32(static_cast<Integer>(S.size()));
      Net.WriteBytes(S.data(), 0, static_cast<Integer>(S.size()));
    };
  }

  // Collect: a fetch callback storing every value as text, binary int4 values as their number.
  TFetchFieldProc Collect(std::vector<std::vector<String>> &Rows) {
    // Rows is captured by reference and must outlive every fetch that uses the callback. Field 0
    // opens a new row, so the fields of a row have to arrive in order starting with 0; otherwise
    // back() would address the previous row or an empty list.
    return [&Rows](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer FieldNo) {
      if (FieldNo == 0) {
        Rows.emplace_back();
      }
      // A negative Size means NULL and there are no bytes to read. A Size of zero still goes to
      // ReadString, which keeps an empty value apart from the null marker.
      Rows.back().push_back(Size < 0 ? u"<null>" : Src.ReadString(Size));
    };
  }

  std::unique_ptr<TPgSQLProtocol30> P;
};

TEST_F(PgExtendedQuery, PreparedSelectIsParsedOnceAndKeptForItsText) {
  TPgSQLStatement S;
  // The parameter types are left to the server: the cast makes $1 an int4 (OID 23), and joining
  // 'v' with a number gives text (OID 25).
  const String Text = u"SELECT $1::int + g AS n, 'v' || g AS t FROM generate_series(1, 3) g";
  P->PrepareStmt(S, Text, TParsedSQLType::qtSelect, {});
  EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  ASSERT_EQ(S.ParamsCount(), 1);
  EXPECT_EQ(S.Params()[0].TypeOid, 23u);
  ASSERT_EQ(S.FieldsCount(), 2);
  EXPECT_EQ(S.Fields()[0].FieldName, u"n");
  EXPECT_EQ(S.Fields()[1].TypeOid, 25u);
  const String FirstName = S.StatementName();
  EXPECT_EQ(FirstName.substr(0, 6), u"PRSTMT");
  EXPECT_EQ(S.PortalName(), u"PORTAL" + S.StatementID());
  // The check has to run on the same connection, because pg_prepared_statements lists only the
  // statements of the current session. It uses the simple protocol, so it adds no entry to the
  // view it counts.
  auto Count = [&](const String &SQL) {
    TPgSQLStatement Check;
    std::vector<std::vector<String>> Left;
    P->SimpleQuery(Check, SQL, true);
    P->FetchStmt(Check, 10, 0, nullptr, Collect(Left));
    return Left;
  };
  const String Kept = u"SELECT count(*) FROM pg_prepared_statements WHERE name = '" + FirstName + u"'";
  // Two runs with different values show that one parsed statement serves both. With 10 the rows
  // are 11, 12 and 13, so the third is B + 3 = 13; with 20 it is 23.
  for (const char *Base : {"10", "20"}) {
    SCOPED_TRACE(Base);
    std::vector<std::vector<String>> Rows;
    P->BindExecutePreparedStmt(S, TextParams({Base}), true);
    EXPECT_EQ(S.StatementName(), FirstName) << "parsed once";
    P->FetchStmt(S, 100, 0, nullptr, Collect(Rows));
    ASSERT_EQ(Rows.size(), 3u);
    Integer B = StrToInt(Utf8ToString(Base));
    EXPECT_EQ(Rows[2][0], IntToStr(B + 3));
    EXPECT_EQ(Rows[2][1], u"v3");
    EXPECT_EQ(S.StatementName(), FirstName) << "kept after the last row";
    EXPECT_EQ(Count(Kept), (std::vector<std::vector<String>>{{u"1"}}));
  }
  // Unpreparing gives up this object's use of the statement, but the server-side one stays, as the
  // equal name below shows.
  P->UnPrepareStmt(S);
  // Another statement of the same text takes the kept one: nothing goes to the server.
  TPgSQLStatement Again;
  P->PrepareStmt(Again, Text, TParsedSQLType::qtSelect, {});
  EXPECT_EQ(Again.StatementName(), FirstName);
  // The statement name is shared, but the new object still has a portal name to bind to.
  EXPECT_NE(Again.PortalName(), String());
  ASSERT_EQ(Again.FieldsCount(), 2);
  EXPECT_EQ(Again.Fields()[1].TypeOid, 25u);
  std::vector<std::vector<String>> Rows;
  P->BindExecutePreparedStmt(Again, TextParams({"0"}), true);
  P->FetchStmt(Again, 100, 0, nullptr, Collect(Rows));
  EXPECT_EQ(Rows.size(), 3u);
  P->UnPrepareStmt(Again);
  // There is no name filter this time: two statement objects were prepared from the same text, yet
  // the session holds one server statement, even after both were unprepared.
  EXPECT_EQ(Count(u"SELECT count(*) FROM pg_prepared_statements"), (std::vector<std::vector<String>>{{u"1"}}));
  // A command that may change what a text means drops what is kept.
  Count(u"SET search_path TO public");
  EXPECT_EQ(Count(u"SELECT count(*) FROM pg_prepared_statements"), (std::vector<std::vector<String>>{{u"0"}}));
}

TEST_F(PgExtendedQuery, InsertUsesTheUnnamedPortalAndCountsRows) {
  Simple(u"CREATE TEMP TABLE ext_ins (a int, b text)");
  TPgSQLStatement S;
  // Here the parameter types are given by the caller, int4 and text, instead of being inferred.
  P->PrepareStmt(S, u"INSERT INTO ext_ins VALUES ($1, $2)", TParsedSQLType::qtInsert, {23, 25});
  // The insert returns no rows to fetch later, so it has no portal name, while the statement
  // itself is named and can be bound again for each row.
  EXPECT_TRUE(S.PortalName().empty());
  EXPECT_FALSE(S.StatementName().empty());
  EXPECT_EQ(S.ParamsCount(), 2);
  for (int I = 1; I <= 3; ++I) {
    // Clearing the count first makes sure that the 1 checked below comes from this execution and
    // not from the one before.
    TPgSQLProtocol::SetRowsAffected(S, 0);
    P->BindExecutePreparedStmt(S, TextParams({std::to_string(I), "x" + std::to_string(I)}), false);
    EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_EQ(TPgSQLProtocol::GetRowsAffected(S), 1);
  }
  // A NULL parameter: the callback writes length -1.
  P->BindExecutePreparedStmt(
      S, [](TPgSQLNet &Net, Integer, TPgSQLItemDesc &) { Net.WriteInt32(-1); }, false);
  P->UnPrepareStmt(S);
  EXPECT_TRUE(S.StatementName().empty());
  TPgSQLStatement Check;
  std::vector<std::vector<String>> Rows;
  P->SimpleQuery(Check, u"SELECT count(*), count(a), string_agg(b, ',' ORDER BY a) FROM ext_ins", true);
  P->FetchStmt(Check, 10, 0, nullptr, Collect(Rows));
  // The fourth row is NULL in both columns: count(*) includes it and gives 4, while count(a) and
  // string_agg skip it and give 3 and three names.
  EXPECT_EQ(Rows, (std::vector<std::vector<String>>{{u"4", u"3", u"x1,x2,x3"}}));
}

TEST_F(PgExtendedQuery, ResultFormatCodesSelectBinaryColumns) {
  struct TCase {
    const char *Name;
    std::vector<SmallInt> Codes;
  };
  static const TCase Cases[] = {{"all binary", {1, 1}}, {"mixed", {1, 0}}, {"all text", {0, 0}}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgSQLStatement S;
    P->PrepareStmt(S, u"SELECT 258::int4 AS i, 'abc'::text AS t", TParsedSQLType::qtSelect, {});
    ASSERT_EQ(S.Fields().size(), 2u);
    for (size_t I = 0; I < 2; ++I) {
      // Format codes, 1 for binary and 0 for text, have to be set between prepare and bind,
      // because the Bind message is what tells the server how to send each column.
      S.Fields()[I].FormatCode = C.Codes[I];
    }
    P->BindExecutePreparedStmt(S, nullptr, true);
    EXPECT_EQ(S.Fields()[0].FormatCode, C.Codes[0]) << "the caller's field list is kept";
    std::vector<String> Got;
    P->FetchStmt(S, 10, 0, nullptr, [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer No) {
      if (C.Codes[static_cast<size_t>(No)] == 1 && No == 0) {
        ASSERT_EQ(Size, 4);
        // 258 is 00 00 01 02 in network byte order, so swapped bytes would give another number.
        // Text values get quotes in the other branch, which lets the final comparison tell which
        // form was received.
        Got.push_back(IntToStr(Src.ReadInt32()));
      } else {
        Got.push_back(u"'" + Src.ReadString(Size) + u"'");
      }
    });
    // Binary text is the same bytes as its text form.
    EXPECT_EQ(Got, (std::vector<String>{C.Codes[0] == 1 ? u"258" : u"'258'", u"'abc'"}));
  }
}

TEST_F(PgExtendedQuery, RowLimitSuspendsThePortalAndFetchResumesIt) {
  // A portal lives no longer than its transaction. Without an explicit one, the end of the request
  // would end the transaction and there would be no suspended portal to resume.
  Simple(u"BEGIN");
  TPgSQLStatement S;
  S.SetFetchAll(false);
  // 25 and 175 add up to 200, the number of rows each FetchStmt below asks for, so 450 rows come
  // as 200, 200 and 50.
  S.SetFetchRows(25);
  S.SetPrefetchRows(175);
  P->PrepareStmt(S, u"SELECT g FROM generate_series(1, 450) g", TParsedSQLType::qtSelect, {});
  P->BindExecutePreparedStmt(S, nullptr, true);
  // The name is saved before fetching, because it is compared after each block and looked up once
  // the portal is finished.
  const String Portal = S.PortalName();
  std::vector<Integer> Blocks;
  Integer Last = 0;
  auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
    Last = StrToInt(Src.ReadString(Size));
  };
  do {
    // The limit of ten blocks in the loop condition keeps a portal that never reports its end from
    // hanging the test.
    Blocks.push_back(P->FetchStmt(S, 200, 0, nullptr, Take));
    if (!TPgSQLProtocol::NoData(S)) {
      EXPECT_EQ(S.PortalName(), Portal) << "the same portal is executed again";
      EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery) << "suspended";
    }
  } while (!TPgSQLProtocol::NoData(S) && Blocks.size() < 10);
  EXPECT_EQ(Blocks, (std::vector<Integer>{200, 200, 50}));
  EXPECT_EQ(Last, 450);
  // The finished portal is closed with the next request, inside the transaction.
  TPgSQLStatement Check;
  std::vector<std::vector<String>> Open;
  // pg_cursors is read before COMMIT on purpose: the commit would close the portal anyway and hide
  // one left open.
  P->SimpleQuery(Check, u"SELECT count(*) FROM pg_cursors WHERE name = '" + Portal + u"'", true);
  P->FetchStmt(Check, 10, 0, nullptr, Collect(Open));
  EXPECT_EQ(Open, (std::vector<std::vector<String>>{{u"0"}}));
  Simple(u"COMMIT");
}

TEST_F(PgExtendedQuery, FailuresLeaveTheEngineReady) {
  TPgSQLStatement S;
  try {
    // The syntax error (42601) is raised while preparing, before anything is bound. The empty
    // StatementID checked below shows that S keeps nothing of the attempt, and the same object is
    // prepared again afterwards.
    P->PrepareStmt(S, u"SELEC 1", TParsedSQLType::qtSelect, {});
    ADD_FAILURE() << "prepared";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.ErrorCode(), u"42601");
  }
  EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  EXPECT_TRUE(S.StatementID().empty());
  P->PrepareStmt(S, u"SELECT $1::int", TParsedSQLType::qtSelect, {});
  // A failing bind callback sends nothing; the next request goes through.
  EXPECT_THROW(P->BindExecutePreparedStmt(
                   S, [](TPgSQLNet &, Integer, TPgSQLItemDesc &) { throw EConvertError("bad value"); }, true),
               EConvertError);
  // The callback threw while the message was being built. Bytes left in the buffer would go out
  // ahead of the next request and spoil the stream.
  EXPECT_EQ(P->Net().GetWriteBufferSize(), 0);
  // A value the server refuses raises its error at execution.
  EXPECT_THROW(P->BindExecutePreparedStmt(S, TextParams({"x"}), true), EPgError);
  std::vector<std::vector<String>> Rows;
  P->BindExecutePreparedStmt(S, TextParams({"7"}), true);
  P->FetchStmt(S, 10, 0, nullptr, Collect(Rows));
  EXPECT_EQ(Rows, (std::vector<std::vector<String>>{{u"7"}}));
  P->Ping(true);
  EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  P->Ping(false);
  P->Ping(true);  // the first ReadyForQuery ends the loop; the second is read by the next
  Simple(u"SELECT 1");
}

TEST_F(PgExtendedQuery, CopyInSendsRowsAndEndsReady) {
  Simple(u"CREATE TEMP TABLE ext_copy (a int, b text)");
  TPgSQLStatement S;
  // This has to be set before the query runs. The test after this one leaves it unset, and the
  // same kind of COPY ends in an error.
  S.SetAcceptsCopyIn(true);
  P->SimpleQuery(S, u"COPY ext_copy FROM STDIN", true);
  ASSERT_EQ(P->ProtocolState(), TPgProtocolState::psCopyIn);
  for (int I = 1; I <= 3; ++I) {
    // Each row is written between BeginCopyDataBlock and EndCopyDataBlock in COPY's text format: a
    // tab between columns and a newline at the end, as in "1", tab, "r1", newline.
    TPgSQLNet &Net = P->BeginCopyDataBlock();
    std::string Row = std::to_string(I) + "\tr" + std::to_string(I) + "\n";
    Net.WriteBytes(Row.data(), 0, static_cast<Integer>(Row.size()));
    P->EndCopyDataBlock();
  }
  // Ending the copy also reads the server's closing answers, so the engine is ready on return and
  // a further data block is rejected by an assertion.
  P->PutCopyEnd();
  EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  EXPECT_THROW(P->BeginCopyDataBlock(), EAssertionFailed);
  for (int Round = 0; Round < 2; ++Round) {  // no answer is left over for later requests
    TPgSQLStatement Check;
    std::vector<std::vector<String>> Rows;
    P->SimpleQuery(Check, u"SELECT count(*), string_agg(b, ',' ORDER BY a) FROM ext_copy", true);
    P->FetchStmt(Check, 10, 0, nullptr, Collect(Rows));
    EXPECT_EQ(Rows, (std::vector<std::vector<String>>{{u"3", u"r1,r2,r3"}}));
  }
}

TEST_F(PgExtendedQuery, ACopyTheStatementDidNotAskForIsFailedAndTheSessionGoesOn) {
  Simple(u"CREATE TEMP TABLE ext_nocopy (a int)");
  for (bool Extended : {false, true}) {
    SCOPED_TRACE(Extended ? "extended query" : "simple query");
    TPgSQLStatement S;
    try {
      if (Extended) {
        // Both calls are inside the try block, since the server answers with the copy request only
        // when the statement is executed, not when it is parsed.
        P->PrepareStmt(S, u"COPY ext_nocopy FROM STDIN", TParsedSQLType::qtUnknown, {});
        P->BindExecutePreparedStmt(S, nullptr, false);
      } else {
        P->SimpleQuery(S, u"COPY ext_nocopy FROM STDIN", true);
      }
      FAIL() << "no error";
    } catch (const EPgError &E) {
      EXPECT_EQ(E.ErrorCode(), u"08P01");
      // G is the type byte of the server's CopyInResponse message. The engine raises the error
      // itself with the protocol violation code 08P01, then brings the session back to ready.
      EXPECT_NE(E.Message().find(u"Unexpected server response : G"), String::npos);
    }
    EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_FALSE(P->IsBroken());
    TPgSQLStatement Check;
    std::vector<std::vector<String>> Rows;
    P->SimpleQuery(Check, u"SELECT count(*) FROM ext_nocopy", true);
    P->FetchStmt(Check, 10, 0, nullptr, Collect(Rows));
    EXPECT_EQ(Rows, (std::vector<std::vector<String>>{{u"0"}})) << "no answer is left over";
    P->UnPrepareStmt(S);
  }
}

TEST_F(PgExtendedQuery, ACopyToStdoutIsRefusedAndTheSessionGoesOn) {
  Simple(u"CREATE TEMP TABLE ext_copyout (a int)");
  Simple(u"INSERT INTO ext_copyout SELECT generate_series(1, 5000)");
  // The copies differ in what has to be passed over before the session is ready again: 5000 text
  // rows, the same rows in binary, and a copy with no rows at all.
  const char16_t *Queries[] = {u"COPY ext_copyout TO STDOUT", u"COPY ext_copyout TO STDOUT (FORMAT binary)",
                               u"COPY (SELECT 1 WHERE false) TO STDOUT"};
  for (const char16_t *SQL : Queries) {
    for (bool Extended : {false, true}) {
      SCOPED_TRACE(StringToUtf8(SQL) + (Extended ? " extended" : " simple"));
      TPgSQLStatement S;
      try {
        if (Extended) {
          P->PrepareStmt(S, SQL, TParsedSQLType::qtUnknown, {});
          P->BindExecutePreparedStmt(S, nullptr, false);
        } else {
          P->SimpleQuery(S, SQL, true);
        }
        FAIL() << "no error";
      } catch (const EPgError &E) {
        EXPECT_EQ(E.ErrorCode(), u"08P01");
        // H is the type byte of CopyOutResponse, the counterpart of the G in the test above.
        EXPECT_EQ(E.Message(), u"Unexpected server response : H (COPY TO STDOUT is not supported)");
      }
      EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
      EXPECT_FALSE(P->IsBroken());
      TPgSQLStatement Check;
      std::vector<std::vector<String>> Rows;
      P->SimpleQuery(Check, u"SELECT count(*) FROM ext_copyout", true);
      P->FetchStmt(Check, 10, 0, nullptr, Collect(Rows));
      EXPECT_EQ(Rows, (std::vector<std::vector<String>>{{u"5000"}})) << "no answer is left over";
      P->UnPrepareStmt(S);
    }
  }
}

// ---- Read-ahead -------------------------------------------------------------------------------

struct TStreamSum {
  // Running totals spare the test from storing a million rows. They need 64 bits: the sum of 1 to
  // 1000000 is 500000500000.
  Int64 Rows = 0;
  Int64 Sum = 0;
  Int64 TextBytes = 0;
};

TEST_F(PgExtendedQuery, BackgroundReaderStreamsAMillionRows) {
  TPgSQLStatement S;
  P->PrepareStmt(S, u"SELECT g, md5(g::text) FROM generate_series(1, 1000000) g", TParsedSQLType::qtSelect, {});
  P->Lock();
  P->BindExecutePreparedStmt(S, nullptr, true);
  TStreamSum Sum;
  auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer No) {
    if (No == 0) {
      ++Sum.Rows;
      Sum.Sum += StrToInt(Src.ReadString(Size));
    } else {
      Integer N = Size;
      Src.ReadStringAsBytes(N);
      // An md5 in hexadecimal is 32 characters, so the total must come to 32 bytes for each row.
      Sum.TextBytes += N;
    }
  };
  // The first block comes straight from the network, the rest from the reader's stream.
  EXPECT_EQ(P->FetchStmt(S, 100, 0, nullptr, Take), 100);
  TPgSQLReadStream &Stream = S.ReadStream();
  // The stream is tied to the engine before the reader is started on it; the other tests here keep
  // the same order of Reset, then Run.
  Stream.Reset(P.get());
  P->Reader().Run(Stream);
  Integer N;
  do {
    // A short block marks the end. After the first 100 rows, 999900 remain: 999 full blocks and
    // one of 900, which ends the loop. If the rest were an exact multiple of 1000, one more call
    // returning 0 would end it.
    N = Stream.FetchStmt(*P, 1000, nullptr, Take);
  } while (N == 1000);
  P->Unlock();
  EXPECT_EQ(Sum.Rows, 1000000);
  EXPECT_EQ(Sum.Sum, Int64(1000000) * 1000001 / 2);
  EXPECT_EQ(Sum.TextBytes, Int64(32) * 1000000);
  // Nothing here called Stop: the reader stopped by itself at the end of the result.
  EXPECT_TRUE(P->Reader().IsStopped());
  EXPECT_LE(Stream.PageCount(), TPgSQLReader::MaxBacklogPages + 2) << "pages read are let go";
  P->Lock();
  P->UnPrepareStmt(S);
  P->Unlock();
  Stream.Reset(P.get());
  EXPECT_EQ(Stream.PageCount(), 1);
  Simple(u"SELECT 1");
}

// The reader takes rows already received several at a time; a stop in the middle of the
// result still ends it between two rows, and the fetching thread reads the rest itself,
// each row once and in order. Stopped again and run again, it goes on where it was.
TEST_F(PgExtendedQuery, AReaderStoppedInTheMiddleLeavesTheRestToTheFetchingThread) {
  TPgSQLStatement S;
  P->PrepareStmt(S, u"SELECT g FROM generate_series(1, 200000) g", TParsedSQLType::qtSelect, {});
  P->Lock();
  P->BindExecutePreparedStmt(S, nullptr, true);
  Int64 Rows = 0;
  Int64 OutOfOrder = 0;
  auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
    ++Rows;
    // Rows is raised first and so equals the position of the current row, which must match g. One
    // lost or repeated row would shift all later ones and be counted for each of them.
    OutOfOrder += StrToInt(Src.ReadString(Size)) == Rows ? 0 : 1;
  };
  TPgSQLReadStream &Stream = S.ReadStream();
  Stream.Reset(P.get());
  // Each round takes 5000 rows with the reader running and 20000 after stopping it, so three
  // rounds use 75000. The loop after them reads the other 125000 as twelve full blocks and one of
  // 5000.
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    P->Reader().Run(Stream);
    EXPECT_EQ(Stream.FetchStmt(*P, 5000, nullptr, Take), 5000);
    P->Reader().Stop();
    EXPECT_TRUE(P->Reader().IsStopped());
    // Rows now come from the network on this thread, after those the reader left.
    EXPECT_EQ(Stream.FetchStmt(*P, 20000, nullptr, Take), 20000);
  }
  Integer N;
  do {
    N = Stream.FetchStmt(*P, 10000, nullptr, Take);
  } while (N == 10000);
  P->Unlock();
  EXPECT_EQ(Rows, 200000);
  EXPECT_EQ(OutOfOrder, 0);
  EXPECT_TRUE(Stream.IsLastRow());
  P->Lock();
  P->UnPrepareStmt(S);
  P->Unlock();
  Simple(u"SELECT 1");
}

TEST_F(PgExtendedQuery, ErrorInTheMiddleReachesTheConsumerOnceAfterTheCompleteRows) {
  for (bool Background : {true, false}) {
    SCOPED_TRACE(Background ? "background" : "on the fetching thread");
    TPgSQLStatement S;
    // The division fails at g = 5000 with code 22012, so exactly 4999 rows come before the error.
    // Both modes must give the same outcome.
    P->PrepareStmt(S, u"SELECT 1/(5000-g) FROM generate_series(1, 10000) g", TParsedSQLType::qtSelect, {});
    P->BindExecutePreparedStmt(S, nullptr, true);
    TPgSQLReadStream &Stream = S.ReadStream();
    Stream.Reset(P.get());
    if (Background) {
      P->Reader().Run(Stream);
    }
    Int64 Rows = 0;
    int Errors = 0;
    String Code;
    auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
      Src.ReadString(Size);
      ++Rows;
    };
    // The loop goes on after an exception, so an error raised a second time would be counted. It
    // ends when a call returns 0, and the limit of 20 calls stops it if that never happens. Rows
    // are counted in the callback, so those delivered by the call that throws are included.
    for (int I = 0; I < 20; ++I) {
      try {
        if (Stream.FetchStmt(*P, 1000, nullptr, Take) == 0) {
          break;
        }
      } catch (const EPgError &E) {
        ++Errors;
        Code = E.ErrorCode();
      }
    }
    EXPECT_EQ(Rows, 4999);
    EXPECT_EQ(Errors, 1);
    EXPECT_EQ(Code, u"22012");
    P->Reader().CheckLastError();  // raises nothing the second time
    EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    P->Lock();
    P->UnPrepareStmt(S);
    P->Unlock();
    Simple(u"SELECT 1");
  }
}

TEST_F(PgExtendedQuery, EngineWithAnIdleReaderIsDestroyedCleanly) {
  // Run under AddressSanitizer: the thread, its lock and events must not leak.
  for (int Round = 0; Round < 3; ++Round) {
    TPgSQLStatement S;
    P->PrepareStmt(S, u"SELECT g FROM generate_series(1, 2000) g", TParsedSQLType::qtSelect, {});
    P->BindExecutePreparedStmt(S, nullptr, true);
    S.ReadStream().Reset(P.get());
    P->Reader().Run(S.ReadStream());
    // Nothing drains the stream during this wait, so the whole result has to fit in it; that is
    // why this one has just 2000 rows.
    P->Reader().WaitForStop();
    EXPECT_TRUE(S.ReadStream().IsLastRow());
    // Without a callback the rows are still consumed and counted. Asking for 5000 returns the 2000
    // there are.
    Integer N = S.ReadStream().FetchStmt(*P, 5000, nullptr, nullptr);
    EXPECT_EQ(N, 2000);
    if (Round == 2) {
      // In the last round the engine goes before S, so the statement's destructor runs when its
      // engine no longer exists.
      P.reset();  // the reader's thread is waiting for work
    } else {
      P->UnPrepareStmt(S);
    }
  }
  // A statement freed while the reader fills its stream stops the reader first.
  SetUp();
  {
    // The block ends S while P lives on. The large result makes it likely that the reader is still
    // filling the stream at that moment, and its stopped state is checked below without any call
    // to Stop.
    TPgSQLStatement S;
    P->PrepareStmt(S, u"SELECT g FROM generate_series(1, 200000) g", TParsedSQLType::qtSelect, {});
    P->BindExecutePreparedStmt(S, nullptr, true);
    S.ReadStream().Reset(P.get());
    P->Reader().Run(S.ReadStream());
  }
  EXPECT_TRUE(P->Reader().IsStopped());
  P.reset();
}

}  // namespace
}  // namespace qn
