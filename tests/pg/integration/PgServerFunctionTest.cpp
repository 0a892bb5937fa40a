// Server function calls and large objects against the real server: the FunctionCall message
// with integer, buffer and NULL arguments, the OID look-up run once per engine, the lo_*
// operations inside a transaction checked with psql, server errors that leave the session
// usable, and the Redshift roles, to which nothing of this is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "pg/PgSQLProtocol30.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

// Mode bits for PostgreSQL's large-object calls. They do not overlap, so | joins them: read and
// write together are 0x60000.
constexpr Integer InvRead = 0x40000;
constexpr Integer InvWrite = 0x20000;

// Each test opens its own connection and checks it by routes the engine has no part in: psql in a
// session of its own, and the server's log filtered by the backend's process id.
class PgServerFunction : public test::TTestServerTest {
 protected:
  // The caller owns the engine. The role passed in decides how the server presents itself: the
  // tests below find Plain to be ordinary PostgreSQL and Scram to be Redshift.
  std::unique_ptr<TPgSQLProtocol30> Connect(const test::TTestRole &Role) {
    auto P = std::make_unique<TPgSQLProtocol30>();
    P->Connect(Utf8ToString(Server().Host), Server().Port, 15, Utf8ToString(Server().Database), Utf8ToString(Role.User),
               Utf8ToString(Role.Password), String(), TIPVersion::ivIPv4);
    return P;
  }

  // Reads the answer to its end in steps of up to 100 rows, so that the next request does not
  // start while this one still has rows to come. The null callback means no value is kept.
  static void Simple(TPgSQLProtocol &P, const String &SQL) {
    TPgSQLStatement S;
    P.SimpleQuery(S, SQL, true);
    while (!TPgSQLProtocol::NoData(S)) {
      P.FetchStmt(S, 100, 0, nullptr, nullptr);
    }
  }

  // Meant for queries that give one value. The callback overwrites Value for each field, so with
  // several the last one wins, and a query without rows gives an empty string.
  static String One(TPgSQLProtocol &P, const String &SQL) {
    TPgSQLStatement S;
    String Value;
    P.SimpleQuery(S, SQL, true);
    // A negative Size marks NULL, for which there are no bytes to read. It becomes the text
    // "<null>", so a test can tell it from an empty string.
    auto Store = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
      Value = Size < 0 ? u"<null>" : Src.ReadString(Size);
    };
    while (!TPgSQLProtocol::NoData(S)) {
      P.FetchStmt(S, 100, 0, nullptr, Store);
    }
    return Value;
  }

  // The check is not fatal: text that is no number records a failure and the test goes on with
  // whatever V then holds.
  static Integer Int(const String &Text) {
    Integer V = 0;
    EXPECT_TRUE(TryStrToInt(Text, V)) << StringToUtf8(Text);
    return V;
  }

  // Because psql works in another session, it sees committed changes only. The exit code is
  // dropped here, so a failed command shows up just as unexpected output.
  std::string Psql(const std::string &SQL) { return test::RunPsql(Server(), Server().Plain, SQL).Out; }

  // ServerLog: the statements and fast-path calls the server logged for a backend, once a
  // line containing Until is there.
  std::vector<std::string> ServerLog(Integer Pid, const std::string &Until) {
    std::vector<std::string> Result;
    // The log may lag behind the client, so the file is polled up to 200 times, 50 ms apart, about
    // 10 seconds. If Until never appears, the lines of the last pass are returned without an
    // error.
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      // Every pass reads the file from its start, so lines kept from the pass before would be
      // counted twice.
      Result.clear();
      std::ifstream In(Server().ServerLog);
      std::string Line;
      // The brackets make the match exact: "[123]" is not found in a line tagged "[1234]".
      const std::string Tag = "[" + std::to_string(Pid) + "]";
      bool Seen = false;
      while (std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        // The system can hand out a process id again. A new connection under the same id starts
        // the list afresh, so the calls of an earlier backend are not counted for this one.
        if (Line.find("LOG:  connection received") != std::string::npos) {
          Result.clear();
          Seen = false;
        }
        for (const char *Key : {"statement: ", "fastpath function call: "}) {
          const size_t At = Line.find(Key);
          if (At != std::string::npos) {
            // The line is stored from the key onwards, without its log prefix, while Until is
            // searched for in the whole line.
            Result.push_back(Line.substr(At));
            Seen = Seen || Line.find(Until) != std::string::npos;
          }
        }
      }
      if (Seen) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return Result;
  }

  // Counts lines, not occurrences: a line that holds Text twice adds 1.
  static size_t CountContaining(const std::vector<std::string> &Lines, const std::string &Text) {
    size_t N = 0;
    for (const std::string &L : Lines) {
      N += L.find(Text) != std::string::npos ? 1 : 0;
    }
    return N;
  }
};

