// Converter lookups as SQLGetData does them: once per value.
#include <benchmark/benchmark.h>

#include "convert/CommonConverterPairs.h"
#include "convert/ConverterManager.h"

namespace {

// Times two lookups on a converter manager, one by source and destination type, the other against
// entries registered beforehand for 67 type numbers. Each iteration does one lookup and moves to
// the next key, so no single repeated hit decides the result.
void BM_DetectOnDemandConverter(benchmark::State &State) {
  const qn::TConverterManager Manager;
  const auto Pairs = qn::CommonConverterPairs();
  size_t I = 0;
  for (auto _ : State) {
    const auto &P = Pairs[I];
    benchmark::DoNotOptimize(Manager.DetectOnDemandConverter(P.SourceType, P.DestType));
    I = (I + 1) % Pairs.size();
  }
}
BENCHMARK(BM_DetectOnDemandConverter);

void BM_DetectFetchConverter(benchmark::State &State) {
  qn::TConverterManager Manager;
  for (qn::Word T = 501; T < 568; ++T) {
    Manager.AddFetchConverter(T, 1, 4, -1, -1, qn::dtInt16);
    Manager.AddFetchConverter(T, 5, 9, -1, -1, qn::dtInt16, qn::dtInt32, nullptr, nullptr);
  }
  qn::Word T = 501;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Manager.DetectFetchConverter(T, 7, -1, qn::dtInt16));
    // Wraps from 567 to 501, the bounds of the registration loop.
    T = T == 567 ? 501 : static_cast<qn::Word>(T + 1);
  }
}
BENCHMARK(BM_DetectFetchConverter);

}  // namespace
