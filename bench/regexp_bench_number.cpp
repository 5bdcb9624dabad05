// Part of regexp_bench: the number conversions of the string module against
// the C runtime (snprintf "%d", strtod) on the same values.
#include <gen.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs each conversion over a fixed list of 4096 inputs, one list of integers and one of decimal
// texts, that the gen and ref benchmarks share. The generators have constant seeds and the lists
// are kept in statics, so both sides of a pair see the same values in the same order. The
// benchmarks only register themselves here; the main function is in regexp_bench.cpp.
const std::vector<int> &ints()
{
    static std::vector<int> v = [] {
        std::mt19937 rng(3);
        std::vector<int> out;
        for (int i = 0; i < 4096; ++i) {
            int kind = (int)(rng() % 3);
            // Mixes lengths: about a third stay below 10,000, a third below 10,000,000, and the
            // rest take all 32 bits as an int, which may already be negative.
            int x = kind == 0 ? (int)(rng() % 10000) : kind == 1 ? (int)(rng() % 10000000) : (int)rng();
            out.push_back(rng() % 4 == 0 ? -x : x);
        }
        return out;
    }();
    return v;
}

const std::vector<std::string> &decimals()
{
    static std::vector<std::string> v = [] {
        std::mt19937 rng(4);
        std::vector<std::string> out;
        for (int i = 0; i < 4096; ++i) {
            char buf[64];
            // The star takes a minimum width of 1 to 6, padded with zeros: 42 at width 5 gives
            // "00042", while 12345 at width 2 keeps its five digits.
            snprintf(buf, sizeof buf, "%s%u.%0*u", rng() % 3 == 0 ? "-" : "", (unsigned)(rng() % 100000),
                     1 + (int)(rng() % 6), (unsigned)(rng() % 100000));
            out.push_back(buf);
        }
        return out;
    }();
    return v;
}

void BM_int2str_gen(benchmark::State &st)
{
    char out[16];
    int len;
    for (auto _ : st)
        for (int v : ints()) {
            gen__str_int2str(v, out, &len);
            benchmark::DoNotOptimize(out);
        }
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)ints().size());
}
BENCHMARK(BM_int2str_gen);

void BM_int2str_ref(benchmark::State &st)
{
    // The longest int text, "-2147483648", needs 12 bytes with its terminator.
    char out[16];
    for (auto _ : st)
        for (int v : ints()) {
            snprintf(out, sizeof out, "%d", v);
            benchmark::DoNotOptimize(out);
        }
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)ints().size());
}
BENCHMARK(BM_int2str_ref);

void BM_get_double_gen(benchmark::State &st)
{
    double v;
    const char *rest;
    for (auto _ : st)
        for (const std::string &s : decimals()) {
            gen__str_get_double(s.c_str(), &v, &rest);
            benchmark::DoNotOptimize(v);
        }
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)decimals().size());
}
BENCHMARK(BM_get_double_gen);

void BM_get_double_ref(benchmark::State &st)
{
    // A null end pointer means strtod hands back only the value, whereas the gen call also
    // receives the address of rest.
    for (auto _ : st)
        for (const std::string &s : decimals())
            benchmark::DoNotOptimize(strtod(s.c_str(), nullptr));
    st.SetItemsProcessed((int64_t)st.iterations() * (int64_t)decimals().size());
}
BENCHMARK(BM_get_double_ref);

}  // namespace
