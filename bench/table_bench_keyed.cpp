// Keyed tables against std::unordered_map<std::string, int> for 1,000,000
// distinct text keys (8 to 16 letters and digits, pseudo-random, as many
// buckets as keys), and the formatted-text accumulator against std::string
// for 1,000,000 formatted pieces.  The reference formats each piece with
// std::snprintf into a small buffer and appends it to a std::string that
// reserved room for the whole text (g++ 12 has no std::format_to).
// BM_KeyedLookupPaired times both lookups side by side in one benchmark, with
// their ratio as a counter of each repetition.
#include <gen.h>

#include <benchmark/benchmark.h>

#include "paired_timing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Times filling and probing a keyed text table against an unordered_map, and appending formatted
// pieces to an accumulator against a string. One key set, built on first use and then shared,
// feeds all the table benchmarks: keys are inserted with their position, 0 to 999999, as value and
// looked up in a separate shuffled order. Both sides therefore store the same pairs and probe them
// in the same sequence. Results are summed and handed to DoNotOptimize so that the measured loops
// cannot be dropped.
constexpr int kTextKeys = 1000000;
constexpr int kPieces = 1000000;

// Both vectors hold the same distinct keys in different orders. The generators have fixed seeds,
// so repeated runs of one build time identical data.
struct TextKeys {
    std::vector<std::string> insert_order;
    std::vector<std::string> lookup_order;
    TextKeys()
    {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
        std::mt19937 rng(7);
        std::unordered_set<std::string> seen;
        insert_order.reserve(kTextKeys);
        // Counts accepted keys, not attempts: a duplicate draw fails the set's insert and is
        // simply drawn again.
        while (static_cast<int>(insert_order.size()) < kTextKeys) {
            std::string k(8 + rng() % 9, ' ');
            // sizeof includes the terminating NUL, hence the minus 1: 63 characters, indexes 0 to
            // 62.
            for (char &c : k)
                c = kChars[rng() % (sizeof(kChars) - 1)];
            if (seen.insert(k).second)
                insert_order.push_back(k);
        }
        // A permutation of the inserted keys, so every lookup hits; the reference loops rely on
        // this when they dereference find() without comparing it with end().
        lookup_order = insert_order;
        std::shuffle(lookup_order.begin(), lookup_order.end(), std::mt19937(43));
    }
};

const TextKeys &text_keys()
{
    static const TextKeys k;
    return k;
}

void fill_keyed(int td)
{
    int i = 0;
    for (const std::string &k : text_keys().insert_order)
        gen__sort_tadd(td, k.c_str(), i++);
}

void BM_GenKeyedInsert(benchmark::State &state)
{
    // Builds the keys before the loop; otherwise the first iteration would also be charged for
    // generating and shuffling them.
    text_keys();
    for (auto _ : state) {
        int td = 0;
        gen__sort_tcreate(&td, "bench", kTextKeys, 1);
        fill_keyed(td);
        // Only creation and filling are measured; the table is destroyed with the clock stopped.
        state.PauseTiming();
        gen__sort_tdestroy(td);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTextKeys);
}

void BM_StdStringMapInsert(benchmark::State &state)
{
    text_keys();
    for (auto _ : state) {
        // Allocated with new so that its destruction can be placed inside the paused section
        // instead of at the end of the scope.
        auto *m = new std::unordered_map<std::string, int>;
        // Sets up enough buckets for all keys in advance, so no rehash happens while inserting.
        m->reserve(kTextKeys);
        int i = 0;
        for (const std::string &k : text_keys().insert_order)
            m->emplace(k, i++);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTextKeys);
}

void BM_GenKeyedLookup(benchmark::State &state)
{
    int td = 0;
    gen__sort_tcreate(&td, "bench", kTextKeys, 1);
    fill_keyed(td);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const std::string &k : text_keys().lookup_order) {
            int value = 0;
            unsigned char found = 0;
            gen__sort_tfind(td, k.c_str(), &value, &found);
            sum += value;
        }
    }
    benchmark::DoNotOptimize(sum);
    gen__sort_tdestroy(td);
    state.SetItemsProcessed(state.iterations() * kTextKeys);
}

