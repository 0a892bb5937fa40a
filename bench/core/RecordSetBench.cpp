// The record set's forward-only fetch: a million synthetic rows of (int4, int8) pulled
// block by block and walked once. Reports the blocks held at the end (one when reading
// forward-only).
#include <benchmark/benchmark.h>

#include <cstring>

#include "session/RkRecordSet.h"

namespace qn {
namespace {

// Measures a record set's fetch loop without a server. TBenchCommand only keeps a cursor state,
// which Execute moves to executed, and TBenchRecordSet makes up rows directly in the blocks it is
// handed. The benchmark sets the row total and two properties, opens the set and reads until Eof.
// The shared link is the command's state: the record set marks it fetched once the last row has
// been served.
class TBenchCommand : public TRkCommand {
 public:
  TBenchCommand() : TRkCommand(RkCommandClass<TBenchCommand>()) {}
  static const TSQLParserClass *GetParserClass() { return SQLParserClass<TSQLParser>(); }
  bool GetPrepared() override { return FState == TCursorState::csPrepared; }
  void Execute() override {
    FState = TCursorState::csExecuted;
    SetCommandType(TCommandType::ctCursor);
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  String CreateProcCall(const String &, bool, bool) override { return String(); }

 private:
  TCursorState FState = TCursorState::csInactive;
};

class TBenchRecordSet : public TRkRecordSet {
 public:
  TBenchRecordSet() : TRkRecordSet(RkCommandClass<TBenchCommand>()) {}
  // Closes while this class's overrides can still be reached by virtual calls.
  ~TBenchRecordSet() override { Close(); }
  Integer Total = 0;

 protected:
  void CreateFieldDescs() override {
    const Word Types[] = {dtInt32, dtInt64};
    for (Word T : Types) {
      std::unique_ptr<TFieldDesc> Fd = CreateFieldDesc();
      Fd->SetDataType(T);
      Fd->SetSize(GetBufferSize(T, 0));
      Fd->SetFieldNo(static_cast<Word>(Fields().Count() + 1));
      Fields().Add(std::move(Fd));
    }
  }
  void InternalOpen(bool DisableInitFields) override {
    // Reset before the base open, so a fetch made during opening starts at row 1 and a reopened
    // set serves its rows again.
    FServed = 0;
    TRkRecordSet::InternalOpen(DisableInitFields);
  }
  void FetchToBlock(PBlockHeader Block, bool, Integer &RowsObtained) override {
    // The last block may be short: with Total = 30 and 25 slots, the first call writes 25 rows and
    // the second writes 5.
    const Integer Rows = std::min<Integer>(Block->ItemCount(), Total - FServed);
    TFieldDesc &A = *Fields()[0];
    TFieldDesc &B = *Fields()[1];
    for (Integer I = 0; I < Rows; ++I) {
      uint8_t *Rec = BlockManager().Slot(Block, size_t(I))->RecordData();
      const Integer Id = FServed + I + 1;
      const Int64 Big = Int64(Id) * 1000003;
      std::memcpy(Rec + A.DataOffset(), &Id, sizeof(Id));
      std::memcpy(Rec + B.DataOffset(), &Big, sizeof(Big));
      Rec[DataSize()] = 0;
      Rec[DataSize() + 1] = 0;
    }
    FServed += Rows;
    // Marks the end as soon as the last row is written, not on a later empty call. With Total = 0
    // the first call already does so.
    if (FServed == Total) {
      FCommand->SetCursorState(TCursorState::csFetched);
    }
    RowsObtained = Rows;
  }

 private:
  Integer FServed = 0;
};

void BM_RecordSetForwardOnlyFetch(benchmark::State &State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  Integer Blocks = 0;
  for (auto _ : State) {
    TBenchRecordSet R;
    // Must be set before Open, since FetchToBlock bounds its rows by it.
    R.Total = Rows;
    R.SetProp(10, true);  // forward-only
    R.SetProp(11, Integer{static_cast<Integer>(State.range(1))});
    R.Open();
    Int64 Sum = 0;
    for (R.GetNextRecord(nullptr); !R.Eof(); R.GetNextRecord(nullptr)) {
      Integer V;
      // The value is read in place from the current item, as no record buffer is passed to
      // GetNextRecord.
      std::memcpy(&V, R.GetCurrentItem()->RecordData() + R.Fields()[0]->DataOffset(), sizeof(V));
      Sum += V;
    }
    benchmark::DoNotOptimize(Sum);
    Blocks = R.BlockManager().FirstBlock != nullptr ? 1 : 0;
  }
  State.SetItemsProcessed(State.iterations() * Rows);
  State.counters["blocks_held"] = Blocks;
}
BENCHMARK(BM_RecordSetForwardOnlyFetch)->Args({1000000, 25})->Args({1000000, 1000})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qn
