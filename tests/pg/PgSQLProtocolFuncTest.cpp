// Server function calls against the fake server: the FunctionCall message as sent, the
// large-object OID look-up run once, a server without lo_truncate, and a function result
// longer than its message.
#include <gtest/gtest.h>

#include "pg/support/PgTestClient.h"

namespace qn {
namespace {

using namespace test;

// Makes large-object and plain function calls from a client engine to a scripted server, and
// checks both the bytes sent and the values returned. The first test scripts one look-up query
// followed by four calls; its recorded messages are compared after Server.Join(), when the script
// has ended. The second gives each faulty function result a connection of its own, because the
// fault leaves the connection broken.
const std::string PlainVersion = "PostgreSQL 15.4 on x86_64-pc-linux-gnu, compiled by gcc";

// The value goes out as its length, 4, and its four bytes; ReadyForQuery completes the answer to
// the call.
std::string IntResult(int32_t V) { return PgMessage('V', Int32BE(4) + Int32BE(V)) + ReadyForQuery(); }

TEST(PgSQLProtocolFunc, LargeObjectCallsOnTheWire) {
  std::vector<std::string> Queries;
  std::vector<std::string> Calls;
  std::string Last;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.Handshake(PlainVersion);
    // Read once only: a second look-up would be taken by the loop below and shift every entry of
    // Calls.
    Queries.push_back(Conn.ReadQuery());
    // No lo_truncate on this server.
    Conn.Send(QueryResult(
        {"proname", "oid"},
        {{"lo_open", "952"}, {"loread", "954"}, {"lowrite", "955"}, {"lo_close", "953"}, {"something_else", "1"}}));
    // In the order of the calls below: open, write, read, close. lo_truncate has no reply here
    // because it must not reach the server.
    const std::vector<std::string> Replies = {
        IntResult(3), IntResult(0), PgMessage('V', Int32BE(10) + "0123456789") + ReadyForQuery(), IntResult(0)};
    for (const std::string &Reply : Replies) {
      TFrontendMessage M = Conn.ReadMessage();
      Calls.push_back(std::string(1, M.Type) + M.Body);
      Conn.Send(Reply);
    }
    // Had lo_truncate sent a call, it would have used up the fourth reply and lo_close would
    // arrive here as F instead of X.
    TFrontendMessage M = Conn.ReadMessage();
    Last = std::string(1, M.Type);
  });
  TPgSQLProtocol30 P;
  ConnectTo(P, Server.Port());
  ASSERT_FALSE(P.IsRedshiftServer());
  EXPECT_EQ(P.lo_open(5, 0x60000), 3);
  EXPECT_EQ(P.lo_write(3, "", 0), 0);
  char Buf[100] = {};
  EXPECT_EQ(P.lo_read(3, Buf, 100), 10);
  EXPECT_EQ(std::string(Buf, 10), "0123456789");
  EXPECT_EQ(P.lo_truncate(3, 0), 0) << "answered without a call";
  EXPECT_EQ(P.lo_close(3), 0);
  EXPECT_EQ(P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  P.Disconnect();
  Server.Join();

  ASSERT_EQ(Queries.size(), 1u) << "one look-up for every operation";
  EXPECT_NE(Queries[0].find("from pg_catalog.pg_proc where proname in ('lo_open','lo_close', 'lo_creat'"),
            std::string::npos);
  ASSERT_EQ(Calls.size(), 4u);
  const std::string Arg4 = Int32BE(4);
  // After the function OID: one format code, 1 for binary, that covers all arguments; two
  // arguments, each behind its length; and the binary format for the result.
  EXPECT_EQ(Calls[0], "F" + Int32BE(952) + Int16BE(1) + Int16BE(1) + Int16BE(2) + Arg4 + Int32BE(5) + Arg4 +
                          Int32BE(0x60000) + Int16BE(1));
  EXPECT_EQ(Calls[1],
            "F" + Int32BE(955) + Int16BE(1) + Int16BE(1) + Int16BE(2) + Arg4 + Int32BE(3) + Int32BE(0) + Int16BE(1))
      << "an empty write sends a buffer of size 0";
  EXPECT_EQ(Calls[2], "F" + Int32BE(954) + Int16BE(1) + Int16BE(1) + Int16BE(2) + Arg4 + Int32BE(3) + Arg4 +
                          Int32BE(100) + Int16BE(1));
  EXPECT_EQ(Calls[3].substr(0, 5), "F" + Int32BE(953));
  EXPECT_EQ(Last, "X") << "lo_truncate sent nothing";
  ASSERT_NE(P.LargeObjectsAPI(), nullptr);
  // A function absent from the look-up rows keeps OID 0; lo_creat was asked for but not returned
  // either.
  EXPECT_EQ(P.LargeObjectsAPI()->lo_truncate, 0);
  EXPECT_EQ(P.LargeObjectsAPI()->lo_creat, 0);
}

// The length has to agree with the message: 1000 is claimed with 3 bytes present, -2 is not the -1
// that stands for NULL, and a 4-byte value leaves one byte over.
TEST(PgSQLProtocolFunc, ResultsThatDoNotFitTheirMessageBreakTheConnection) {
  struct TCase {
    const char *Name;
    std::string Reply;
  };
  const TCase Cases[] = {
      {"size beyond the message", PgMessage('V', Int32BE(1000) + "abc") + ReadyForQuery()},
      {"negative size", PgMessage('V', Int32BE(-2)) + ReadyForQuery()},
      {"bytes after the value", PgMessage('V', Int32BE(4) + Int32BE(1) + "x") + ReadyForQuery()},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      Conn.Handshake(PlainVersion);
      Conn.ReadMessage();
      Conn.Send(C.Reply);
      Conn.ReadMessage();
    });
    TPgSQLProtocol30 P;
    ConnectTo(P, Server.Port());
    TCaught E = Catch([&] {
      Integer R = 0;
      // The OID is given directly, so no look-up query comes ahead of the call.
      P.CallServerFuncInt(1234, {1}, R);
    });
    EXPECT_EQ(E.Message, u"Malformed server message : V");
    EXPECT_TRUE(P.IsBroken());
    P.Disconnect();
    Server.Join();
  }
}

}  // namespace
}  // namespace qn
