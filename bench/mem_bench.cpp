// Cost of a malloc+free pair through the tracked allocator against the bare
// C runtime, for a few sizes, on one thread and on 8 threads at once.
//
//   build/<dir>/mem_bench --benchmark_counters_tabular=true
//
// The "Time" column of the threaded runs is wall time per pair per thread.
#include <gen.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_bare_pair(benchmark::State &state)
{
    const size_t n = (size_t)state.range(0);
    for (auto _ : state) {
        void *p = malloc(n);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

void BM_gen_pair(benchmark::State &state)
{
    const int64_t n = state.range(0);
    for (auto _ : state) {
        void *p = gen__mem_malloc(n, 1, "mem_bench.cpp", __LINE__);
        benchmark::DoNotOptimize(p);
        gen__mem_free(p, 1, "mem_bench.cpp", __LINE__);
    }
}

#define GEN_PAIR_SIZES ->Arg(16)->Arg(64)->Arg(256)->Arg(4096)

BENCHMARK(BM_bare_pair) GEN_PAIR_SIZES;
BENCHMARK(BM_gen_pair) GEN_PAIR_SIZES;
BENCHMARK(BM_bare_pair) GEN_PAIR_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_gen_pair) GEN_PAIR_SIZES->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
