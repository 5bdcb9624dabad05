// Text conversions and tables against their plain references, in one run:
//  - EUC-JP -> Shift_JIS of 64 MiB of Japanese text: gen__nls_global2native
//    against iconv;
//  - map lookups in both directions against two
//    std::unordered_map<std::string, std::string>, for a map of 2,000
//    attribute names (the size of the suite's attribute maps; the map's
//    indexes have 2,048 buckets by their format), also side by side in one
//    benchmark with their ratio as a counter;
//  - sorting an index table of 1,000,000 pairs against std::sort of the same
//    pairs.
// Run: build/release/text_bench --benchmark_repetitions=5
//      --benchmark_report_aggregates_only=true
#include <gen.h>

#include <benchmark/benchmark.h>

#include "paired_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <iconv.h>
#include <unistd.h>

namespace {

// 64 MiB of EUC-JP as Japanese prose runs: phrases of 8 to 40 kanji, kana
// and punctuation, now and then a word or number in ASCII, rarely
// half-width katakana.
const std::string &japanese_text()
{
    // Built once, on the first call. The size is checked only between phrases, so the text ends
    // slightly above 64 MiB; rates are computed from its real size.
    static const std::string text = [] {
        std::mt19937 rng(11);
        std::string t;
        t.reserve(64u << 20);
        while (t.size() < (64u << 20)) {
            int run = 8 + (int)(rng() % 33);
            for (int k = 0; k < run; ++k) {
                // Every character of the run takes two bytes, a third of them hiragana on average,
                // so a run adds 16 to 80 bytes.
                if (rng() % 3 == 0) {
                    t += '\xA4';  // hiragana
                    // Second bytes 0xA1 to 0xF3, the 83 assigned cells of the hiragana row.
                    t += (char)(0xA1 + rng() % 83);
                } else {
                    // Lead bytes 0xB0 to 0xCE. The next row, 0xCF, is only partly assigned, and a
                    // code from an empty cell could make a converter reject the text.
                    t += (char)(0xB0 + rng() % 31);  // kanji of level 1, every cell assigned
                    t += (char)(0xA1 + rng() % 94);
                }
            }
            t += "\xA1\xA2";  // ideographic comma
            // Three of the twenty outcomes add something: 0 an ASCII coordinate, 1 two half-width
            // katakana (lead byte 0x8E), 2 a line break. The other seventeen leave the phrase as
            // it is.
            unsigned r = rng() % 20;
            if (r == 0)
                t += " X1200 Y3400 ";
            else if (r == 1)
                t += "\x8E\xB1\x8E\xB2";
            else if (r == 2)
                t += "\n";
        }
        return t;
    }();
    return text;
}

// Scope guard for the library's language and encoding settings: they are changed for the object's
// lifetime, and the destructor writes 0 to both rather than values saved earlier.
struct Japanese {
    Japanese()
    {
        gen__nls_set_lang(1);
        gen__nls_set_encoding(2);
    }
    ~Japanese()
    {
        gen__nls_set_lang(0);
        gen__nls_set_encoding(0);
    }
};

void BM_GenEucToSjis(benchmark::State &state)
{
    // Must be constructed before the first conversion and live until the function returns, since
    // the settings it makes apply to the calls in the loop.
    Japanese jp;
    const std::string &text = japanese_text();
    for (auto _ : state) {
        char *out = nullptr;
        if (gen__nls_global2native(text.c_str(), &out) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
        gen__mem_free(out, 1, __FILE__, __LINE__);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_GenEucToSjis)->Unit(benchmark::kMillisecond);

void BM_IconvEucToSjis(benchmark::State &state)
{
    const std::string &text = japanese_text();
    iconv_t cd = iconv_open("SHIFT_JIS", "EUC-JP");
    // The input size is enough: double-byte characters and ASCII keep their length in Shift_JIS,
    // and half-width katakana shrink from two bytes to one.
    std::vector<char> out(text.size() + 1);
    for (auto _ : state) {
        // iconv advances the pointers and decreases the counts, so all four are set afresh for
        // each pass.
        char *in = const_cast<char *>(text.data()), *o = out.data();
        size_t in_left = text.size(), out_left = out.size();
        // A call without buffers puts the descriptor back into its initial state, so passes do not
        // depend on each other.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &o, &out_left) == (size_t)-1)
            state.SkipWithError("iconv refused the text");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_IconvEucToSjis)->Unit(benchmark::kMillisecond);

constexpr int kPairs = 2000;

// Test data and the map file made from it, one "name|value" line per pair. Names and values both
// end in the pair's index, which keeps them distinct, so the reverse map also holds 2,000 entries.
// The file lasts as long as the object.
struct Pairs {
    std::vector<std::string> orig, value;
    std::string file;
    Pairs()
    {
        std::mt19937 rng(5);
        for (int i = 0; i < kPairs; ++i) {
            static const char *const kWords[] = {"drill", "pad", "via", "net", "trace", "layer", "plot", "mask"};
            orig.push_back(std::string(kWords[rng() % 8]) + "_" + kWords[rng() % 8] + "_" + std::to_string(i));
            value.push_back(std::string("Attribute ") + kWords[rng() % 8] + " " + std::to_string(i));
        }
        char tmpl[] = "/tmp/gen_text_bench_XXXXXX";
        // mkstemp overwrites the X's in tmpl with the real name, so the path can be copied only
        // after this call.
        int fd = mkstemp(tmpl);
        file = tmpl;
        FILE *fp = fdopen(fd, "w");
        for (int i = 0; i < kPairs; ++i)
            fprintf(fp, "%s|%s\n", orig[i].c_str(), value[i].c_str());
        // Flushes the buffered lines and closes the descriptor too; this has to happen before the
        // map is read from the path.
        fclose(fp);
    }
    ~Pairs() { unlink(file.c_str()); }
};

const Pairs &pairs()
{
    // Being static, it is destroyed at normal program exit, which is when the temporary file is
    // removed.
    static const Pairs p;
    return p;
}

void BM_GenMapLookupBothWays(benchmark::State &state)
{
    gen__log_enable(0);
    gen_map *map = nullptr;
    gen__map_read_map("bench", pairs().file.c_str(), &map, 0);
    const gen_map &m = *map;
    size_t i = 0;
    for (auto _ : state) {
        const char *v = nullptr;
        gen__map_find_value(map, pairs().orig[i].c_str(), &v);
        benchmark::DoNotOptimize(v);
        int ne = -1;
        unsigned char found = 0;
        // The reverse direction searches the map's index_opp table by value text and yields an
        // integer, not a string.
        gen__sort_tfind(m.index_opp, pairs().value[i].c_str(), &ne, &found);
        benchmark::DoNotOptimize(ne);
        // 997 shares no factor with 2000, so the stride reaches every pair before repeating: 0,
        // 997, 1994, 991 and so on.
        i = (i + 997) % kPairs;
    }
    // The map's contents go first, because this call still needs the structure that the next line
    // frees.
    gen__map_free_map(map);
    gen__mem_free(map, 1, __FILE__, __LINE__);
}
BENCHMARK(BM_GenMapLookupBothWays);

void BM_StdMapLookupBothWays(benchmark::State &state)
{
    std::unordered_map<std::string, std::string> fwd, rev;
    for (int k = 0; k < kPairs; ++k) {
        fwd[pairs().orig[k]] = pairs().value[k];
        rev[pairs().value[k]] = pairs().orig[k];
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fwd.find(pairs().orig[i]));
        benchmark::DoNotOptimize(rev.find(pairs().value[i]));
        i = (i + 997) % kPairs;
    }
}
BENCHMARK(BM_StdMapLookupBothWays);

// Both lookups of both maps side by side (see time_paired): a pass goes
// over the pairs in the stride order above; the counters are per pair
// looked up both ways.
void BM_MapLookupBothWaysPaired(benchmark::State &state)
{
    gen__log_enable(0);
    gen_map *map = nullptr;
    gen__map_read_map("bench", pairs().file.c_str(), &map, 0);
    std::unordered_map<std::string, std::string> fwd, rev;
    for (int k = 0; k < kPairs; ++k) {
        fwd[pairs().orig[k]] = pairs().value[k];
        rev[pairs().value[k]] = pairs().orig[k];
    }
    // Fetched once here, so the passes do not go through the accessor of the static object for
    // each lookup.
    const Pairs &p = pairs();
    time_paired(
        state, kPairs,
        [&] {
            // n counts the steps while i strides; after 2,000 steps each pair has been visited
            // once and i is back at 0, so every pass does identical work.
            for (size_t n = 0, i = 0; n < kPairs; n++, i = (i + 997) % kPairs) {
                const char *v = nullptr;
                gen__map_find_value(map, p.orig[i].c_str(), &v);
                benchmark::DoNotOptimize(v);
                int ne = -1;
                unsigned char found = 0;
                gen__sort_tfind(map->index_opp, p.value[i].c_str(), &ne, &found);
                benchmark::DoNotOptimize(ne);
            }
        },
        [&] {
            for (size_t n = 0, i = 0; n < kPairs; n++, i = (i + 997) % kPairs) {
                benchmark::DoNotOptimize(fwd.find(p.orig[i]));
                benchmark::DoNotOptimize(rev.find(p.value[i]));
            }
        });
    gen__map_free_map(map);
    gen__mem_free(map, 1, __FILE__, __LINE__);
}
BENCHMARK(BM_MapLookupBothWaysPaired);

constexpr int kSortPairs = 1000000;

const std::vector<std::pair<int, int>> &sort_input()
{
    static const std::vector<std::pair<int, int>> v = [] {
        std::mt19937 rng(3);
        std::vector<std::pair<int, int>> r(kSortPairs);
        // Keys cover the whole int range, negative values included, and may repeat; the second
        // member records the original position.
        for (int i = 0; i < kSortPairs; ++i)
            r[i] = {(int)rng(), i};
        return r;
    }();
    return v;
}

void BM_GenIndexSort(benchmark::State &state)
{
    for (auto _ : state) {
        // Sorting leaves the table ordered, so each iteration builds a fresh unsorted one with the
        // clock stopped.
        state.PauseTiming();
        int id = 0;
        gen__sort_icreate(kSortPairs, &id);
        for (auto [k, v] : sort_input())
            gen__sort_iadd(id, k, v);
        state.ResumeTiming();
        gen__sort_isort(id);
        state.PauseTiming();
        gen__sort_idestroy(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GenIndexSort)->Unit(benchmark::kMillisecond);

void BM_StdSortPairs(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Copies the shared input, which must stay unsorted for the next iteration.
        std::vector<std::pair<int, int>> v = sort_input();
        state.ResumeTiming();
        // Compares keys only; std::sort is not stable, so pairs with equal keys may end up in
        // either order.
        std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSortPairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
