// The PostgreSQL command with other connections and cursors against the real server: a
// forward-reading SELECT of a record set on the swap connection when multiple
// connections are on, a REFCURSOR returned by a function and fetched through a record
// set, and the type cache resolving a domain through the connection's catalogue query.
#include <gtest/gtest.h>

#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

std::string Utf8(const String &S) { return StringToUtf8(S); }

class PgCommandCursor : public test::TTestServerTest {
 protected:
  // Both options are set before Connect, together with the Redshift properties. The first lets
  // reads move to a second connection, the second lets domains be resolved to their base types.
  std::unique_ptr<TPgSQLConnection> Make(bool MultipleConnections = false, bool EnableDomains = false) {
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Scram.User));
    C->SetPassword(Utf8ToString(Server().Scram.Password));
    C->SetProp(prRedshiftConnection, true);
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    C->SetProp(prMultipleConnections, MultipleConnections);
    C->SetProp(prEnableDomains, EnableDomains);
    C->Connect(String());
    return C;
  }

  // Fetching one row at a time keeps a SELECT unfinished after Open, which is the state the swap
  // connection exists for. The record set is returned closed, so a caller can still give it a
  // cursor in place of SQL.
  static std::unique_ptr<TPgSQLRecordSet> RecordSet(TPgSQLConnection &C, const String &SQL) {
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(&C);
    R->SetProp(prFetchAll, false);
    R->SetProp(prFetchRows, 1);
    R->SetSQL(SQL);
    return R;
  }

  // Reads the first column of every record until the end; the first GetNextRecord moves onto the
  // first record, so the record set must just have been opened.
  static std::vector<Int64> Ints(TPgSQLRecordSet &R) {
    std::vector<Int64> Result;
    for (R.GetNextRecord(nullptr); !R.Eof(); R.GetNextRecord(nullptr)) {
      Variant V;
      R.GetMappedFieldAsVariant(*R.Fields()[0], R.GetCurrentItem()->RecordData(), V);
      Result.push_back(V.AsInt64());
    }
    return Result;
  }
};

TEST_F(PgCommandCursor, ForwardReadingSelectsRunOnTheSwapConnection) {
  auto C = Make(true);
  const Integer Own = C->GetProcessID();
  // The query returns the process id of the backend that runs it, which tells from the rows
  // themselves which connection was used.
  auto R = RecordSet(*C, u"SELECT pg_backend_pid()::int8 FROM generate_series(1, 3)");
  R->Open();
  auto &Command = static_cast<TPgSQLCommand &>(R->GetCommand());
  ASSERT_NE(Command.UsedConnection(), nullptr);
  EXPECT_NE(Command.UsedConnection(), C.get());
  // The main connection stays free for other statements while the rows are read.
  C->ExecuteSQL(u"SELECT 1");
  const std::vector<Int64> Pids = Ints(*R);
  ASSERT_EQ(Pids.size(), 3u);
  EXPECT_NE(Pids[0], Own);
  R->Close();
  // Checked after both Close and UnPrepare, when the command must point back at the main
  // connection.
  R->UnPrepare();
  EXPECT_EQ(Command.UsedConnection(), C.get()) << "the swap connection is given back";
  // The same process id as in the rows shows that the session was kept open and handed out again,
  // not replaced by a new one. What GetSwapConnection gives out goes back through
  // ReleaseSwapConnection.
  TPgSQLConnection *Spare = C->GetSwapConnection();
  EXPECT_EQ(Spare->GetProcessID(), Pids[0]) << "and kept as the spare";
  C->ReleaseSwapConnection(Spare);

  // A pooled-connection callback supplies the sibling; an unconnected one takes this
  // connection's settings.
  auto Pooled = Make(true);
  Integer Calls = 0;
  TPgSQLConnection *Given = nullptr;
  // The callback returns a bare, unconnected object. The checks below show that GetSwapConnection
  // connects it and passes on the Redshift setting, with a session of its own.
  Pooled->SetGetPooledConnection([&]() -> TRkConnection * {
    ++Calls;
    Given = new TPgSQLConnection();
    return Given;
  });
  TPgSQLConnection *Sibling = Pooled->GetSwapConnection();
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Sibling, Given);
  EXPECT_TRUE(Sibling->GetConnected());
  EXPECT_TRUE(Sibling->RedshiftConnection());
  EXPECT_NE(Sibling->GetProcessID(), Pooled->GetProcessID());
  Pooled->ReleaseSwapConnection(Sibling);

  // Without the option everything runs on the connection itself.
  auto Single = Make(false);
  auto S = RecordSet(*Single, u"SELECT pg_backend_pid()::int8");
  S->Open();
  EXPECT_EQ(Ints(*S), (std::vector<Int64>{Single->GetProcessID()}));
}

