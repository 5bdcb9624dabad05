// String primitives in single-byte mode against the nearest C runtime
// function, on texts of 16, 256 and 4096 bytes.  Each pair is named
// BM_<op>_gen / BM_<op>_ref so the ratios can be read side by side.
#include <gen.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>

namespace {

std::string letters(size_t len, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(len, 'a');
    for (char &c : s)
        c = (char)('a' + rng() % 26);
    return s;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// Text of len bytes made of words and numbers: "part12 rev345 ...".
std::string numbered(size_t len)
{
    std::string s;
    for (int i = 1; s.size() < len; ++i)
        s += "part" + std::to_string(i * 37 % 1000) + " ";
    s.resize(len);
    if (!isdigit((unsigned char)s.back()))
        s.back() = '7';
    return s;
}

// A natural-order comparison as applications write it: digit runs by
// value (leading zeros skipped, then length, then digits), other bytes as
// unsigned values.
int natural_compare(const char *a, const char *b)
{
    for (;;) {
        if (isdigit((unsigned char)*a) && isdigit((unsigned char)*b)) {
            while (*a == '0')
                ++a;
            while (*b == '0')
                ++b;
            const char *sa = a, *sb = b;
            while (isdigit((unsigned char)*a))
                ++a;
            while (isdigit((unsigned char)*b))
                ++b;
            size_t la = (size_t)(a - sa), lb = (size_t)(b - sb);
            if (la != lb)
                return la < lb ? -1 : 1;
            int r = memcmp(sa, sb, la);
            if (r)
                return r;
            continue;
        }
        if (*a != *b)
            return (unsigned char)*a - (unsigned char)*b;
        if (!*a)
            return 0;
        ++a;
        ++b;
    }
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(16)->Arg(256)->Arg(4096);
}

void BM_ncpy_gen(benchmark::State &st)
{
    std::string src = letters((size_t)st.range(0), 1);
    std::string dst(src.size() + 1, '\0');
    for (auto _ : st) {
        gen__str_ncpy(dst.data(), src.c_str(), (int)src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_ncpy_ref(benchmark::State &st)
{
    std::string src = letters((size_t)st.range(0), 1);
    std::string dst(src.size() + 1, '\0');
    for (auto _ : st) {
        strncpy(dst.data(), src.c_str(), src.size());
        dst[src.size()] = '\0';
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_cmp_nc_gen(benchmark::State &st)
{
    std::string a = letters((size_t)st.range(0), 2), b = upper(a);
    for (auto _ : st)
        benchmark::DoNotOptimize(gen__str_cmp_nc(a.c_str(), b.c_str()));
}

void BM_cmp_nc_ref(benchmark::State &st)
{
    std::string a = letters((size_t)st.range(0), 2), b = upper(a);
    for (auto _ : st)
        benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
}

// The needle sits at the end of the text.
void BM_str_gen(benchmark::State &st)
{
    std::string hay = letters((size_t)st.range(0) - 8, 3) + "needle!x";
    for (auto _ : st)
        benchmark::DoNotOptimize(gen__str_str(hay.c_str(), "needle!"));
}

void BM_str_ref(benchmark::State &st)
{
    std::string hay = letters((size_t)st.range(0) - 8, 3) + "needle!x";
    for (auto _ : st)
        benchmark::DoNotOptimize(strstr(hay.c_str(), "needle!"));
}

// Two texts equal up to their last digit.
void BM_numeric_compare_gen(benchmark::State &st)
{
    std::string a = numbered((size_t)st.range(0)), b = a;
    b.back() = '8';
    for (auto _ : st)
        benchmark::DoNotOptimize(gen__str_numeric_compare(a.c_str(), b.c_str()));
}

void BM_numeric_compare_ref(benchmark::State &st)
{
    std::string a = numbered((size_t)st.range(0)), b = a;
    b.back() = '8';
    for (auto _ : st)
        benchmark::DoNotOptimize(natural_compare(a.c_str(), b.c_str()));
}

}  // namespace

BENCHMARK(BM_ncpy_gen)->Apply(sizes);
BENCHMARK(BM_ncpy_ref)->Apply(sizes);
BENCHMARK(BM_cmp_nc_gen)->Apply(sizes);
BENCHMARK(BM_cmp_nc_ref)->Apply(sizes);
BENCHMARK(BM_str_gen)->Apply(sizes);
BENCHMARK(BM_str_ref)->Apply(sizes);
BENCHMARK(BM_numeric_compare_gen)->Apply(sizes);
BENCHMARK(BM_numeric_compare_ref)->Apply(sizes);

BENCHMARK_MAIN();
