// The background reader over an in-memory server: it takes the rows already received
// several at a time, and a stop, a run again and the end of the result hand the rows over
// so each arrives once and in order, whichever thread read it. Also runs under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgFakeServer.h"

namespace qn {
namespace {

using namespace test;

TEST(PgSQLReaderThreaded, StopsAndRunsHandTheRowsOverInOrder) {
  // Rows arrive in receive chunks of different sizes, so a reader's turn sometimes ends
  // with the receive buffer empty and sometimes at its row limit.
  constexpr int Rows = 20000;
  for (int Chunk : {1, 7, 150}) {
    SCOPED_TRACE("rows per receive " + std::to_string(Chunk));
    TPgSQLProtocol30 P;
    auto V = std::make_unique<TMemoryVio>();
    TMemoryVio *Vio = V.get();
    P.Net().SetVio(std::move(V));
    Vio->Feed(PgMessage('1', "") + PgMessage('t', Int16BE(0)) + RowDescription({"g"}) + ReadyForQuery());
    TPgSQLStatement S;
    P.PrepareStmt(S, u"X", TParsedSQLType::qtSelect, {});
    ASSERT_EQ(S.FieldsCount(), 1);
    Vio->Feed(PgMessage('2', ""));
    std::string Part;
    for (int I = 1; I <= Rows; ++I) {
      Part += TextRow({std::to_string(I)});
      if (I % Chunk == 0) {
        Vio->Feed(Part);
        Part.clear();
      }
    }
    Vio->Feed(Part + CommandComplete("SELECT " + std::to_string(Rows)) + ReadyForQuery());
    P.BindExecutePreparedStmt(S, nullptr, false);

    int Got = 0;
    int OutOfOrder = 0;
    auto Take = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
      ++Got;
      OutOfOrder += StrToInt(Src.ReadString(Size)) == Got ? 0 : 1;
    };
    ASSERT_EQ(P.FetchStmt(S, 10, 0, nullptr, Take), 10);
    TPgSQLReadStream &Stream = S.ReadStream();
    Stream.Reset(&P);
    for (int Round = 0; Round < 4; ++Round) {
      P.Reader().Run(Stream);
      EXPECT_EQ(Stream.FetchStmt(P, 1000, nullptr, Take), 1000);
      P.Reader().Stop();
      EXPECT_TRUE(P.Reader().IsStopped());
      // Now this thread reads from the network, after the rows the reader left.
      EXPECT_EQ(Stream.FetchStmt(P, 333, nullptr, Take), 333);
    }
    P.Reader().Run(Stream);
    Integer N;
    do {
      N = Stream.FetchStmt(P, 1000, nullptr, Take);
    } while (N == 1000);
    P.Reader().WaitForStop();
    EXPECT_EQ(Got, Rows);
    EXPECT_EQ(OutOfOrder, 0);
    EXPECT_TRUE(Stream.IsLastRow());
    EXPECT_EQ(P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_EQ(Vio->PendingChunks(), 0u);
  }
}

}  // namespace
}  // namespace qn