TEST_F(PgCommandCursor, ARefCursorOfAFunctionIsFetched) {
  auto C = Make();
  // The function stays in the database after the test, so OR REPLACE lets the test run again.
  C->ExecuteSQL(
      u"CREATE OR REPLACE FUNCTION qn_cmd_cursor(n int) RETURNS refcursor AS $$ DECLARE c refcursor; BEGIN "
      u"OPEN c FOR SELECT g::int8 FROM generate_series(1, n) g; RETURN c; END $$ LANGUAGE plpgsql");
  TRkTransaction &T = C->GetInternalTransaction();
  // The server closes a cursor when the transaction that opened it ends, so the call and the fetch
  // have to share one transaction.
  T.StartTransaction();
  TPgSQLCommand Call;
  Call.SetConnection(C.get());
  Call.CreateProcCall(u"qn_cmd_cursor", true, false);
  // The description of the function gives the result as parameter 0 and the argument n as
  // parameter 1.
  ASSERT_EQ(Call.Params().Count(), 2);
  TParamDesc &Result = *Call.Params().Items(0);
  EXPECT_EQ(Result.GetDataType(), dtCursor);
  Call.Params().Items(1)->SetValue(4);
  Call.Execute();
  TPgCursor *Cursor = Call.GetFirstCursor();
  auto *Ref = dynamic_cast<TPgRefCursor *>(Cursor);
  ASSERT_NE(Ref, nullptr);
  EXPECT_FALSE(Ref->CursorName().empty());
  EXPECT_EQ(Ref->Connection(), C.get());
  EXPECT_EQ(Call.GetNextCursor(), nullptr);

  auto R = RecordSet(*C, String());
  // The record set gets the cursor in place of SQL. The cursor comes from Call, which therefore
  // has to outlive the record set.
  R->GetCommand().SetCursor(Ref);
  R->Open();
  EXPECT_EQ(Ints(*R), (std::vector<Int64>{1, 2, 3, 4}));
  R->Close();
  // The record set is destroyed while the transaction, and so the server's cursor, still exists.
  R.reset();
  T.Commit();

  // Outside a transaction the cursor is gone with it: preparing it is refused.
  Call.Params().Items(1)->SetValue(1);
  // With no transaction open, the call commits by itself and the server closes the cursor at once,
  // though the client still has a cursor object to pass on.
  Call.Execute();
  TPgSQLCommand Fetch;
  Fetch.SetConnection(C.get());
  Fetch.SetCursor(Call.GetFirstCursor());
  try {
    Fetch.Prepare();
    ADD_FAILURE() << "prepared";
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "Active transaction is required for operations with REFCURSOR");
  }
}

TEST_F(PgCommandCursor, TheTypeCacheResolvesDomainsThroughTheCatalogue) {
  auto C = Make(false, true);
  // A domain outlives the test and CREATE DOMAIN has no IF NOT EXISTS, so the block swallows the
  // duplicate error of a later run.
  C->ExecuteSQL(
      u"DO $$ BEGIN CREATE DOMAIN qn_cmd_positive AS int4 CHECK (VALUE > 0); "
      u"EXCEPTION WHEN duplicate_object THEN NULL; END $$");
  TPgSQLCommand Oid;
  Oid.SetConnection(C.get());
  Oid.SetSQL(u"SELECT 'qn_cmd_positive'::regtype::oid::int8");
  TParamDesc *Out = Oid.AddParam();
  Out->SetName(u"oid");
  Out->SetDataType(dtInt64);
  Out->SetParamType(TParamDirection::pdOutput);
  Oid.Execute();
  // An oid is an unsigned 32-bit number; reading it as int8 keeps values above 2147483647 positive
  // before the cast.
  const auto DomainOid = static_cast<Cardinal>(Out->GetValue().AsInt64());
  TObjectType *ObjectType = nullptr;
  EXPECT_EQ(C->GetTypes().GetInternalType(DomainOid, ObjectType), dtInt32);
  // The offset is meant to land on an oid no type has. The lookup then returns 0, and only this
  // miss is counted as unknown, not the domain resolved before it.
  EXPECT_EQ(C->GetTypes().GetInternalType(DomainOid + 100000, ObjectType), 0) << "no such type";
  EXPECT_EQ(C->GetTypes().UnknownTypeCount(), 1u);

  // A parameter of the domain type is bound as its base type.
  TPgSQLCommand Check;
  Check.SetConnection(C.get());
  Check.SetSQL(u"SELECT (:v::qn_cmd_positive) + 1");
  Check.Params().Items(0)->SetValue(41);
  TParamDesc *R = Check.AddParam();
  R->SetName(u"r");
  R->SetDataType(dtInt32);
  R->SetParamType(TParamDirection::pdOutput);
  Check.Execute();
  EXPECT_EQ(R->GetValue().AsInteger(), 42);
  Check.Params().Items(0)->SetValue(-1);
  // The value passes as an int4, and it is the server that refuses it because -1 is not above 0.
  EXPECT_THROW(Check.Execute(), EPgError) << "the domain's check still applies";
}

}  // namespace
}  // namespace qn
