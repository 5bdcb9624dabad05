// Table benchmarks: the integer hash tables against std::unordered_map, for
// 1,000,000 distinct pseudo-random keys, with as many buckets as entries and
// with an eighth of that (the standard map then gets a load factor of 8 so
// that both keep the same chain lengths).  Further parts of this program
// (bench/table_bench_*.cpp) only register benchmarks; main is here.
//
//   table_bench --benchmark_counters_tabular=true
#include <gen.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 1000000;

// Distinct keys spread over the whole 32-bit range (an odd multiplier is a
// bijection modulo 2^32), and the same keys in a shuffled order for lookups.
struct Keys {
    std::vector<int32_t> insert_order;
    std::vector<int32_t> lookup_order;
    Keys()
    {
        insert_order.resize(kKeys);
        for (int i = 0; i < kKeys; i++)
            insert_order[i] = static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u);
        lookup_order = insert_order;
        std::shuffle(lookup_order.begin(), lookup_order.end(), std::mt19937(42));
    }
};

const Keys &keys()
{
    static const Keys k;
    return k;
}

int buckets_for(const benchmark::State &state)
{
    return static_cast<int>(kKeys / state.range(0));
}

void fill_gen(int hd)
{
    unsigned char found;
    for (int32_t k : keys().insert_order)
        gen__sort_hadd(hd, k, k ^ 0x5a5a, 1, &found, nullptr);
}

void BM_GenHashInsert(benchmark::State &state)
{
    for (auto _ : state) {
        int hd = 0;
        gen__sort_hcreate(buckets_for(state), 0, &hd);
        fill_gen(hd);
        state.PauseTiming();
        gen__sort_hdestroy(hd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapInsert(benchmark::State &state)
{
    for (auto _ : state) {
        auto *m = new std::unordered_map<int32_t, int32_t>;
        m->max_load_factor(static_cast<float>(state.range(0)));
        m->rehash(buckets_for(state));
        for (int32_t k : keys().insert_order)
            m->emplace(k, k ^ 0x5a5a);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_GenHashLookup(benchmark::State &state)
{
    int hd = 0;
    gen__sort_hcreate(buckets_for(state), 0, &hd);
    fill_gen(hd);
    int64_t sum = 0;
    for (auto _ : state) {
        unsigned char found;
        int value;
        for (int32_t k : keys().lookup_order) {
            gen__sort_hadd(hd, k, 0, 0, &found, &value);
            sum += value;
        }
    }
    benchmark::DoNotOptimize(sum);
    gen__sort_hdestroy(hd);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_StdMapLookup(benchmark::State &state)
{
    std::unordered_map<int32_t, int32_t> m;
    m.max_load_factor(static_cast<float>(state.range(0)));
    m.rehash(buckets_for(state));
    for (int32_t k : keys().insert_order)
        m.emplace(k, k ^ 0x5a5a);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t k : keys().lookup_order) {
            auto it = m.find(k);
            sum += it->second;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The argument is the number of entries per bucket: 1 (buckets = entries)
// and 8 (buckets = entries / 8).
BENCHMARK(BM_GenHashInsert)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenHashLookup)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLookup)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
