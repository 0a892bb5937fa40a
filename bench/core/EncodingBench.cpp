// Text decoding on the fetch path: one column value per iteration.
#include <benchmark/benchmark.h>

#include "base/Encoding.h"

namespace qn {
namespace {

// Builds a byte sample by repeating an 8-byte unit and times decoding it to a wide string, as
// UTF-8 or through code page 1252; throughput is reported in input bytes.
TBytes Sample(size_t Size, bool Ascii) {
  // Both units are 8 bytes: the second is 2 ASCII, a 2-byte, a 3-byte and 1 ASCII.
  const char *Unit = Ascii ? "abcdefgh"
                           : "ab\xC3\xA9\xE2\x82\xAC"
                             "c";
  TBytes B;
  while (B.size() < Size) {
    B.insert(B.end(), Unit, Unit + 8);
  }
  // Sizes that are multiples of 8, such as 256, end on a whole character.
  B.resize(Size);
  return B;
}

void BM_Utf8Decode(benchmark::State &State) {
  TBytes Bytes = Sample(static_cast<size_t>(State.range(0)), State.range(1) != 0);
  Encoding *E = Encoding::UTF8();
  for (auto _ : State) {
    benchmark::DoNotOptimize(E->GetWideString(Bytes.data(), static_cast<Integer>(Bytes.size())));
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Bytes.size()));
}
BENCHMARK(BM_Utf8Decode)->Args({16, 1})->Args({256, 1})->Args({256, 0});

void BM_CodePageDecode(benchmark::State &State) {
  TBytes Bytes = Sample(static_cast<size_t>(State.range(0)), true);
  Encoding *E = Encoding::GetEncoding(1252);
  for (auto _ : State) {
    benchmark::DoNotOptimize(E->GetWideString(Bytes.data(), static_cast<Integer>(Bytes.size())));
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Bytes.size()));
}
BENCHMARK(BM_CodePageDecode)->Arg(16)->Arg(256);

}  // namespace
}  // namespace qn
