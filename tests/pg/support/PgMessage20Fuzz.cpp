/*
 * Feeds the same bytes to two fresh 2.0 engines, first through the batch check and then through a
 * direct query, fetch and ping. The direct run records the first broken rule in a string that the
 * value callback also writes to, so a fault seen deep inside a fetch still reaches the caller.
 */
#include "pg/support/PgMessage20Fuzz.h"

#include "pg/PgSQLProtocol20.h"
#include "pg/PgSQLReader.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgBatchFuzz.h"

namespace qn::test {

namespace {

std::string Run(const uint8_t *Data, size_t Size) {
  TPgSQLProtocol20 P;
  auto Vio = FeedInChunks(Data, Size);
  // The reference is taken before ownership moves to the engine, because the bytes written are
  // counted after the query.
  TMemoryVio &V = *Vio;
  P.Net().SetVio(std::move(Vio));
  std::string Broken;
  // The value reader takes the bytes in small pieces: a declared size is not an allocation.
  auto Take = [&](TPgBufferProvider &Src, Integer ValueSize, void *, Integer, Integer) {
    if (ValueSize < -1 || ValueSize > TPgSQLProtocol20::MaxValueSize) {
      Broken = "a value handed on with size " + std::to_string(ValueSize);
    }
    char Buf[512];
    // A size of -1 or 0 skips the loop; a larger value is drained in pieces of at most 512 bytes.
    for (Integer Left = ValueSize; Left > 0;) {
      const Integer N = std::min<Integer>(Left, sizeof(Buf));
      Src.ReadBytes(Buf, 0, N);
      Left -= N;
    }
  };
  try {
    TPgSQLStatement Stmt;
    P.SimpleQuery(Stmt, u"SELECT 1", true);
    // The guard ends the loop even if the statement never reports that its data is over.
    for (int Guard = 0; Guard < 100000 && !TPgSQLProtocol::NoData(Stmt) && Broken.empty(); ++Guard) {
      P.FetchStmt(Stmt, 10, 0, nullptr, Take);
    }
  } catch (const Exception &) {
    // Server errors, protocol faults and the end of the input.
  } catch (const std::exception &E) {
    return std::string("foreign exception: ") + E.what();
  }
  if (!Broken.empty()) {
    return Broken;
  }
  // Both are noted before the ping, which could change them.
  const size_t Written = V.Written().size();
  const bool WasBroken = P.IsBroken();
  try {
    P.Ping(true);
    if (WasBroken) {
      return "a broken engine answered a ping";
    }
  } catch (const Exception &) {
    // Raising an error isn't enough for a broken engine: it must also have sent nothing. An engine
    // that was not broken may either answer or raise.
    if (WasBroken && V.Written().size() != Written) {
      return "a broken engine served another request";
    }
  } catch (const std::exception &E) {
    return std::string("foreign exception in a ping: ") + E.what();
  }
  return std::string();
}

std::string RunBatch(const uint8_t *Data, size_t Size) {
  TPgSQLProtocol20 P;
  return CheckBatchAnswers(P, Data, Size);
}

}  // namespace

std::string CheckPg20Messages(const uint8_t *Data, size_t Size) {
  if (std::string Broken = RunBatch(Data, Size); !Broken.empty()) {
    return Broken;
  }
  return Run(Data, Size);
}

}  // namespace qn::test
