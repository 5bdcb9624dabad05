// gen__str_cmp_w against fnmatch(FNM_CASEFOLD) over the generated file
// names.  Pairs are named BM_<case>_gen / BM_<case>_ref.
#include <gen.h>

#include <benchmark/benchmark.h>

#include "name_corpus.h"

#include <fnmatch.h>
#include <string>
#include <vector>

namespace {

// Runs each wildcard pattern over every corpus name, once with the library's matcher and once with
// fnmatch. The benchmark argument, 0 to 2, indexes this array, so a fourth pattern is timed only
// after both DenseRange calls are widened.
const char *const kWild[] = {"*.gbr", "top*", "*drill*_1*.drl"};

void BM_wild_gen(benchmark::State &st)
{
    const auto &v = names();
    long hits = 0;
    const char *p = kWild[st.range(0)];
    for (auto _ : st)
        for (const std::string &n : v)
            hits += gen__str_cmp_w(n.c_str(), p);
    benchmark::DoNotOptimize(hits);
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)v.size());
}
BENCHMARK(BM_wild_gen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_wild_ref(benchmark::State &st)
{
    const auto &v = names();
    long hits = 0;
    const char *p = kWild[st.range(0)];
    // fnmatch returns 0 for a match, so the comparison adds 1 per accepted name.
    for (auto _ : st)
        for (const std::string &n : v)
            hits += fnmatch(p, n.c_str(), FNM_CASEFOLD) == 0;
    benchmark::DoNotOptimize(hits);
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)v.size());
}
BENCHMARK(BM_wild_ref)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
