// Scaling with threads: random sizes from 16 to 4096 bytes, each size
// allocated and at once released, on 1, 2, 4, 8 and 15 threads, thread i
// pinned to core i; the tracked allocator against the C runtime's
// malloc+free.  Compare the ns_pair_thread counters (see mem_bench.cpp).
#include <gen.h>

#include "mem_bench_common.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr size_t kSizes = 4096;   // a power of two

std::vector<uint32_t> random_sizes(int thread)
{
    std::mt19937 rng(20261222u + (unsigned)thread);
    std::uniform_int_distribution<uint32_t> size(16, 4096);
    std::vector<uint32_t> sizes(kSizes);
    for (auto &s : sizes)
        s = size(rng);
    return sizes;
}

void BM_scaling_bare(benchmark::State &state)
{
    membench::pin_to_core(state.thread_index());
    const std::vector<uint32_t> sizes = random_sizes(state.thread_index());
    membench::PerThreadClock clock;
    size_t i = 0;
    for (auto _ : state) {
        clock.tick(state);
        void *p = malloc(sizes[i++ & (kSizes - 1)]);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    clock.report(state);
}

void BM_scaling_gen(benchmark::State &state)
{
    membench::pin_to_core(state.thread_index());
    const std::vector<uint32_t> sizes = random_sizes(state.thread_index());
    membench::PerThreadClock clock;
    size_t i = 0;
    for (auto _ : state) {
        clock.tick(state);
        void *p = gen__mem_malloc(sizes[i++ & (kSizes - 1)], 1, "mem_bench_threads.cpp", __LINE__);
        benchmark::DoNotOptimize(p);
        gen__mem_free(p, 1, "mem_bench_threads.cpp", __LINE__);
    }
    clock.report(state);
}

#define GEN_SCALING_THREADS ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(15)->UseRealTime() GEN_MEM_BENCH_STATS

BENCHMARK(BM_scaling_bare) GEN_SCALING_THREADS;
BENCHMARK(BM_scaling_gen) GEN_SCALING_THREADS;

}  // namespace