void BM_StdStringMapLookup(benchmark::State &state)
{
    std::unordered_map<std::string, int> m;
    m.reserve(kTextKeys);
    int i = 0;
    for (const std::string &k : text_keys().insert_order)
        m.emplace(k, i++);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const std::string &k : text_keys().lookup_order)
            sum += m.find(k)->second;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kTextKeys);
}

// Both lookups side by side (see time_paired): a pass looks every key up
// once.
void BM_KeyedLookupPaired(benchmark::State &state)
{
    // Both tables are filled before time_paired runs, so the passes contain lookups only.
    int td = 0;
    gen__sort_tcreate(&td, "bench", kTextKeys, 1);
    fill_keyed(td);
    std::unordered_map<std::string, int> m;
    m.reserve(kTextKeys);
    int i = 0;
    for (const std::string &k : text_keys().insert_order)
        m.emplace(k, i++);
    // Captured by reference in both passes, so this one sum keeps the results of either side in
    // use.
    int64_t sum = 0;
    time_paired(
        state, kTextKeys,
        [&] {
            for (const std::string &k : text_keys().lookup_order) {
                int value = 0;
                unsigned char found = 0;
                gen__sort_tfind(td, k.c_str(), &value, &found);
                sum += value;
            }
        },
        [&] {
            for (const std::string &k : text_keys().lookup_order)
                sum += m.find(k)->second;
        });
    benchmark::DoNotOptimize(sum);
    gen__sort_tdestroy(td);
}

// Range statistics beside the mean, median and standard deviation of the
// repetitions.
void with_range(benchmark::internal::Benchmark *b)
{
    // The callback receives one value per repetition, so the range shows only when the benchmark
    // is repeated.
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

// One piece: "net_<i>=<hex>;" (about 20 bytes).
#define PIECE_FORMAT "net_%d=%08x;"

void BM_GenAccumulator(benchmark::State &state)
{
    int64_t total = 0;
    for (auto _ : state) {
        // Each iteration starts from a zeroed record, so no text carries over from the previous
        // one.
        gen_str_sprintf rec{};
        // The unsigned product wraps modulo 2^32 and always prints as eight hex digits: i = 1
        // gives "net_1=9e3779b1;".
        for (int i = 0; i < kPieces; i++)
            gen__str_add_sprintf(&rec, PIECE_FORMAT, i, static_cast<unsigned>(i) * 2654435761u);
        total += rec.len;
        // Freed while the clock runs, just as the reference's string is destroyed inside its timed
        // loop.
        gen__str_free_sprintf(&rec);
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kPieces);
}

void BM_StdStringSnprintf(benchmark::State &state)
{
    int64_t total = 0;
    for (auto _ : state) {
        std::string s;
        // The longest piece, for a six-digit i, has 4 + 6 + 1 + 8 + 1 = 20 characters, so 24 per
        // piece means the string never regrows.
        s.reserve(static_cast<size_t>(kPieces) * 24);
        for (int i = 0; i < kPieces; i++) {
            char buf[64];
            int n = std::snprintf(buf, sizeof(buf), PIECE_FORMAT, i, static_cast<unsigned>(i) * 2654435761u);
            s.append(buf, static_cast<size_t>(n));
        }
        total += static_cast<int64_t>(s.size());
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kPieces);
}

BENCHMARK(BM_GenKeyedInsert)->Unit(benchmark::kMillisecond)->Apply(with_range);
BENCHMARK(BM_StdStringMapInsert)->Unit(benchmark::kMillisecond)->Apply(with_range);
BENCHMARK(BM_GenKeyedLookup)->Unit(benchmark::kMillisecond)->Apply(with_range);
BENCHMARK(BM_StdStringMapLookup)->Unit(benchmark::kMillisecond)->Apply(with_range);
BENCHMARK(BM_KeyedLookupPaired)->Unit(benchmark::kMillisecond)->Apply(with_range);
BENCHMARK(BM_GenAccumulator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStringSnprintf)->Unit(benchmark::kMillisecond);

}  // namespace
