// Cost of a malloc+free pair through the tracked allocator against the bare
// C runtime: fixed sizes on one thread and on 8 threads at once, and (in
// mem_bench_threads.cpp) random sizes on 1 to 15 pinned threads.
//
//   build/<dir>/mem_bench --benchmark_enable_random_interleaving=true
//
// Every run is repeated five times and reported as mean, median, stddev,
// cv, min and max over the repetitions: the median is the figure to quote,
// min..max its range.
//
// In the threaded runs the "Time" column is wall time / (threads x
// iterations of one thread): the cost of a pair for the whole process, not
// for one thread.  The counter ns_pair_thread is the cost of a pair as one
// thread sees it (each thread's own wall time / its own pairs, averaged
// over the threads); on one thread it equals Time.
#include <gen.h>

#include "mem_bench_common.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_bare_pair(benchmark::State &state)
{
    const size_t n = (size_t)state.range(0);
    membench::PerThreadClock clock;
    for (auto _ : state) {
        clock.tick(state);
        void *p = malloc(n);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    clock.report(state);
}

void BM_gen_pair(benchmark::State &state)
{
    const int64_t n = state.range(0);
    membench::PerThreadClock clock;
    for (auto _ : state) {
        clock.tick(state);
        void *p = gen__mem_malloc(n, 1, "mem_bench.cpp", __LINE__);
        benchmark::DoNotOptimize(p);
        gen__mem_free(p, 1, "mem_bench.cpp", __LINE__);
    }
    clock.report(state);
}

#define GEN_PAIR_SIZES ->Arg(16)->Arg(64)->Arg(256)->Arg(4096) GEN_MEM_BENCH_STATS

BENCHMARK(BM_bare_pair) GEN_PAIR_SIZES;
BENCHMARK(BM_gen_pair) GEN_PAIR_SIZES;
BENCHMARK(BM_bare_pair) GEN_PAIR_SIZES->Threads(8)->UseRealTime();
BENCHMARK(BM_gen_pair) GEN_PAIR_SIZES->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
