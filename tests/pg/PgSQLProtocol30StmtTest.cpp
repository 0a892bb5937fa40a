// Extended-query requests byte for byte over an in-memory transport: what each request
// writes and in how many writes, the format codes of Bind, the row limit of Execute, a
// failing bind callback, and the release of a statement after its last row.
#include <gtest/gtest.h>

#include "pg/PgSQLProtocol30.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgFakeServer.h"

namespace qn {
namespace {

using namespace test;

std::string N(const String &S) { return CStr(StringToUtf8(S)); }
std::string Empty(char Type) { return PgMessage(Type, std::string()); }
std::string ParamDesc(std::vector<int32_t> Oids) {
  std::string B = Int16BE(static_cast<int16_t>(Oids.size()));
  for (int32_t O : Oids) {
    B += Int32BE(O);
  }
  return PgMessage('t', B);
}
std::string Sync() { return Empty('S'); }
std::string Close(char Kind, const String &Name) { return PgMessage('C', std::string(1, Kind) + N(Name)); }

struct TMemoryEngine {
  TMemoryEngine() {
    auto V = std::make_unique<TMemoryVio>();
    Vio = V.get();
    P.Net().SetVio(std::move(V));
  }
  // Written: what was sent since the last call, and the number of writes it took.
  std::pair<std::string, int> Take() {
    std::string W = Vio->Written().substr(Seen);
    int Writes = Vio->Writes() - SeenWrites;
    Seen = Vio->Written().size();
    SeenWrites = Vio->Writes();
    return {W, Writes};
  }
  TPgSQLProtocol30 P;
  TMemoryVio *Vio;
  size_t Seen = 0;
  int SeenWrites = 0;
};

TEST(PgSQLProtocol30Stmt, PrepareWritesOneBatchByStatementType) {
  struct TCase {
    const char *Name;
    TParsedSQLType Type;
    bool Closes;
    bool NamedPortal;
  };
  // A SELECT stays parsed for the next execution; other texts that return rows are only
  // described.
  static const TCase Cases[] = {{"select", TParsedSQLType::qtSelect, false, true},
                                {"select without FROM", TParsedSQLType::qtSelectProc, true, true},
                                {"insert", TParsedSQLType::qtInsert, false, false},
                                {"update", TParsedSQLType::qtUpdate, false, false},
                                {"other", TParsedSQLType::qtUnknown, false, true}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryEngine E;
    std::string Answer = Empty('1') + ParamDesc({23}) + RowDescription({"a"});
    if (C.Closes) {
      Answer += Empty('3') + Empty('3');
    }
    E.Vio->Feed(Answer + ReadyForQuery());
    TPgSQLStatement S;
    E.P.PrepareStmt(S, u"SQL $1", C.Type, {23});
    EXPECT_EQ(E.P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_EQ(E.Vio->PendingChunks(), 0u) << "every answer read";
    EXPECT_EQ(S.StatementName(), u"PRSTMT" + S.StatementID());
    EXPECT_EQ(S.PortalName(), C.NamedPortal ? u"PORTAL" + S.StatementID() : String());
    EXPECT_EQ(S.ParamsCount(), 1);
    EXPECT_EQ(S.FieldsCount(), 1);
    std::string Expected = PgMessage('P', N(S.StatementName()) + CStr("SQL $1") + Int16BE(1) + Int32BE(23)) +
                           PgMessage('D', "S" + N(S.StatementName()));
    if (C.Closes) {
      Expected += Close('P', S.PortalName()) + Close('S', S.StatementName());
    }
    auto [Written, Writes] = E.Take();
    EXPECT_EQ(ToHex(Written), ToHex(Expected + Sync()));
    EXPECT_EQ(Writes, 1);
  }
}

TEST(PgSQLProtocol30Stmt, CursorStatementsFetchTheNamedCursor) {
  TMemoryEngine E;
  E.Vio->Feed(Empty('1') + ParamDesc({}) + RowDescription({"a"}) + Empty('3') + Empty('3') + ReadyForQuery());
  TPgSQLStatement S;
  E.P.PrepareStmt(S, u"\"c1\"", TParsedSQLType::qtCursor, {});
  EXPECT_EQ(S.FinalSQL(), u"FETCH ALL FROM \"c1\"");
  EXPECT_NE(E.Take().first.find(CStr("FETCH ALL FROM \"c1\"")), std::string::npos);
}

// Prepared: a statement with ParamOids and the columns of Formats, ready to bind.
void Prepared(TMemoryEngine &E, TPgSQLStatement &S, std::vector<int32_t> ParamOids, std::vector<SmallInt> Formats) {
  std::vector<std::string> Names(Formats.size(), "c");
  E.Vio->Feed(Empty('1') + ParamDesc(ParamOids) + (Formats.empty() ? Empty('n') : RowDescription(Names)) +
              ReadyForQuery());
  E.P.PrepareStmt(S, u"X", TParsedSQLType::qtUnknown, {});
  for (size_t I = 0; I < Formats.size(); ++I) {
    S.Fields()[I].FormatCode = Formats[I];
  }
  E.Take();
}

TEST(PgSQLProtocol30Stmt, BindFormatCodes) {
  struct TCase {
    const char *Name;
    std::vector<SmallInt> ParamFormats;
    std::vector<SmallInt> FieldFormats;
    std::string ParamCodes;
    std::string ResultCodes;
  };
  const TCase Cases[] = {
      {"no parameters, no columns", {}, {}, Int16BE(1) + Int16BE(1), Int16BE(1) + Int16BE(1)},
      {"all binary", {1, 1}, {1, 1, 1}, Int16BE(1) + Int16BE(1), Int16BE(1) + Int16BE(1)},
      {"one text column",
       {0, 1},
       {1, 0, 1},
       Int16BE(2) + Int16BE(0) + Int16BE(1),
       Int16BE(3) + Int16BE(1) + Int16BE(0) + Int16BE(1)},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemoryEngine E;
    TPgSQLStatement S;
    std::vector<int32_t> Oids(C.ParamFormats.size(), 23);
    Prepared(E, S, Oids, C.FieldFormats);
    for (size_t I = 0; I < C.ParamFormats.size(); ++I) {
      S.Params()[I].FormatCode = C.ParamFormats[I];
    }
    E.Vio->Feed(Empty('3') + Empty('2') + ReadyForQuery());
    E.P.BindPreparedStmt(S, [](TPgSQLNet &Net, Integer No, TPgSQLItemDesc &) {
      Net.WriteInt32(1);
      Net.WriteByte(static_cast<Byte>('0' + No));
    });
    std::string Values;
    for (size_t I = 0; I < C.ParamFormats.size(); ++I) {
      Values += Int32BE(1) + std::string(1, static_cast<char>('0' + I));
    }
    std::string Bind = N(S.PortalName()) + N(S.StatementName()) + C.ParamCodes +
                       Int16BE(static_cast<int16_t>(C.ParamFormats.size())) + Values + C.ResultCodes;
    auto [Written, Writes] = E.Take();
    EXPECT_EQ(ToHex(Written), ToHex(Close('P', S.PortalName()) + PgMessage('B', Bind) + Sync()));
    EXPECT_EQ(Writes, 1);
    EXPECT_EQ(E.Vio->PendingChunks(), 0u);
  }
}

TEST(PgSQLProtocol30Stmt, FailingBindCallbackSendsNothing) {
  TMemoryEngine E;
  TPgSQLStatement S;
  Prepared(E, S, {23, 23, 23}, {0});
  int Calls = 0;
  auto Fails = [&](TPgSQLNet &Net, Integer No, TPgSQLItemDesc &) {
    ++Calls;
    Net.EnterSizeBlock();  // a value half written
    if (No == 1) {
      throw EConvertError("cannot convert");
    }
    Net.WriteInt32(7);
    Net.LeaveSizeBlock(false);
  };
  EXPECT_THROW(E.P.BindPreparedStmt(S, Fails), EConvertError);
  EXPECT_THROW(E.P.BindExecutePreparedStmt(S, Fails, false), EConvertError);
  EXPECT_EQ(Calls, 4);
  EXPECT_EQ(E.P.Net().GetWriteBufferSize(), 0);
  EXPECT_EQ(E.P.Net().OpenSizeBlocks(), 0);
  EXPECT_EQ(E.Take().second, 0) << "not even the Close portal before the Bind";
  EXPECT_EQ(E.P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
}

TEST(PgSQLProtocol30Stmt, RowLimitSuspendsAndTheNextFetchExecutesAgain) {
  TMemoryEngine E;
  TPgSQLStatement S;
  Prepared(E, S, {}, {0});
  S.SetFetchAll(false);
  S.SetFetchRows(25);
  S.SetPrefetchRows(175);
  const String Portal = S.PortalName();
  const std::string Execute = PgMessage('E', N(Portal) + Int32BE(200)) + Sync();
  std::string Rows;
  for (int I = 0; I < 200; ++I) {
    Rows += TextRow({std::to_string(I)});
  }
  E.Vio->Feed(Empty('3') + Empty('2') + Rows + Empty('s') + ReadyForQuery());
  E.P.BindExecutePreparedStmt(S, nullptr, false);
  // The portal of a previous execution is closed first.
  EXPECT_EQ(ToHex(E.Take().first), ToHex(Close('P', Portal) +
                                         PgMessage('B', N(Portal) + N(S.StatementName()) + Int16BE(1) + Int16BE(1) +
                                                            Int16BE(0) + Int16BE(1) + Int16BE(0)) +
                                         Execute));
  EXPECT_EQ(E.P.FetchStmt(S, 200, 0, nullptr, nullptr), 200);
  EXPECT_FALSE(TPgSQLProtocol::NoData(S));
  EXPECT_EQ(E.P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  // The rest: a second Execute for the same portal; the release after the last row waits
  // for the next request instead of a round trip of its own.
  E.Vio->Feed(TextRow({"x"}) + CommandComplete("SELECT 1") + ReadyForQuery());
  const String Name = S.StatementName();
  EXPECT_EQ(E.P.FetchStmt(S, 200, 0, nullptr, nullptr), 1);
  EXPECT_TRUE(TPgSQLProtocol::NoData(S));
  EXPECT_EQ(ToHex(E.Take().first), ToHex(Execute));
  EXPECT_TRUE(S.StatementID().empty());
  EXPECT_TRUE(S.StatementName().empty());
  EXPECT_TRUE(S.PortalName().empty());
  E.P.UnPrepareStmt(S);  // nothing left to release
  EXPECT_EQ(E.Take().second, 0);
  // The next request, a simple query here, carries the closes with a Sync of their own.
  E.Vio->Feed(Empty('3') + Empty('3') + ReadyForQuery() + CommandComplete("SET") + ReadyForQuery());
  TPgSQLStatement Next;
  E.P.SimpleQuery(Next, u"SET x = 1", true);
  auto [Written, Writes] = E.Take();
  EXPECT_EQ(ToHex(Written), ToHex(Close('P', Portal) + Close('S', Name) + Sync() + PgMessage('Q', CStr("SET x = 1"))));
  EXPECT_EQ(Writes, 1);
  EXPECT_EQ(E.Vio->PendingChunks(), 0u);
  EXPECT_EQ(E.P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
}

TEST(PgSQLProtocol30Stmt, ParseErrorClearsTheNamesAndUnprepareNeverRaises) {
  TMemoryEngine E;
  E.Vio->Feed(ServerError("ERROR", "42601", "syntax error") + ReadyForQuery());
  TPgSQLStatement S;
  EXPECT_THROW(E.P.PrepareStmt(S, u"SELEC", TParsedSQLType::qtSelect, {}), EPgError);
  EXPECT_EQ(E.P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  EXPECT_TRUE(S.StatementID().empty());
  Prepared(E, S, {}, {});
  // The release goes out with the next request: nothing here can fail.
  E.P.UnPrepareStmt(S);
  EXPECT_TRUE(S.StatementName().empty());
  EXPECT_EQ(E.Take().second, 0);
}

// A text prepared before on the session is taken from what its first prepare learnt; the
// least recent of too many texts, and every text after a command that may change what it
// means, is closed ahead of the next request.
TEST(PgSQLProtocol30Stmt, KeptTextsCostNothingAndTheirClosesRideOnTheNextRequest) {
  TMemoryEngine E;
  auto Prepare = [&](TPgSQLStatement &S, const std::string &Text, bool Asks) {
    if (Asks) {
      E.Vio->Feed(Empty('1') + ParamDesc({23}) + RowDescription({"a"}) + ReadyForQuery());
    }
    E.P.PrepareStmt(S, Utf8ToString(Text), TParsedSQLType::qtSelect, {});
    EXPECT_EQ(E.Vio->PendingChunks(), 0u);
  };
  TPgSQLStatement First;
  Prepare(First, "SELECT 0", true);
  const String FirstName = First.StatementName();
  E.Take();
  TPgSQLStatement Again;
  Prepare(Again, "SELECT 0", false);
  EXPECT_EQ(E.Take().second, 0) << "nothing written for a kept text";
  EXPECT_EQ(Again.StatementName(), FirstName);
  EXPECT_NE(Again.PortalName(), First.PortalName()) << "each statement binds a portal of its own";
  EXPECT_EQ(Again.ParamsCount(), 1);
  EXPECT_EQ(Again.FieldsCount(), 1);
  // Distinct texts up to the limit, then one more: the first text is closed with it.
  String SecondName;
  for (size_t I = 1; I <= TPgSQLProtocol30::MaxKeptStatements; ++I) {
    SCOPED_TRACE(I);
    TPgSQLStatement S;
    Prepare(S, "SELECT " + std::to_string(I), true);
    if (I == 1) {
      SecondName = S.StatementName();
    }
    auto [Written, Writes] = E.Take();
    const bool Evicts = I == TPgSQLProtocol30::MaxKeptStatements;
    EXPECT_EQ(Written.find(Close('S', FirstName)), std::string::npos);
    EXPECT_EQ(Writes, 1);
    if (Evicts) {
      TPgSQLStatement Next;
      Prepare(Next, "SELECT 0", true);
      EXPECT_EQ(E.Take().first.substr(0, Close('S', FirstName).size()), Close('S', FirstName))
          << "the evicted statement is closed ahead of the next request";
    }
  }
  // A command the kept texts may not survive drops them all, closed ahead of the next
  // request together.
  // (The text kept next pushed out the second one, whose close goes with this query.)
  E.Vio->Feed(Empty('3') + ReadyForQuery() + CommandComplete("ALTER TABLE") + ReadyForQuery());
  TPgSQLStatement Ddl;
  E.P.SimpleQuery(Ddl, u"ALTER TABLE t ADD c int", true);
  EXPECT_EQ(E.Take().first.substr(0, Close('S', SecondName).size()), Close('S', SecondName));
  EXPECT_EQ(E.Vio->PendingChunks(), 0u);
  TPgSQLStatement After;
  Prepare(After, "SELECT 1", true);
  auto [Written, Writes] = E.Take();
  EXPECT_EQ(Writes, 1);
  size_t Closes = 0;
  for (size_t At = 0; At + 5 <= Written.size();) {
    const auto *P = reinterpret_cast<const uint8_t *>(Written.data() + At + 1);
    const size_t Length = (size_t(P[0]) << 24) | (size_t(P[1]) << 16) | (size_t(P[2]) << 8) | size_t(P[3]);
    Closes += Written[At] == 'C' ? 1 : 0;
    At += 1 + Length;
  }
  EXPECT_EQ(Closes, TPgSQLProtocol30::MaxKeptStatements) << "every kept text closed";
  EXPECT_EQ(Written.find(Close('S', SecondName)), std::string::npos) << "closed once";
}

TEST(PgSQLProtocol30Stmt, SimpleCursorIsClosedAfterItsLastRow) {
  TMemoryEngine E;
  TPgSQLStatement S;
  S.SetFetchAll(false);
  S.SetWithHold(true);
  S.SetFetchRows(5);
  E.Vio->Feed(RowDescription({"a"}) + CommandComplete("DECLARE CURSOR") + CommandComplete("FETCH 0") + ReadyForQuery());
  E.P.ExecuteStmt(S, u"SELECT a FROM t", TParsedSQLType::qtSelect);
  const std::string Id = StringToUtf8(S.StatementID());
  E.Take();
  E.Vio->Feed(RowDescription({"a"}) + TextRow({"1"}) + CommandComplete("FETCH 1") + ReadyForQuery());
  E.Vio->Feed(CommandComplete("CLOSE CURSOR") + ReadyForQuery());
  EXPECT_EQ(E.P.FetchStmt(S, 5, 0, nullptr, nullptr), 1);
  EXPECT_TRUE(TPgSQLProtocol::NoData(S));
  EXPECT_EQ(E.Take().first, PgMessage('Q', CStr("FETCH FORWARD 5 FROM " + Id)) + PgMessage('Q', CStr("CLOSE " + Id)));
  EXPECT_TRUE(S.StatementID().empty());
}

}  // namespace
}  // namespace qn
