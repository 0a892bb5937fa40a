// The in-memory row store on the fetch path: appending and walking a million rows of
// (int4, int8, varchar(32), timestamp). Reports the bytes the blocks take per row.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rowstore/MemDataStore.h"
#include "runtime/SqlTimSt.h"

namespace qn {
namespace {

// Measures a row store that lives in memory by appending rows and then walking them. TBenchData
// supplies the four field descriptions, and Fill writes each row into one reused record buffer
// before appending it. The append benchmark builds a new store per iteration and also derives the
// block bytes per row, while the walk benchmark fills one store up front and times only the
// reading.
class TBenchData : public TMemData {
 public:
  // Closed here because virtual calls made from the base destructor no longer reach this class's
  // overrides.
  ~TBenchData() override { Close(); }

 protected:
  void CreateFieldDescs() override {
    struct TSpec {
      const char16_t *Name;
      Word Type;
      Word Length;
    };
    static const TSpec Specs[] = {
        {u"I4", dtInt32, 0}, {u"I8", dtInt64, 0}, {u"V", dtAStr, 32}, {u"TS", dtSQLTimeStamp, 0}};
    for (const TSpec &S : Specs) {
      std::unique_ptr<TFieldDesc> F = CreateFieldDesc();
      F->SetName(S.Name);
      F->SetDataType(S.Type);
      F->SetLength(S.Length);
      F->SetSize(GetBufferSize(S.Type, S.Length));
      // Field numbers start at 1: the count is read before the field is added.
      F->SetFieldNo(static_cast<Word>(Fields().Count() + 1));
      Fields().Add(std::move(F));
    }
  }
  void InternalOpen(bool DisableInitFields) override {
    if (!DisableInitFields) {
      InitFields();
    }
  }
};

void Fill(TBenchData &D, Integer Rows) {
  std::vector<uint8_t> Rec(static_cast<size_t>(D.RecordSize()));
  D.InitRecord(Rec.data());
  char Text[32];
  std::memcpy(Text, "customer name number 0000000000", 31);
  TSQLTimeStamp Ts{2024, 5, 17, 10, 30, 0, 0};
  for (Integer I = 0; I < Rows; ++I) {
    // Widened before multiplying: at I = 999999 the product is about 10^12, too large for 32 bits.
    Int64 Big = Int64(I) * 1000003;
    Text[30] = char('0' + I % 10);
    Ts.Second = Word(I % 60);
    D.PutField(*D.Fields()[0], Rec.data(), &I, sizeof(I), false);
    D.PutField(*D.Fields()[1], Rec.data(), &Big, sizeof(Big), false);
    // Lengths cycle from 20 to 31, and the text fills indexes 0 to 30, so the unset Text[31] is
    // not covered by any length.
    D.PutField(*D.Fields()[2], Rec.data(), Text, Word(20 + I % 12), false);
    D.PutField(*D.Fields()[3], Rec.data(), &Ts, sizeof(Ts), false);
    D.AppendRecord(Rec.data());
  }
}

double BlockBytesPerRow(TBenchData &D, Integer Rows) {
  size_t Bytes = 0;
  TBlockManager &B = D.BlockManager();
  for (PBlockHeader Block = B.FirstBlock; Block != nullptr; Block = Block->Next()) {
    Bytes += B.BlockSize(Block->ItemCount());
  }
  return double(Bytes) / double(Rows);
}

void BM_MemDataAppend(benchmark::State &State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  double PerRow = 0;
  for (auto _ : State) {
    TBenchData D;
    D.Open();
    Fill(D, Rows);
    PerRow = BlockBytesPerRow(D, Rows);
    // Closing the store is kept out of the append time.
    State.PauseTiming();
    D.Close();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Rows);
  State.counters["bytes_per_row"] = PerRow;
}
BENCHMARK(BM_MemDataAppend)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MemDataWalk(benchmark::State &State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  TBenchData D;
  D.Open();
  Fill(D, Rows);
  std::vector<uint8_t> Rec(static_cast<size_t>(D.RecordSize()));
  for (auto _ : State) {
    Int64 Sum = 0;
    D.SetToBegin();
    // Eof is tested after each read and before the record is used, so the read that hits the end
    // adds nothing to Sum.
    for (D.GetNextRecord(Rec.data()); !D.Eof(); D.GetNextRecord(Rec.data())) {
      Integer V;
      std::memcpy(&V, Rec.data() + D.Fields()[0]->DataOffset(), sizeof(V));
      Sum += V;
    }
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * Rows);
}
BENCHMARK(BM_MemDataWalk)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qn
