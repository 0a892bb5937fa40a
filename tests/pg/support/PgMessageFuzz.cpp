#include "pg/support/PgMessageFuzz.h"

#include <string_view>

#include "pg/PgCrypt.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgBatchFuzz.h"

namespace qn::test {

namespace {

// RunQuery: one simple query (or, Extended, a bound execution of the extended protocol with
// a row limit) and its fetch; answers what went wrong, empty when nothing unexpected did.
std::string RunQuery(TPgSQLProtocol30 &P, TPgSQLStatement &Stmt, bool Extended) {
  try {
    if (Extended) {
      Stmt.SetFetchAll(false);
      Stmt.SetFetchRows(2);
      P.BindExecutePreparedStmt(Stmt, nullptr, true);
    } else {
      P.SimpleQuery(Stmt, u"SELECT 1", true);
    }
    for (int Guard = 0; Guard < 100000 && !TPgSQLProtocol::NoData(Stmt); ++Guard) {
      P.FetchStmt(Stmt, 10, 0, nullptr,
                  [](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) { Src.ReadString(Size); });
    }
  } catch (const Exception &) {
    // Server errors, protocol faults and the end of the input are all reported this way.
  } catch (const std::exception &E) {
    return std::string("foreign exception: ") + E.what();
  }
  return std::string();
}

// RunFunctionCall: the same bytes as the answer to a server function call, once with an
// integer result and once with a buffer result of exactly its capacity (so a write beyond
// it is caught by the address sanitizer).
std::string RunFunctionCall(const uint8_t *Data, size_t Size, bool Buffer) {
  TPgSQLProtocol30 P;
  auto Vio = FeedInChunks(Data, Size);
  TMemoryVio &V = *Vio;
  P.Net().SetVio(std::move(Vio));
  constexpr Integer Capacity = 16;
  auto Room = std::make_unique<uint8_t[]>(Capacity);
  TPgSQLFuncParams Args(2);
  Args[0].Size = 4;
  Args[0].VInteger = 7;
  Args[1].IsNull = true;
  TPgSQLFuncParam Out;
  if (Buffer) {
    Out.DataType = TPgSQLFuncDataType::fdtBuffer;
    Out.Size = Capacity;
    Out.VPointer = Room.get();
  }
  try {
    P.CallServerFunc(1234, Args, Out);
    if (Out.Size > Capacity && Buffer) {
      return "a function result larger than its buffer was taken";
    }
    if (P.ProtocolState() != TPgProtocolState::psIsReadyForQuery) {
      return "a function call ended without the server ready";
    }
  } catch (const Exception &) {
    // Server errors, protocol faults and the end of the input.
  } catch (const std::exception &E) {
    return std::string("foreign exception in a function call: ") + E.what();
  }
  if (P.IsBroken()) {
    size_t Written = V.Written().size();
    bool Refused = false;
    try {
      Integer R = 0;
      P.CallServerFuncInt(1234, {1}, R);
    } catch (const EPgError &) {
      Refused = true;
    }
    if (!Refused || V.Written().size() != Written) {
      return "a broken engine served another function call";
    }
  }
  return std::string();
}

std::string RunBatch(const uint8_t *Data, size_t Size) {
  TPgSQLProtocol30 P;
  return CheckBatchAnswers(P, Data, Size);
}

}  // namespace

std::string CheckPgMessages(const uint8_t *Data, size_t Size) {
  {
    TPgScramSha256 Scram("ABCD");
    try {
      Scram.ParseServerFirst(std::string_view(reinterpret_cast<const char *>(Data), Size));
    } catch (const Exception &) {
    }
  }
  if (std::string Broken = RunBatch(Data, Size); !Broken.empty()) {
    return Broken;
  }
  for (bool Buffer : {false, true}) {
    if (std::string Broken = RunFunctionCall(Data, Size, Buffer); !Broken.empty()) {
      return Broken;
    }
  }
  // The same bytes as the answer to a simple query and to an extended-protocol execution:
  // the message states of both.
  for (bool Extended : {false, true}) {
    std::string Broken = CheckOneRequest(Data, Size, Extended);
    if (!Broken.empty()) {
      return (Extended ? "extended: " : "simple: ") + Broken;
    }
  }
  return std::string();
}

std::string CheckOneRequest(const uint8_t *Data, size_t Size, bool Extended) {
  TPgSQLProtocol30 P;
  auto Vio = FeedInChunks(Data, Size);
  TMemoryVio &V = *Vio;
  P.Net().SetVio(std::move(Vio));
  TPgSQLStatement Stmt;
  std::string Broken = RunQuery(P, Stmt, Extended);
  if (!Broken.empty()) {
    return Broken;
  }
  if (P.IsBroken()) {
    size_t Written = V.Written().size();
    TPgSQLStatement Next;
    bool Refused = false;
    try {
      P.SimpleQuery(Next, u"SELECT 2", true);
    } catch (const EPgError &) {
      Refused = true;
    }
    if (!Refused || V.Written().size() != Written) {
      return "a broken engine served another request";
    }
  }
  return std::string();
}

}  // namespace qn::test
