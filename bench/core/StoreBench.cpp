// Value storage hot paths: string-heap buffers and row items, one per value or row.
#include <benchmark/benchmark.h>

#include <vector>

#include "rowstore/BlockManager.h"
#include "rowstore/StringHeap.h"

namespace qn {
namespace {

// One result's worth of short strings: allocate, release, reuse.
void BM_StringHeapNewDispose(benchmark::State &State) {
  TStringHeap Heap;
  const auto Count = static_cast<size_t>(State.range(0));
  std::vector<void *> Bufs(Count);
  for (auto _ : State) {
    for (size_t I = 0; I < Count; ++I) {
      Bufs[I] = Heap.NewBuf(static_cast<Integer>(1 + I % 64));
    }
    for (size_t I = 0; I < Count; ++I) {
      Heap.DisposeBuf(Bufs[I]);
    }
    benchmark::DoNotOptimize(Bufs.data());
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Count));
}
BENCHMARK(BM_StringHeapNewDispose)->Arg(1000)->Arg(100000);

// Filling pages and dropping them at once, as a closing result set does.
void BM_StringHeapFillClear(benchmark::State &State) {
  TStringHeap Heap;
  const auto Count = static_cast<size_t>(State.range(0));
  for (auto _ : State) {
    for (size_t I = 0; I < Count; ++I) {
      benchmark::DoNotOptimize(Heap.NewBuf(static_cast<Integer>(8 + I % 120)));
    }
    Heap.Clear();
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Count));
}
BENCHMARK(BM_StringHeapFillClear)->Arg(100000);

// Rows added one by one and removed: one block per 25 items.
void BM_BlockManagerAllocFree(benchmark::State &State) {
  TBlockManager Blocks;
  Blocks.RecordSize = static_cast<Integer>(State.range(1));
  const auto Count = static_cast<size_t>(State.range(0));
  std::vector<PItemHeader> Items(Count);
  for (auto _ : State) {
    for (auto &Item : Items) {
      Blocks.AllocItem(Item);
    }
    for (auto Item : Items) {
      Blocks.FreeItem(Item);
    }
    benchmark::DoNotOptimize(Items.data());
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Count));
}
BENCHMARK(BM_BlockManagerAllocFree)->Args({1000, 64})->Args({100000, 256});

}  // namespace
}  // namespace qn
