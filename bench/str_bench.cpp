// String primitives in single-byte mode against the nearest C runtime
// function, on texts of 16, 256 and 4096 bytes, and Base64 of 16 MiB against
// a simple table-driven coder.  Each pair is named BM_<op>_gen / BM_<op>_ref
// so the ratios can be read side by side.  The sweeps of the bounded copy
// and the case-insensitive comparison (BM_ncpy_sweep, BM_cmp_nc_sweep and the
// alignment sweeps) time both sides in one benchmark and report the ratio of
// each repetition as a counter.
#include <gen.h>

#include <benchmark/benchmark.h>

#include "paired_timing.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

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

/* Size and alignment sweeps of the bounded copy and the case-insensitive
 * comparison: texts of 8 to 512 bytes in steps of 8, each placed at all 32
 * offsets from a 64-byte boundary; every iteration takes the next offset,
 * so a time is the mean over the 32 alignments.  The alignment sweep times
 * single offsets at a few sizes.  The reference copy is strncpy with n the
 * text's length plus a terminator, the same work as gen__str_ncpy. */

// Range statistics beside the mean, median and standard deviation of the
// repetitions.
void with_range(benchmark::internal::Benchmark *b)
{
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

void size_sweep(benchmark::internal::Benchmark *b)
{
    with_range(b);
    for (int n = 8; n <= 512; n += 8)
        b->Arg(n);
    b->MinTime(0.05);
}

void align_sweep(benchmark::internal::Benchmark *b)
{
    with_range(b);
    for (int n : {24, 32, 48, 64, 256})
        for (int off = 0; off < 32; off++)
            b->Args({n, off});
    b->MinTime(0.02);
}

// 32 copies of a text of len bytes, copy i at offset i from a 64-byte
// boundary (upper-cased when upper is set).
struct AlignedTexts {
    std::vector<char> store;
    size_t stride;
    AlignedTexts(size_t len, unsigned seed, bool upper_case = false)
        : stride((len + 64 + 63) & ~size_t{63})
    {
        std::string t = letters(len, seed);
        if (upper_case)
            t = upper(t);
        store.assign(stride * 32 + 64, '\0');
        for (size_t i = 0; i < 32; i++)
            memcpy(at(i), t.c_str(), len + 1);
    }
    char *at(size_t i)
    {
        char *base = (char *)(((uintptr_t)store.data() + 63) & ~uintptr_t{63});
        return base + i * stride + i;
    }
};

// Offset of the second text of a comparison for the first text's offset:
// all 32 pairs of alignments differ.
inline size_t other_offset(size_t i)
{
    return (i * 7 + 3) & 31;
}

// Times our operation and the reference side by side (time_paired), each
// pass a batch of rounds over the 32 alignments.
template <class Gen, class Ref>
void paired(benchmark::State &st, Gen gen, Ref ref)
{
    constexpr int kBatch = 8;  // rounds of the 32 alignments per pass
    auto pass = [](auto &op) {
        for (int r = 0; r < kBatch; r++)
            for (size_t i = 0; i < 32; i++)
                op(i);
    };
    time_paired(st, kBatch * 32, [&] { pass(gen); }, [&] { pass(ref); });
}

// The bounded copy: text of n bytes at offset i (or at the fixed offset).
void ncpy_pair(benchmark::State &st, size_t n, int fixed_off)
{
    AlignedTexts src(n, 1);
    std::vector<char> out(n + 128);
    char *dst = (char *)(((uintptr_t)out.data() + 63) & ~uintptr_t{63});
    auto at = [&](size_t i) { return src.at(fixed_off >= 0 ? (size_t)fixed_off : i); };
    paired(
        st,
        [&](size_t i) {
            gen__str_ncpy(dst, at(i), (int)n);
            benchmark::ClobberMemory();
        },
        [&](size_t i) {
            strncpy(dst, at(i), n);
            dst[n] = '\0';
            benchmark::ClobberMemory();
        });
}

// The case-insensitive comparison of a text with its upper-cased copy.
void cmp_nc_pair(benchmark::State &st, size_t n, int fixed_off)
{
    AlignedTexts a(n, 2), b(n, 2, true);
    auto k = [&](size_t i) { return fixed_off >= 0 ? (size_t)fixed_off : i; };
    paired(
        st, [&](size_t i) { benchmark::DoNotOptimize(gen__str_cmp_nc(a.at(k(i)), b.at(other_offset(k(i))))); },
        [&](size_t i) { benchmark::DoNotOptimize(strcasecmp(a.at(k(i)), b.at(other_offset(k(i))))); });
}

void BM_ncpy_sweep(benchmark::State &st) { ncpy_pair(st, (size_t)st.range(0), -1); }
void BM_cmp_nc_sweep(benchmark::State &st) { cmp_nc_pair(st, (size_t)st.range(0), -1); }
void BM_ncpy_align(benchmark::State &st) { ncpy_pair(st, (size_t)st.range(0), (int)st.range(1)); }
void BM_cmp_nc_align(benchmark::State &st) { cmp_nc_pair(st, (size_t)st.range(0), (int)st.range(1)); }

/* Base64 of 16 MiB against a simple table-driven coder.  Both allocate
 * their output each time, as the library's operations do. */

constexpr size_t B64_BYTES = 16u << 20;
const char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::string &b64_input()
{
    static const std::string data = [] {
        std::mt19937 rng(5);
        std::string d(B64_BYTES, '\0');
        for (char &c : d)
            c = (char)rng();
        return d;
    }();
    return data;
}

char *ref_encode64(const unsigned char *in, size_t len)
{
    char *out = (char *)malloc(2 * len + 5), *o = out;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *o++ = B64_ALPHABET[v >> 18];
        *o++ = B64_ALPHABET[(v >> 12) & 63];
        *o++ = B64_ALPHABET[(v >> 6) & 63];
        *o++ = B64_ALPHABET[v & 63];
    }
    if (len - i) {
        uint32_t v = (uint32_t)in[i] << 16 | (len - i == 2 ? (uint32_t)in[i + 1] << 8 : 0);
        *o++ = B64_ALPHABET[v >> 18];
        *o++ = B64_ALPHABET[(v >> 12) & 63];
        *o++ = len - i == 2 ? B64_ALPHABET[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return out;
}

// Decodes a padded text; null on a character outside the alphabet.
unsigned char *ref_decode64(const char *text, size_t len, size_t *out_len)
{
    static int8_t table[256];
    static bool ready = false;
    if (!ready) {
        memset(table, -1, sizeof table);
        for (int v = 0; v < 64; ++v)
            table[(unsigned char)B64_ALPHABET[v]] = (int8_t)v;
        ready = true;
    }
    unsigned char *out = (unsigned char *)calloc(len + 5, 1), *o = out;
    for (size_t i = 0; i + 4 <= len; i += 4) {
        int a = table[(unsigned char)text[i]], b = table[(unsigned char)text[i + 1]];
        int c = text[i + 2] == '=' ? 0 : table[(unsigned char)text[i + 2]];
        int d = text[i + 3] == '=' ? 0 : table[(unsigned char)text[i + 3]];
        if ((a | b | c | d) < 0) {
            free(out);
            return nullptr;
        }
        uint32_t v = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | (uint32_t)d;
        *o++ = (unsigned char)(v >> 16);
        if (text[i + 2] == '=')
            break;
        *o++ = (unsigned char)(v >> 8);
        if (text[i + 3] == '=')
            break;
        *o++ = (unsigned char)v;
    }
    *out_len = (size_t)(o - out);
    return out;
}

void BM_base64_encode_gen(benchmark::State &st)
{
    const std::string &in = b64_input();
    for (auto _ : st) {
        char *out = nullptr;
        gen__str_encode64(in.data(), &out, (int)in.size());
        benchmark::DoNotOptimize(out);
        GEN_FREE(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void BM_base64_encode_ref(benchmark::State &st)
{
    const std::string &in = b64_input();
    for (auto _ : st) {
        char *out = ref_encode64((const unsigned char *)in.data(), in.size());
        benchmark::DoNotOptimize(out);
        free(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

const std::string &b64_text()
{
    static const std::string text = [] {
        char *t = ref_encode64((const unsigned char *)b64_input().data(), B64_BYTES);
        std::string s(t);
        free(t);
        return s;
    }();
    return text;
}

void BM_base64_decode_gen(benchmark::State &st)
{
    const std::string &text = b64_text();
    for (auto _ : st) {
        char *out = nullptr;
        int n = 0;
        gen__str_decode64(text.c_str(), &out, (int)text.size(), &n);
        benchmark::DoNotOptimize(out);
        GEN_FREE(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)B64_BYTES);
}

void BM_base64_decode_ref(benchmark::State &st)
{
    const std::string &text = b64_text();
    for (auto _ : st) {
        size_t n = 0;
        unsigned char *out = ref_decode64(text.c_str(), text.size(), &n);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)B64_BYTES);
}

}  // namespace

BENCHMARK(BM_base64_encode_gen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_base64_encode_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_base64_decode_gen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_base64_decode_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ncpy_gen)->Apply(sizes);
BENCHMARK(BM_ncpy_ref)->Apply(sizes);
BENCHMARK(BM_cmp_nc_gen)->Apply(sizes);
BENCHMARK(BM_cmp_nc_ref)->Apply(sizes);
BENCHMARK(BM_ncpy_sweep)->Apply(size_sweep);
BENCHMARK(BM_cmp_nc_sweep)->Apply(size_sweep);
BENCHMARK(BM_ncpy_align)->Apply(align_sweep);
BENCHMARK(BM_cmp_nc_align)->Apply(align_sweep);
BENCHMARK(BM_str_gen)->Apply(sizes);
BENCHMARK(BM_str_ref)->Apply(sizes);
BENCHMARK(BM_numeric_compare_gen)->Apply(sizes);
BENCHMARK(BM_numeric_compare_ref)->Apply(sizes);

BENCHMARK_MAIN();
