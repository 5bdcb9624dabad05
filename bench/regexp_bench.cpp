// Regular expressions and wildcards over 100,000 generated file names:
// gen__regexp_exec against glibc regexec compiled from the same pattern
// (POSIX extended syntax, asking for the same ten positions), the
// pathological expressions (the wildcards are in regexp_bench_wild.cpp).
// Pairs are named BM_<case>_gen / BM_<case>_ref.
#include <gen.h>

#include <benchmark/benchmark.h>

#include "name_corpus.h"

#include <random>
#include <regex.h>
#include <string>
#include <vector>

namespace {

// DenseRange(0, 2) below picks these by index, so a further pattern needs a wider range in both
// registrations. For regexec the first is anchored and case-sensitive: "top_512.gbr" matches,
// while "top_512_l7.gbr" and "top_512.GBR" do not. The third may match anywhere in the name.
const char *const kPatterns[] = {"^[a-z]+_[0-9]+\\.gbr$", ".*top.*",
                                 "(drill|mask|paste|silk|outline)"};

void gen_names(benchmark::State &st)
{
    gen_regexp *re = nullptr;
    gen__regexp_comp(kPatterns[st.range(0)], &re);
    const auto &v = names();
    long hits = 0;
    for (auto _ : st) {
        for (const std::string &n : v) {
            // Reset for each name, so a call that leaves ok alone adds nothing to hits.
            int ok = 0;
            gen__regexp_exec(re, n.c_str(), &ok);
            hits += ok;
        }
    }
    benchmark::DoNotOptimize(hits);
    // One iteration is a pass over the whole list, so counting names makes the rate names per
    // second.
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)v.size());
    GEN_FREE(re);
}

void ref_names(benchmark::State &st)
{
    regex_t re;
    regcomp(&re, kPatterns[st.range(0)], REG_EXTENDED);
    const auto &v = names();
    long hits = 0;
    // regexec fills slot 0 with the whole match and the next slots with the groups; unused slots
    // become -1.
    regmatch_t m[10];
    for (auto _ : st)
        for (const std::string &n : v)
            hits += regexec(&re, n.c_str(), 10, m, 0) == 0;
    benchmark::DoNotOptimize(hits);
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)v.size());
    regfree(&re);
}

void BM_names_gen(benchmark::State &st) { gen_names(st); }
void BM_names_ref(benchmark::State &st) { ref_names(st); }
BENCHMARK(BM_names_gen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_names_ref)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void nested_plus(benchmark::State &st, const std::string &text)
{
    gen_regexp *re = nullptr;
    gen__regexp_comp("(a+)+b", &re);
    for (auto _ : st) {
        int ok = 0;
        gen__regexp_exec(re, text.c_str(), &ok);
        benchmark::DoNotOptimize(ok);
    }
    GEN_FREE(re);
}

void BM_nested_plus_gen(benchmark::State &st) { nested_plus(st, std::string(30, 'a')); }
BENCHMARK(BM_nested_plus_gen)->Unit(benchmark::kMicrosecond);

// The same with a 'b' in the text, so the required-text test lets it
// through to the matchers (still no match).
void BM_nested_plus_with_b_gen(benchmark::State &st) { nested_plus(st, std::string(30, 'a') + "cb"); }
BENCHMARK(BM_nested_plus_with_b_gen)->Unit(benchmark::kMicrosecond);

void BM_star_group_1mib_gen(benchmark::State &st)
{
    gen_regexp *re = nullptr;
    gen__regexp_comp("(ab)*", &re);
    std::string text;
    // 2^19 pairs of two bytes make 1,048,576 bytes, and one match has to repeat the group 524,288
    // times.
    for (int i = 0; i < (1 << 19); ++i)
        text += "ab";
    for (auto _ : st) {
        int ok = 0;
        gen__regexp_exec(re, text.c_str(), &ok);
        benchmark::DoNotOptimize(ok);
    }
    GEN_FREE(re);
}
BENCHMARK(BM_star_group_1mib_gen)->Unit(benchmark::kMillisecond);

void BM_star_group_1mib_ref(benchmark::State &st)
{
    regex_t re;
    regcomp(&re, "(ab)*", REG_EXTENDED);
    std::string text;
    for (int i = 0; i < (1 << 19); ++i)
        text += "ab";
    regmatch_t m[10];
    for (auto _ : st)
        benchmark::DoNotOptimize(regexec(&re, text.c_str(), 10, m, 0));
    regfree(&re);
}
BENCHMARK(BM_star_group_1mib_ref)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
