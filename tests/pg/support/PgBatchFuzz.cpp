/*
 * Runs a two-statement batch on the given engine against scripted input, then gives each result to
 * a fresh statement and fetches its kept rows, so that replayed rows are parsed as well.
 */
#include "pg/support/PgBatchFuzz.h"

#include <vector>

#include "pg/PgSQLProtocol.h"
#include "pg/PgSQLReader.h"
#include "pg/support/MemoryVio.h"

namespace qn::test {

std::string CheckBatchAnswers(TPgSQLProtocol &P, const uint8_t *Data, size_t Size) {
  P.Net().SetVio(FeedInChunks(Data, Size));
  try {
    TPgSQLStatement Stmt;
    std::vector<TPgBatchResult> Results;
    P.ExecuteBatch(Stmt, u"SELECT 1; SELECT 2", Results);
    for (TPgBatchResult &R : Results) {
      TPgSQLStatement Each;
      TPgSQLProtocol::ApplyBatchResult(Each, R);
      if (Each.HasBatchRows()) {
        const Integer Rows = Each.TakeBatchRows();
        auto Take = [](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) { Src.ReadString(Size); };
        Each.ReadStream().FetchStmt(P, Rows, nullptr, Take);
      }
    }
  } catch (const Exception &) {
    // Server errors, protocol faults and the end of the input are all reported this way.
  } catch (const std::exception &E) {
    return std::string("foreign exception in a batch: ") + E.what();
  }
  return std::string();
}

}  // namespace qn::test