TEST_F(PgServerFunction, FunctionCallWithIntegerBufferAndNullArguments) {
  auto P = Connect(Server().Plain);
  // Fatal, because the calls below would be refused if the engine took this server for Redshift.
  ASSERT_FALSE(P->IsRedshiftServer());
  // The argument types in the name pick one overload, and asking the server avoids writing its
  // function ids into the test.
  const Integer Int4Pl = Int(One(*P, u"SELECT 'int4pl(int4,int4)'::regprocedure::oid"));
  const Integer Md5 = Int(One(*P, u"SELECT 'md5(bytea)'::regprocedure::oid"));
  const Integer Int2Abs = Int(One(*P, u"SELECT 'int2abs(int2)'::regprocedure::oid"));

  Integer Sum = 0;
  P->CallServerFuncInt(Int4Pl, {40, 2}, Sum);
  EXPECT_EQ(Sum, 42);
  // This state shows that the reply was read to its end and another request may follow.
  EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);

  // A buffer argument and a buffer result: md5 of the bytes as its 32 hex digits.
  const char Text[] = "quillonar";
  char Digest[64] = {};
  TPgSQLFuncParams Args(1);
  Args[0].DataType = TPgSQLFuncDataType::fdtBuffer;
  // The nine letters without the terminating zero, which would change the digest.
  Args[0].Size = 9;
  Args[0].VPointer = const_cast<char *>(Text);
  TPgSQLFuncParam Out;
  Out.DataType = TPgSQLFuncDataType::fdtBuffer;
  // Size works both ways: it goes in as the room in the buffer, 64 bytes, and comes back as the
  // length of the result, 32.
  Out.Size = sizeof(Digest);
  Out.VPointer = Digest;
  P->CallServerFunc(Md5, Args, Out);
  ASSERT_EQ(Out.Size, 32);
  EXPECT_EQ(std::string(Digest, 32), Psql("SELECT md5('quillonar'::bytea)"));

  // A strict function given NULL answers NULL: size -1, the value untouched.
  TPgSQLFuncParams Nulls(2);
  // Only the flag is set for the first argument. One NULL is enough for a strict function, so the
  // 1 in the second is never added.
  Nulls[0].IsNull = true;
  Nulls[1].Size = 4;
  Nulls[1].VInteger = 1;
  TPgSQLFuncParam IntOut;
  // 77 is a marker that the call could not produce by itself, so finding it afterwards proves
  // nothing was written.
  IntOut.VInteger = 77;
  P->CallServerFunc(Int4Pl, Nulls, IntOut);
  EXPECT_EQ(IntOut.Size, -1);
  EXPECT_EQ(IntOut.VInteger, 77);

  // A 2-byte integer result (int2abs takes its int2 as a 2-byte buffer argument).
  TPgSQLFuncParams Short(1);
  // Minus seven in network byte order, high byte first: 0xFFF9 is 65529, and 65529 - 65536 = -7.
  const unsigned char MinusSeven[2] = {0xFF, 0xF9};
  Short[0].DataType = TPgSQLFuncDataType::fdtBuffer;
  Short[0].Size = 2;
  Short[0].VPointer = const_cast<unsigned char *>(MinusSeven);
  TPgSQLFuncParam ShortOut;
  P->CallServerFunc(Int2Abs, Short, ShortOut);
  // The result keeps its own width in Size, while the two bytes are widened into VInteger.
  EXPECT_EQ(ShortOut.Size, 2);
  EXPECT_EQ(ShortOut.VInteger, 7);
  EXPECT_EQ(One(*P, u"SELECT 1"), u"1");
}

// The cases share one connection and run in order, so each also depends on the one before having
// left the session in a usable state.
TEST_F(PgServerFunction, FailedCallsLeaveTheSessionUsable) {
  auto P = Connect(Server().Plain);
  const Integer Int4Pl = Int(One(*P, u"SELECT 'int4pl(int4,int4)'::regprocedure::oid"));
  const Integer Md5 = Int(One(*P, u"SELECT 'md5(bytea)'::regprocedure::oid"));
  struct TCase {
    const char *Name;
    std::function<void()> Call;
    std::u16string Expected;
  };
  const TCase Cases[] = {
      {"unknown function",
       [&] {
         Integer R = 0;
         P->CallServerFuncInt(0, {1}, R);
       },
       u"function with OID 0 does not exist"},
      {"server error in the function",
       [&] {
         Integer R = 0;
         // 0x7FFFFFFF is 2147483647, the largest int4, so adding 1 overflows in the server's
         // function.
         P->CallServerFuncInt(Int4Pl, {0x7FFFFFFF, 1}, R);
       },
       u"integer out of range"},
      {"invalid descriptor",
       [&] {
         char Buf[4];
         // No descriptor has been opened in this session, so the number cannot be a valid one.
         P->lo_read(12345, Buf, 4);
       },
       u"invalid large-object descriptor"},
      {"result larger than the buffer",
       [&] {
         // Small is both the one-byte argument and the result buffer. Its content does not matter,
         // since an md5 text has 32 digits for any input and never fits in 8 bytes.
         char Small[8];
         TPgSQLFuncParams Args(1);
         Args[0].DataType = TPgSQLFuncDataType::fdtBuffer;
         Args[0].Size = 1;
         Args[0].VPointer = Small;
         TPgSQLFuncParam Out;
         Out.DataType = TPgSQLFuncDataType::fdtBuffer;
         Out.Size = sizeof(Small);
         Out.VPointer = Small;
         P->CallServerFunc(Md5, Args, Out);
       },
       u"The function result of 32 bytes exceeds the buffer of 8 bytes"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Call();
      ADD_FAILURE() << "no error";
    } catch (const EPgError &E) {
      // The expected text may be a part of the message, so whatever the server adds around it does
      // not matter.
      EXPECT_NE(E.Message().find(C.Expected), String::npos) << StringToUtf8(E.Message());
    }
    EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_FALSE(P->IsBroken());
    // A full round trip: bytes left over from the failed call would show up here as a wrong
    // answer.
    EXPECT_EQ(One(*P, u"SELECT 'still here'"), u"still here");
  }
}

TEST_F(PgServerFunction, LargeObjectOperationsInsideATransaction) {
  auto P = Connect(Server().Plain);
  EXPECT_EQ(P->LargeObjectsAPI(), nullptr) << "nothing is looked up before the first use";
  // Large-object descriptors live no longer than their transaction, so the open, the reads and
  // writes and the close need one explicit block.
  Simple(*P, u"BEGIN");
  const Integer Oid = P->lo_create(InvRead | InvWrite);
  ASSERT_NE(Oid, 0);
  const TPgSQLLargeObjectsAPI *Api = P->LargeObjectsAPI();
  ASSERT_NE(Api, nullptr);
  EXPECT_EQ(Api->lo_open, Int(One(*P, u"SELECT 'pg_catalog.lo_open'::regproc::oid")));
  // The server's functions are named loread and lowrite, without the underscore of the members
  // that hold their ids.
  EXPECT_EQ(Api->lo_read, Int(One(*P, u"SELECT 'pg_catalog.loread'::regproc::oid")));
  EXPECT_EQ(Api->lo_write, Int(One(*P, u"SELECT 'pg_catalog.lowrite'::regproc::oid")));
  EXPECT_NE(Api->lo_truncate, 0);

  const Integer Fd = P->lo_open(Oid, InvRead | InvWrite);
  const std::string Data = "0123456789abcdefghij";
  EXPECT_EQ(P->lo_write(Fd, Data.data(), static_cast<Integer>(Data.size())), 20);
  EXPECT_EQ(P->lo_write(Fd, Data.data(), 0), 0) << "an empty write";
  EXPECT_EQ(P->lo_tell(Fd), 20);
  // The last argument is the origin: 0 counts from the start, 2 from the end. Further down, -4
  // from the end of 20 bytes gives 16.
  EXPECT_EQ(P->lo_lseek(Fd, 10, 0), 10);
  char Buf[100] = {};
  EXPECT_EQ(P->lo_read(Fd, Buf, 100), 10) << "only the bytes that remain";
  EXPECT_EQ(std::string(Buf, 10), "abcdefghij");
  EXPECT_EQ(P->lo_read(Fd, Buf, 100), 0) << "at the end";
  EXPECT_EQ(P->lo_lseek(Fd, -4, 2), 16);
  // Cuts the object to its first 15 bytes, which is why psql later reads the text only up to "e".
  EXPECT_EQ(P->lo_truncate(Fd, 15), 0);
  EXPECT_EQ(P->lo_close(Fd), 0);
  Simple(*P, u"COMMIT");
  // Object ids are unsigned on the server. Without the cast, one above 2147483647 would print with
  // a minus sign.
  const std::string OidText = std::to_string(static_cast<uint32_t>(Oid));
  EXPECT_EQ(Psql("SELECT encode(lo_get(" + OidText + "), 'escape')"), "0123456789abcde");

  Simple(*P, u"BEGIN");
  EXPECT_EQ(P->lo_unlink(Oid), 1);
  Simple(*P, u"COMMIT");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + OidText), "0");

  // The look-up ran once; every operation went out as a fast-path call.
  const auto Log = ServerLog(P->GetBackendPID(), "lo_unlink");
  EXPECT_EQ(CountContaining(Log, "from pg_catalog.pg_proc where proname in"), 1u);
  // Two writes, the one of 20 bytes and the empty one, so an empty write is sent to the server as
  // well.
  EXPECT_EQ(CountContaining(Log, "fastpath function call: \"lowrite\""), 2u);
  EXPECT_EQ(CountContaining(Log, "fastpath function call: \"loread\""), 2u);
  EXPECT_EQ(CountContaining(Log, "fastpath function call: \"lo_unlink\""), 1u);
}

TEST_F(PgServerFunction, RedshiftConnectionsSendNoFunctionCall) {
  auto P = Connect(Server().Scram);
  ASSERT_TRUE(P->IsRedshiftServer());
  struct TCase {
    const char *Name;
    std::function<void()> Call;
    std::u16string Expected;
  };
  const TCase Cases[] = {
      {"large object", [&] { P->lo_create(InvWrite); }, u"Large objects are not supported by Redshift"},
      {"function call",
       [&] {
         Integer R = 0;
         // The function id and arguments are of no importance, as the call is refused before it is
         // sent.
         P->CallServerFuncInt(177, {1, 2}, R);
       },
       u"Server function calls are not supported by Redshift"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Call();
      ADD_FAILURE() << "no error";
    } catch (const EPgError &E) {
      EXPECT_EQ(E.Message(), C.Expected);
    }
    EXPECT_FALSE(P->IsBroken());
  }
  EXPECT_EQ(P->LargeObjectsAPI(), nullptr);
  // To prove that something was not logged, the test needs a known last line to wait for. Once the
  // marker is in the log, the two zero counts cover what came before it.
  Simple(*P, u"SELECT 'marker-after-refusal'");
  const auto Log = ServerLog(P->GetBackendPID(), "marker-after-refusal");
  EXPECT_EQ(CountContaining(Log, "pg_proc"), 0u);
  EXPECT_EQ(CountContaining(Log, "fastpath"), 0u);
  // The pose refuses large objects to the Redshift roles as Redshift does.
  test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, "SELECT lo_creat(-1)");
  // psql sends this call itself, without the engine's check, so the refusal is the server's own.
  EXPECT_NE(R.ExitCode, 0);
  EXPECT_NE(R.Err.find("permission denied"), std::string::npos) << R.Err;
}

}  // namespace
}  // namespace qn
